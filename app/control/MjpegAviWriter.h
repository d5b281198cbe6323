// A Motion-JPEG AVI writer: one RIFF "AVI " with a single video stream whose
// frames are complete JPEG pictures, and an "idx1" index at the end.
//
// The file stays within the classic AVI limit of 1 GiB (readers that know
// no extended index need it): a frame that would take the file past it is
// refused and the file can be completed with the frames it has. A failed
// write cuts the file back to the last whole frame and completes it; only
// when even that fails is the file removed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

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

    // Creates (or truncates) the file and writes its headers. Width and
    // height must be even and positive, the frame time positive, and the
    // headers must hold them: the picture's bytes (width x height x 3) and
    // a frame's microseconds (the frame time x 1000) in 32 bits. False, and
    // no file, on any failure; a path that names no regular file is refused
    // and left alone.
    bool Create(const std::string& fileName, int32_t width, int32_t height, int32_t frameTimeMs,
                int32_t jpegQuality);
    // Appends one frame (a complete JPEG picture).
    bool AddFrame(std::span<const uint8_t> jpeg);
    // Writes the index, patches the header sizes and closes. With `abort`
    // the file is removed instead. True when the file was completed.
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

    int fd_ = -1;
    std::string fileName_;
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
