/*
 * Reads, checks and writes render data files: an optional magic, a fixed header (width, height,
 * pass count, photon pass total, pixel count) and one fixed-size record per pixel. ParseLayout
 * turns the header into a TRenderDataLayout that sets the record size and where the sum sits, and
 * TakeRecords checks records against that layout. StreamRecords emits the current layout in pieces
 * to a sink; EncodeRenderData sends those pieces to memory and TRenderDataWriter to the data file
 * of an atomic file set. TRenderDataFile parses the layout when it is built, then ReadRecords
 * pulls the records in chunks with pread.
 */
#include "formats/RenderDataFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>

#include "formats/RawBytes.h"
#include "render/FilmLimits.h"
#include "store/AtomicFile.h"

// Fields are copied with memcpy in the host's own byte order, so these checks keep the build to
// hosts whose order matches the file.
static_assert(std::endian::native == std::endian::little, "the render data layout is little-endian");
static_assert(sizeof(cx::TVec4) == 16, "a pixel's sum is four singles");

namespace cx {

namespace {

constexpr char kMagic[] = "CDX303";
constexpr size_t kMagicSize = 6;
// Width, height and pass count (4 each), photon pass total (8) and pixel count (4) make 24 bytes,
// or 30 with the magic.
constexpr size_t kHeaderSize = 4 + 4 + 4 + 8 + 4; // after the magic
// Records go to and come from files in pieces of this many bytes: a render
// is never copied whole in memory on its way.
constexpr size_t kChunkBytes = size_t(1) << 20;

// Letters match in either case and the three trailing places only need to be digits, so any
// version number passes as magic.
bool IsMagic(std::span<const uint8_t> b)
{
    if (b.size() < kMagicSize) return false;
    auto upper = [](uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 32) : c; };
    return upper(b[0]) == 'C' && upper(b[1]) == 'D' && upper(b[2]) == 'X' && b[3] >= '0' && b[3] <= '9' &&
           b[4] >= '0' && b[4] <= '9' && b[5] >= '0' && b[5] <= '9';
}

// `head` holds the file's first bytes (30 or all of a shorter file).
TRenderDataLayout ParseLayout(std::span<const uint8_t> head, uint64_t fileSize, bool olderExtension)
{
    const bool hasMagic = IsMagic(head);
    // A file without the magic starts its header at byte 0.
    const size_t start = hasMagic ? kMagicSize : 0;
    // Both are tested because `head` may be cut at 30 bytes while `fileSize` covers the whole
    // file.
    if (fileSize < start + kHeaderSize || head.size() < start + kHeaderSize)
        throw ERenderDataError("The file is too short for a render data file.");
    const uint8_t* p = head.data() + start;
    TRenderDataLayout l;
    l.Width = GetRaw<int32_t>(p);
    l.Height = GetRaw<int32_t>(p);
    l.PassCount = GetRaw<int32_t>(p);
    l.PhotonPassTotal = GetRaw<int64_t>(p);
    const int32_t n = GetRaw<int32_t>(p);
    // The sides are bounded before they are multiplied, and the product is taken in 64 bits so it
    // cannot wrap.
    if (l.Width < 1 || l.Height < 1 || l.Width > MaxRenderDataSide || l.Height > MaxRenderDataSide)
        throw ERenderDataError("The render size " + std::to_string(l.Width) + " x " +
                               std::to_string(l.Height) + " of the file is not a size that can be rendered.");
    const int64_t pixels = int64_t(l.Width) * l.Height;
    if (pixels > MaxRenderDataPixels)
        throw ERenderDataError("The render of the file (" + std::to_string(l.Width) + " x " +
                               std::to_string(l.Height) + ") is larger than this program renders.");
    // The stored pixel count must equal width times height, e.g. 6 for a 2 x 3 render.
    if (int64_t(n) != pixels)
        throw ERenderDataError("The file holds " + std::to_string(n) + " pixels for a render of " +
                               std::to_string(l.Width) + " x " + std::to_string(l.Height) + ".");
    if (l.PassCount < 0) throw ERenderDataError("The file's pass count is negative.");
    // ".cvz" files carry no counts, with or without the magic
    l.WithCounts = hasMagic && !olderExtension;
    // Older-extension records are 28 bytes with the sum at byte 12; current records are the
    // 16-byte sum plus a 4-byte count at byte 16; magic-less files carry only the 16-byte sum.
    l.Record = olderExtension ? 28 : l.WithCounts ? 20 : 16;
    l.SumOffset = olderExtension ? 12 : 0;
    l.Pixels = size_t(n);
    l.DataOffset = start + kHeaderSize;
    // For a 2 x 3 render in the current layout this is 30 + 20 * 6 = 150 bytes.
    const uint64_t expected = uint64_t(l.DataOffset) + uint64_t(l.Record) * uint64_t(n);
    if (fileSize < expected)
        throw ERenderDataError("The file is cut short: it holds " + std::to_string(fileSize) + " of " +
                               std::to_string(expected) + " bytes.");
    // The size must match exactly, so trailing bytes are rejected as well as missing ones.
    if (fileSize > expected)
        throw ERenderDataError("The file is longer than its header says (" + std::to_string(fileSize) +
                               " bytes, " + std::to_string(expected) + " expected).");
    return l;
}

// Checks `count` records (pixels `first` on); copies them when `sums` is set.
void TakeRecords(const TRenderDataLayout& l, const uint8_t* p, size_t first, size_t count, TVec4* sums,
                 int32_t* counts)
{
    for (size_t i = 0; i < count; ++i, p += l.Record) {
        TVec4 s;
        std::memcpy(&s, p + l.SumOffset, 16);
        if (!AllFinite(s))
            throw ERenderDataError("Pixel " + std::to_string(first + i) + " of the file holds no number.");
        // Layouts without counts give every pixel the file's pass count.
        int32_t c = l.PassCount;
        if (l.WithCounts) {
            std::memcpy(&c, p + 16, 4);
            if (c < 0)
                throw ERenderDataError("Pixel " + std::to_string(first + i) +
                                       " of the file has a negative sample count.");
        }
        // what the passes add to it must stay a number (a pixel without
        // samples takes its first sample in place of its sum)
        if (c > 0 && !SumOfSamples(s, c))
            throw ERenderDataError("Pixel " + std::to_string(first + i) +
                                   " of the file holds a sum that its " + std::to_string(c) +
                                   " samples cannot make.");
        // With `sums` null the records are only checked; when `sums` is set, `counts` must be set
        // too.
        if (sums) {
            sums[i] = s;
            counts[i] = c;
        }
    }
}

// The records of a render in the current layout, handed out in pieces.
void StreamRecords(int32_t width, int32_t height, int32_t passCount, int64_t photonPassTotal,
                   std::span<const TVec4> sums, std::span<const int32_t> counts,
                   const std::function<void(std::span<const uint8_t>)>& sink)
{
    uint8_t head[kMagicSize + kHeaderSize];
    uint8_t* p = head;
    std::memcpy(p, kMagic, kMagicSize);
    p += kMagicSize;
    PutRaw(p, width);
    PutRaw(p, height);
    PutRaw(p, passCount);
    PutRaw(p, photonPassTotal);
    // The header's pixel count comes from `sums`, so a reader accepts the output only if `sums`
    // holds width times height entries.
    PutRaw(p, int32_t(sums.size()));
    sink(std::span<const uint8_t>(head, sizeof head));
    // one piece buffer per thread, kept: fresh memory is slow to touch
    thread_local std::vector<uint8_t> chunk;
    chunk.resize(kChunkBytes);
    // 1048576 / 20 gives 52428 records, or 1048560 bytes, per piece.
    const size_t perChunk = kChunkBytes / 20;
    for (size_t i = 0; i < sums.size();) {
        const size_t n = std::min(perChunk, sums.size() - i);
        uint8_t* q = chunk.data();
        for (size_t k = 0; k < n; ++k, ++i) {
            std::memcpy(q, &sums[i], 16);
            // Pixels beyond the end of `counts` are written with a count of 0.
            const int32_t c = i < counts.size() ? counts[i] : 0;
            std::memcpy(q + 16, &c, 4);
            q += 20;
        }
        sink(std::span<const uint8_t>(chunk.data(), n * 20));
    }
}

} // namespace

