// The render data file (".cdz"): the accumulation buffer of a progressive
// render (every pixel's sum of samples and its sample count, the pass count
// and the render size), so that a render can be continued later, written
// together with the render's own settings beside it. What a session does
// with it (the dialogs, the autosave, the buffers it fills) is
// control/RenderData.h's.
//
// Layout, all little-endian: "CDX303", width, height, pass count (int32
// each), the photon pass total (8 bytes), N (int32), then N records of four
// singles (the sum) and an int32 (the count). Older layouts are read too:
// any "CDX" with three digits (letter case ignored) as the current one;
// without the magic 16-byte records whose count is the pass count; ".cvz"
// files with 28-byte records whose last 16 bytes are the sum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "maths/XKTVectors.h"

namespace cx {

class TAtomicFileSet;

// Bounds of what a file may ask for: a side of up to 16384 pixels and a
// picture of up to 64 mega-pixels (over 1.3 GB of samples).
inline constexpr int32_t MaxRenderDataSide = 16384;
inline constexpr int64_t MaxRenderDataPixels = int64_t(1) << 26;

// A render data file that cannot be used; the text says why.
class ERenderDataError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// A render as the file holds it.
struct TRenderData
{
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t PassCount = 0;
    int64_t PhotonPassTotal = 0;
    std::vector<TVec4> Sums;
    std::vector<int32_t> Counts;
};

// The file's bytes in the current layout.
std::vector<uint8_t> EncodeRenderData(int32_t width, int32_t height, int32_t passCount,
                                      int64_t photonPassTotal, std::span<const TVec4> sums,
                                      std::span<const int32_t> counts);
// Reads any layout and checks all of it (sizes, counts, the length, limits,
// finite sums) before anything is returned; throws ERenderDataError.
// `olderExtension`: the file's name ends in ".cvz".
TRenderData DecodeRenderData(std::span<const uint8_t> bytes, bool olderExtension);

// What a file's header says, checked against its length.
struct TRenderDataLayout
{
    int32_t Width = 0, Height = 0, PassCount = 0;
    int64_t PhotonPassTotal = 0;
    size_t Pixels = 0;
    size_t DataOffset = 0; // of the first record
    size_t Record = 20;    // bytes of a record
    size_t SumOffset = 0;  // of the sum in a record
    bool WithCounts = true;
};

// A render data file open for reading, its header checked against its
// length: the records are read in pieces, never the whole file at once.
// Throws on a file that cannot be opened (std::runtime_error, the reason)
// and on a header that does not fit (ERenderDataError).
class TRenderDataFile
{
  public:
    TRenderDataFile(const std::string& path, bool olderExtension);
    ~TRenderDataFile();
    TRenderDataFile(const TRenderDataFile&) = delete;
    TRenderDataFile& operator=(const TRenderDataFile&) = delete;
    const TRenderDataLayout& Layout() const { return layout_; }
    // Checks every record; with `sums` and `counts` (Layout().Pixels each)
    // copies them too. Throws ERenderDataError at the first record that
    // cannot be taken, and when the file cannot be read to its end.
    void ReadRecords(TVec4* sums, int32_t* counts) const;

  private:
    void Read(uint64_t offset, uint8_t* to, size_t n) const;
    int fd_ = -1;
    uint64_t size_ = 0;
    TRenderDataLayout layout_;
};

// A render data file and the render's settings beside it, saved together:
// both are put in place by Commit, or neither (a failure at any step keeps
// the earlier pair as it was). Throws EFileWriteError (store/AtomicFile.h).
class TRenderDataWriter
{
  public:
    TRenderDataWriter(const std::string& path, const std::string& settingsPath);
    ~TRenderDataWriter();
    TRenderDataWriter(const TRenderDataWriter&) = delete;
    TRenderDataWriter& operator=(const TRenderDataWriter&) = delete;
    // The render in the current layout, in pieces (a render is never copied
    // whole in memory on its way).
    void WriteRender(int32_t width, int32_t height, int32_t passCount, int64_t photonPassTotal,
                     std::span<const TVec4> sums, std::span<const int32_t> counts);
    void WriteSettings(const std::string& text);
    // A large render data file is written often (autosave): the rename keeps
    // the previous file whole; waiting for the disk would hold the window.
    void Commit();

  private:
    std::unique_ptr<TAtomicFileSet> files_;
};

} // namespace cx
