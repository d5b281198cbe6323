// A Motion-JPEG AVI writer: one RIFF "AVI " with a single video stream whose
// frames are complete JPEG pictures, and an "idx1" index at the end.
//
// The file stays within the classic AVI limit of 1 GiB (readers that know
// no extended index need it): a frame that would take the file past it is
// refused and the file can be completed with the frames it has.
//
// The video is written beside the chosen file ("<name>.tmp<process>-<n>")
// and replaces it only when completed, with the earlier file's mode (through
// a link, the link's target). A failed write cuts a new file back to its
// last whole frame and completes it; an earlier file of the name is kept
// instead, and the cut-short video removed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "store/FileOps.h"

namespace cx {

class TAVICreator
{
  public:
    static constexpr uint64_t DefaultSizeLimit = uint64_t(1) << 30;
    static constexpr int32_t MaxIndexEntries = 1000000;

    // Why the last AddFrame gave false.
    enum class TRefusal { None, NotOpen, SizeLimit, IndexFull, WriteFailed };

    TAVICreator() = default;
    ~TAVICreator(); // completes a file still open
    TAVICreator(const TAVICreator&) = delete;
    TAVICreator& operator=(const TAVICreator&) = delete;

    // Creates the file and writes its headers. Width and height must be even
    // and positive, the frame time positive, and the headers must hold them:
    // the picture's bytes (width x height x 3) and a frame's microseconds
    // (the frame time x 1000) in 32 bits. False, and no file, on any failure;
    // a path that names no regular file, or a read-only one, is refused and
    // left alone.
    bool Create(const std::string& fileName, int32_t width, int32_t height, int32_t frameTimeMs,
                int32_t jpegQuality);
    // Appends one frame (a complete JPEG picture).
    bool AddFrame(std::span<const uint8_t> jpeg);
    // Writes the index, patches the header sizes, closes and puts the file in
    // place. With `abort` it is removed instead (an earlier file stays). True
    // when the file was completed.
    bool Close(bool abort);
    // Closes and removes the file.
    void Abort();

    bool Opened() const { return opened_; }
    uint32_t FrameCount() const { return frameCount_; }
    TRefusal LastRefusal() const { return refusal_; }
    // The system's error text of the failure that ended the writer.
    const std::string& ErrorText() const { return error_; }
    // True when a write failed and the file was cut back and completed.
    bool Salvaged() const { return salvaged_; }
    // The most bytes the file may take (tests lower it).
    void SetSizeLimit(uint64_t bytes) { sizeLimit_ = bytes; }
    // There was a file of the name before: a video that fails keeps it.
    bool ReplacesEarlier() const { return target_.Exists; }
    // The file being written until it is put in place (empty when none).
    const std::string& WritingTo() const { return temp_; }

  private:
    struct TIndexEntry
    {
        uint32_t Position;
        uint32_t Size;
        char Id[4];
    };

    // Writes all of it at the end (at < 0; the position moves on) or at `at`.
    bool Write(const void* data, size_t size, int64_t at = -1);
    bool WriteJunk(const std::string& text, int32_t size);
    bool AddIndexEntry(uint32_t position, uint32_t size, const char* id);
    bool AllocIndex(int32_t entries);
    bool FreeIndex();
    void FillHeaderBlock(uint8_t* block) const;
    void FillStreamBlock(uint8_t* block) const;
    void Fail(const char* what);
    // A frame write failed at `frameStart`: cut the file back and complete it.
    void Salvage(uint64_t frameStart);
    // Removes the file being written.
    void Discard();

    int fd_ = -1;
    std::string fileName_;
    TSaveTarget target_; // where the video goes
    std::string temp_;   // where it is written until then
    TStagingLock lock_;  // which is this export's own meanwhile
    bool opened_ = false;
    int32_t width_ = 0, height_ = 0;
    int32_t frameTime_ = 0;
    int32_t quality_ = 0;
    uint64_t position_ = 0; // file position (the writer only appends between patches)
    uint64_t moviBytes_ = 0;
    uint32_t frameCount_ = 0;
    uint64_t moviPosition_ = 0;
    uint64_t lastJunkPosition_ = 0;
    std::vector<TIndexEntry> index_;
    uint64_t sizeLimit_ = DefaultSizeLimit;
    TRefusal refusal_ = TRefusal::None;
    std::string error_;
    bool salvaged_ = false;
};

} // namespace cx