std::vector<uint8_t> EncodeRenderData(int32_t width, int32_t height, int32_t passCount,
                                      int64_t photonPassTotal, std::span<const TVec4> sums,
                                      std::span<const int32_t> counts)
{
    std::vector<uint8_t> out;
    out.reserve(kMagicSize + kHeaderSize + 20 * sums.size());
    StreamRecords(width, height, passCount, photonPassTotal, sums, counts,
                  [&](std::span<const uint8_t> piece) {
                      const size_t at = out.size();
                      out.resize(at + piece.size());
                      std::memcpy(out.data() + at, piece.data(), piece.size());
                  });
    return out;
}

TRenderData DecodeRenderData(std::span<const uint8_t> bytes, bool olderExtension)
{
    // Only the first 30 bytes (or fewer) go to ParseLayout, which still checks the full length.
    const TRenderDataLayout l = ParseLayout(bytes.first(std::min(bytes.size(), kMagicSize + kHeaderSize)),
                                            bytes.size(), olderExtension);
    // All records are checked first, so bad data throws before the sum and count arrays are
    // allocated.
    TakeRecords(l, bytes.data() + l.DataOffset, 0, l.Pixels, nullptr, nullptr);
    TRenderData d;
    d.Width = l.Width;
    d.Height = l.Height;
    d.PassCount = l.PassCount;
    d.PhotonPassTotal = l.PhotonPassTotal;
    d.Sums.resize(l.Pixels);
    d.Counts.resize(l.Pixels);
    TakeRecords(l, bytes.data() + l.DataOffset, 0, l.Pixels, d.Sums.data(), d.Counts.data());
    return d;
}

// ---------------------------------------------------------------- reading

TRenderDataFile::TRenderDataFile(const std::string& path, bool olderExtension)
{
    std::string why;
    {
        const TReadingAs reading("the render data file");
        fd_ = FsOpenForReading(path, why);
    }
    // An open that fails with EINVAL is reported as a path that is not a file.
    if (fd_ < 0 && errno == EINVAL) throw std::runtime_error("It is not a file.");
    if (fd_ < 0) throw std::runtime_error("Cannot open the file: " + why);
    struct stat st
    {
    };
    // The descriptor is closed here because the destructor does not run when a constructor throws.
    if (::fstat(fd_, &st) != 0) {
        ::close(fd_);
        throw std::runtime_error("Cannot open the file: " + FsReason(errno));
    }
    size_ = uint64_t(st.st_size);
    try {
        uint8_t head[kMagicSize + kHeaderSize] = {};
        // A file shorter than the header fills only part of the zeroed buffer; ParseLayout then
        // rejects it from `headBytes`.
        const size_t headBytes = size_t(std::min<uint64_t>(size_, sizeof head));
        Read(0, head, headBytes);
        layout_ = ParseLayout(std::span<const uint8_t>(head, headBytes), size_, olderExtension);
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

TRenderDataFile::~TRenderDataFile()
{
    ::close(fd_);
}

void TRenderDataFile::Read(uint64_t offset, uint8_t* to, size_t n) const
{
    // pread leaves the file position alone, which lets this stay const; EINTR is retried, a short
    // read continues, and end of file or an error throws.
    while (n > 0) {
        const ssize_t got = ::pread(fd_, to, n, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw ERenderDataError("The file could not be read to its end.");
        to += got;
        offset += uint64_t(got);
        n -= size_t(got);
    }
}

void TRenderDataFile::ReadRecords(TVec4* sums, int32_t* counts) const
{
    const TRenderDataLayout& l = layout_;
    thread_local std::vector<uint8_t> chunk;
    // The max keeps at least one record per chunk; 28-byte records give 37449 per chunk.
    const size_t perChunk = std::max<size_t>(1, kChunkBytes / l.Record);
    chunk.resize(perChunk * l.Record);
    for (size_t i = 0; i < l.Pixels;) {
        const size_t n = std::min(perChunk, l.Pixels - i);
        Read(uint64_t(l.DataOffset) + uint64_t(i) * l.Record, chunk.data(), n * l.Record);
        // The same chunk checks and copies, so each pixel is read once; the record offset is
        // computed in 64 bits.
        TakeRecords(l, chunk.data(), i, n, sums ? sums + i : nullptr, counts ? counts + i : nullptr);
        i += n;
    }
}

// ---------------------------------------------------------------- writing

TRenderDataWriter::TRenderDataWriter(const std::string& path, const std::string& settingsPath)
    : files_(std::make_unique<TAtomicFileSet>(std::vector<std::string>{path, settingsPath}))
{
}

TRenderDataWriter::~TRenderDataWriter() = default;

void TRenderDataWriter::WriteRender(int32_t width, int32_t height, int32_t passCount, int64_t photonPassTotal,
                                    std::span<const TVec4> sums, std::span<const int32_t> counts)
{
    // Index 0 is the data file and index 1 the settings file, in the order the constructor passed
    // the paths.
    TAtomicFileWriter& data = (*files_)[0];
    StreamRecords(width, height, passCount, photonPassTotal, sums, counts,
                  [&](std::span<const uint8_t> piece) { data.Write(piece); });
}

// The settings text is written byte for byte, without a terminator.
void TRenderDataWriter::WriteSettings(const std::string& text)
{
    (*files_)[1].Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void TRenderDataWriter::Commit()
{
    files_->Commit(false);
}

} // namespace cx
