/*
 * Holds one picture as a width, a height, a pixel format and a single byte buffer: four B, G, R, A
 * bytes per pixel, or sixteen bytes of floats. Loading reads a file in bounded blocks and checks
 * the size its header states against the dimension and memory limits before reading the rest.
 * Decode then picks the PNG, JPEG, PFM or stb reader by the leading bytes, and the result is moved
 * into the object. Saving picks a writer by extension and converts a float picture to 8-bit for
 * the PNG, JPEG, BMP and TGA writers. Pixel work goes through SetPixelFP and GetPixelFP, and
 * HasSeeThroughTexel caches its scan in SeeThrough_.
 */
#include "codecs/VecImage.h"
#include "codecs/ImageCodecs.h"
#include "runstate/Memory.h"
#include "runstate/PassControl.h"
#include "store/AtomicFile.h"
#include "store/Stream.h"
#include "text/AsciiText.h"
#include "text/Decimal.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <system_error>
#include <utility>

namespace cx::imagecodec {

// Returns an empty string when the picture fits, or when free memory is not known, and the refusal
// text otherwise.
std::string MemoryRefusal(std::int64_t w, std::int64_t h, std::int64_t peakBytesPerPixel,
                          std::int64_t ownBytes)
{
    const std::int64_t free = AvailableMemoryBytes();
    if (free <= 0) return std::string(); // not known here
    // Worked in double so that w * h * bytes per pixel cannot overflow; it is clamped below 9e18
    // before going back to an integer.
    const double need = double(w) * double(h) * double(peakBytesPerPixel) + double(ownBytes);
    if (need <= double(free)) return std::string();
    // two figures that read apart: rounded alike, they are told finer
    const std::int64_t needBytes = std::int64_t(std::min(need, 9e18));
    std::string needText = FormatByteSize(needBytes), freeText = FormatByteSize(free);
    // When both figures format alike, they are given again in whole MB, and in bytes if they still
    // match. Need 2,147,483,700 against 2,147,483,648 free is 2048 MB each, so the bytes are
    // shown.
    for (const double unit : {1048576.0, 1.0})
        if (needText == freeText) {
            const char* name = unit == 1.0 ? " bytes" : " MB";
            needText = FormatNumberN(double(needBytes) / unit, 0) + name;
            freeText = FormatNumberN(double(free) / unit, 0) + name;
        }
    return "Image is too large for the memory this machine can give (" + std::to_string(w) + " x " +
           std::to_string(h) + " takes about " + needText + ", more than the " + freeText + " that is free)";
}

void AppendText(std::vector<std::uint8_t>& out, std::string_view s)
{
    out.insert(out.end(), s.begin(), s.end());
}

void AppendInt(std::vector<std::uint8_t>& out, long long v)
{
    char buf[32];
    // Any long long fits in 32 characters, so the conversion always succeeds and r.ptr ends the
    // digits.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.insert(out.end(), buf, r.ptr);
}

} // namespace cx::imagecodec

// The image class; its codecs are the files of codecs/ImageCodecs.h.
namespace cx {

using namespace imagecodec;

namespace {

// Extension of a file name without the dot, lower case; empty without one.
std::string ExtensionOf(std::string_view name)
{
    // Directories of either separator are cut off first, so a dot in a folder name does not count.
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return LowerAscii(name.substr(dot + 1));
}

// A format named by an extension: "png", ".png" or a file name.
std::string FormatName(std::string_view ext)
{
    // A bare name without '.', '/' or '\' is taken as the format itself; ".png" and "a/b.PNG" both
    // go through ExtensionOf and give "png".
    if (ext.find_first_of("./\\") == std::string_view::npos) return LowerAscii(ext);
    return ExtensionOf(ext);
}

// LoadExtensions drives both IsFileFormatSupported and OpenPatterns; SaveExtensions gates
// SaveToMemory and SaveToFile. gif, targa, rgbe and pic are only read.
constexpr std::string_view LoadExtensions[] = {"png", "jpg", "jpeg", "jpe",   "jfif", "bmp",
                                               "dib", "gif", "tga",  "targa", "hdr",  "rgbe",
                                               "pic", "pnm", "ppm",  "pgm",   "pfm"};
constexpr std::string_view SaveExtensions[] = {"png", "jpg", "jpeg", "jpe", "jfif", "bmp", "dib",
                                               "tga", "ppm", "pnm",  "pgm", "pfm",  "hdr"};

template <std::size_t N> bool Contains(const std::string_view (&list)[N], std::string_view e)
{
    return std::find(std::begin(list), std::end(list), e) != std::end(list);
}

// The reader is chosen by the leading bytes, not by the file's extension; empty data is refused
// before any detection.
TXKTSingleImage Decode(std::span<const std::uint8_t> data)
{
    if (data.empty()) throw ImageError("Image file is empty");
    switch (const TPictureKind kind = DetectPictureKind(data)) {
    case TPictureKind::Png:
        return DecodePng(data);
    case TPictureKind::Jpeg:
        return DecodeJpeg(data);
    case TPictureKind::Pfm:
        return DecodePfm(data);
    default:
        return DecodeStb(data, kind);
    }
}

// A picture file larger than any the program reads, with its size (at
// least `bytes`) and the bound.
std::string TooLargeText(std::int64_t bytes)
{
    return "Image file is too large (" + std::to_string(bytes) + " bytes, more than the " +
           std::to_string(TXKTSingleImage::MaxFileBytes) + " a picture file may have)";
}

// A picture is read only from a regular file of a bounded size, a block at a
// time with the stop button honoured: a path that names a pipe, a device or
// a huge file (a hostile model file may name any) fails like a broken picture
// instead of blocking or filling the memory.
std::vector<std::uint8_t> ReadFileBytes(const std::string& fileName, const TPassControl& control)
{
    // the file stream opens only a regular file, without waiting on a pipe
    std::optional<TFileStream> file;
    try {
        const TReadingAs reading("the picture");
        file.emplace(fileName, TFileStream::fmOpenRead);
    } catch (const EStreamError& e) {
        throw ImageError(e.what());
    }
    const std::int64_t size = file->GetSize();
    if (size < 0) throw ImageError("Cannot read image file \"" + fileName + "\"");
    if (std::uint64_t(size) > TXKTSingleImage::MaxFileBytes)
        throw ImageError(TooLargeText(size) + ": \"" + fileName + "\"");
    const std::size_t expected = std::size_t(size);
    std::vector<std::uint8_t> data;
    // The header first: a picture the process cannot hold (its pixels, and
    // the file's bytes beside them) is refused before the rest is read.
    constexpr std::size_t headBytes = std::size_t(64) << 10;
    // First a head of 64 KiB, or the whole file when smaller; a read of zero means the file ended
    // early and trims the buffer.
    data.resize(std::min(expected, headBytes));
    for (std::size_t at = 0; at < data.size();) {
        const std::int64_t n = file->Read(data.data() + at, std::int64_t(data.size() - at));
        if (n < 0) throw ImageError("Cannot read image file \"" + fileName + "\"");
        if (n == 0) {
            data.resize(at);
            break;
        }
        at += std::size_t(n);
    }
    // When the head gives a size, its dimensions and memory are checked with the file's own size
    // counted as well. Kinds with no size here (JPEG, PSD, an unknown head) are checked only by
    // their decoder.
    if (TPictureSize stated; PictureSizeOf(data, stated)) {
        try {
            CheckDimensions(stated.Width, stated.Height);
            CheckMemoryFor(stated.Width, stated.Height, stated.PeakBytesPerPixel, size);
        } catch (const ImageError& e) {
            throw ImageError(std::string(e.what()) + ": \"" + fileName + "\"");
        }
    }
    // One byte beyond the expected size, so that the final probe does not reallocate.
    data.reserve(expected + 1);
    constexpr std::size_t block = std::size_t(4) << 20;
    for (;;) {
        // The stop request is checked once per block.
        if (control.StopRequested.load(std::memory_order_relaxed))
            throw ImageError("Image reading stopped \"" + fileName + "\"");
        const std::size_t at = data.size();
        // a file that grows while it is read stops at the cap as well
        if (at >= TXKTSingleImage::MaxFileBytes + 1)
            throw ImageError(TooLargeText(std::int64_t(at)) + ": \"" + fileName + "\"");
        // what the file's size promises, a block at a time, then one byte to
        // see its end (no buffer is cleared beyond the file's own size)
        const std::size_t chunk = at < expected ? std::min(block, expected - at) : at == expected ? 1 : block;
        data.resize(at + chunk);
        const std::int64_t n = file->Read(data.data() + at, std::int64_t(chunk));
        if (n < 0) throw ImageError("Cannot read image file \"" + fileName + "\"");
        // The buffer shrinks to what was actually read, so a short read leaves no cleared tail.
        data.resize(at + std::size_t(n));
        if (n == 0) break;
    }
    if (data.size() > TXKTSingleImage::MaxFileBytes)
        throw ImageError(TooLargeText(std::int64_t(data.size())) + ": \"" + fileName + "\"");
    return data;
}

} // namespace

// ---- the class -----------------------------------------------------------

TXKTSingleImage::TXKTSingleImage(int width, int height, TImageFormat format)
{
    // A size of zero or less becomes 1, so this constructor never makes an empty picture.
    Allocate(std::max(width, 1), std::max(height, 1), format);
}

// Every field is set through the move assignment.
TXKTSingleImage::TXKTSingleImage(TXKTSingleImage&& o) noexcept
{
    *this = std::move(o);
}

TXKTSingleImage& TXKTSingleImage::operator=(TXKTSingleImage&& o) noexcept
{
    if (this != &o) {
        JpegQuality = o.JpegQuality;
        CachedWidth = o.CachedWidth;
        CachedHeight = o.CachedHeight;
        Width_ = o.Width_;
        Height_ = o.Height_;
        Format_ = o.Format_;
        SeeThrough_ = o.SeeThrough_;
        Bits_ = std::move(o.Bits_);
        // The source is left empty, with no size and an unknown format.
        o.Clear();
    }
    return *this;
}

int TXKTSingleImage::BytesPerPixel(TImageFormat f)
{
    switch (f) {
    case TImageFormat::A8R8G8B8:
    case TImageFormat::Default:
        return 4;
    case TImageFormat::A32R32G32B32F:
        return 16;
    default:
        // An unknown format gives 0, which Allocate refuses.
        return 0;
    }
}

void TXKTSingleImage::Allocate(int width, int height, TImageFormat format)
{
    if (format == TImageFormat::Default) format = TImageFormat::A8R8G8B8;
    if (BytesPerPixel(format) == 0)
        throw ImageError("Unsupported pixel format " + std::to_string(int(format)));
    CheckDimensions(width, height);
    // The new buffer is built before anything is replaced, so a failed allocation leaves the old
    // picture intact.
    std::vector<std::uint8_t> bits(std::size_t(width) * std::size_t(height) *
                                   std::size_t(BytesPerPixel(format)));
    Bits_ = std::move(bits);
    Changed();
    Width_ = width;
    Height_ = height;
    Format_ = format;
    UpdateSize();
}

void TXKTSingleImage::Clear()
{
    Changed();
    Bits_.clear();
    // shrink_to_fit gives the memory back rather than only emptying the buffer.
    Bits_.shrink_to_fit();
    Width_ = Height_ = 0;
    Format_ = TImageFormat::Unknown;
    UpdateSize();
}

TXKTSingleImage TXKTSingleImage::CreateFromParams(int width, int height, int formatCode)
{
    return TXKTSingleImage(width, height, TImageFormat(formatCode));
}

TXKTSingleImage TXKTSingleImage::CreateFromFile(const std::string& fileName, const TPassControl& control)
{
    TXKTSingleImage im;
    im.LoadFromFile(fileName, control);
    return im;
}

TXKTSingleImage TXKTSingleImage::CreateFromStream(std::span<const std::uint8_t> data)
{
    TXKTSingleImage im;
    im.LoadFromStream(data);
    return im;
}

void TXKTSingleImage::Assign(const TXKTSingleImage* source)
{
    if (!source)
        Clear();
    else if (source != this)
        *this = *source;
}

void TXKTSingleImage::LoadFromStream(std::span<const std::uint8_t> data)
{
    // Decoding into a temporary leaves this picture unchanged when the data is refused; the JPEG
    // quality is this object's setting and survives the move.
    TXKTSingleImage decoded = Decode(data);
    const int quality = JpegQuality;
    *this = std::move(decoded);
    JpegQuality = quality;
    UpdateSize();
}

void TXKTSingleImage::LoadFromStream(std::istream& in)
{
    std::vector<std::uint8_t> data;
    char block[65536];
    // The last, partial block sets the fail state but still has a non-zero gcount, so it is kept
    // before the loop ends; the cap is checked per block.
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        data.insert(data.end(), block, block + in.gcount());
        if (data.size() > MaxFileBytes) throw ImageError("Image data is too large");
    }
    LoadFromStream(std::span<const std::uint8_t>(data));
}

void TXKTSingleImage::LoadFromFile(const std::string& fileName, const TPassControl& control)
{
    const std::vector<std::uint8_t> data = ReadFileBytes(fileName, control);
    try {
        LoadFromStream(std::span<const std::uint8_t>(data));
    } catch (const ImageError& e) {
        // A decode error gets the file name added; ReadFileBytes adds its own.
        throw ImageError(std::string(e.what()) + ": \"" + fileName + "\"");
    }
}

bool TXKTSingleImage::IsFileFormatSupported(std::string_view fileName)
{
    return Contains(LoadExtensions, ExtensionOf(fileName));
}

std::string TXKTSingleImage::OpenPatterns()
{
    std::string patterns;
    for (std::string_view e : LoadExtensions)
        patterns += (patterns.empty() ? "*." : " *.") + std::string(e);
    return patterns;
}

bool TXKTSingleImage::IsSaveFormatSupported(std::string_view fileName)
{
    return Contains(SaveExtensions, ExtensionOf(fileName));
}

std::vector<std::uint8_t> TXKTSingleImage::SaveToMemory(std::string_view ext) const
{
    const std::string e = FormatName(ext);
    if (!Contains(SaveExtensions, e)) throw ImageError("Unsupported image format");
    if (Empty()) throw ImageError("Image has no pixels");
    // The PNM, PFM and HDR writers read through GetPixelFP, so they take either pixel format as it
    // is.
    if (e == "ppm" || e == "pnm" || e == "pgm") return EncodePnm(*this, e == "pgm");
    if (e == "pfm") return EncodePfm(*this);
    if (e == "hdr") return EncodeHdr(*this);
    // The 8-bit writers take B, G, R, A bytes.
    const TXKTSingleImage* src = this;
    TXKTSingleImage converted;
    // The conversion works on a copy, so this const picture is left as it is.
    if (Format_ != TImageFormat::A8R8G8B8) {
        converted = *this;
        converted.ConvertTo(TImageFormat::A8R8G8B8);
        src = &converted;
    }
    if (e == "png") return EncodePng(*src);
    if (e == "jpg" || e == "jpeg" || e == "jpe" || e == "jfif") return EncodeJpeg(*src, JpegQuality);
    // What is left here is bmp, dib or tga, for the stb writers.
    return EncodeStb(*src, e);
}

void TXKTSingleImage::SaveToStream(std::ostream& out, std::string_view ext) const
{
    const auto bytes = SaveToMemory(ext);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw ImageError("Cannot write image stream");
}

void TXKTSingleImage::SaveToFile(const std::string& fileName) const
{
    // The format comes from the file name's own extension.
    if (!IsSaveFormatSupported(fileName)) throw ImageError("Unsupported image format: \"" + fileName + "\"");
    const std::vector<std::uint8_t> bytes = SaveToMemory(ExtensionOf(fileName));
    try {
        WriteFileAtomic(fileName, bytes);
    } catch (const EFileWriteError& e) {
        // what failed, and that the earlier file was kept
        throw ImageError(e.what());
    }
}

void TXKTSingleImage::SaveToFileForceDir(const std::string& fileName) const
{
    // the folders made for a save that fails go again
    try {
        // Only file-write errors are translated; an ImageError from SaveToFile passes through
        // unchanged.
        WithFoldersOf(fileName, [&] { SaveToFile(fileName); });
    } catch (const EFileWriteError& e) {
        throw ImageError(e.what());
    }
}

std::string TXKTSingleImage::FormatDescription() const
{
    switch (Format_) {
    case TImageFormat::A8R8G8B8:
        return "A8R8G8B8";
    case TImageFormat::A32R32G32B32F:
        return "A32R32G32B32F";
    default:
        return "Unknown";
    }
}

void TXKTSingleImage::SetPixelFP(int x, int y, const TColorFPRec& c)
{
    Changed();
    // x and y must lie inside the picture, since the index is not checked.
    const std::size_t i = std::size_t(y) * std::size_t(Width_) + std::size_t(x);
    if (Format_ == TImageFormat::A8R8G8B8) {
        std::uint8_t* p = Bits_.data() + i * 4;
        // 8-bit pixels are stored as B, G, R, A bytes.
        p[0] = ToByte(c.B);
        p[1] = ToByte(c.G);
        p[2] = ToByte(c.R);
        p[3] = ToByte(c.A);
    } else {
        // A float pixel is the record's 16 bytes copied as they are.
        std::memcpy(Bits_.data() + i * 16, &c, sizeof c);
    }
}

std::uint32_t TXKTSingleImage::GetPixel32(int x, int y) const
{
    const TColorFPRec c = GetPixelFP(x, y);
    // Packs A into the top byte, then R, G and B, so opaque red reads 0xFFFF0000.
    return std::uint32_t(ToByte(c.A)) << 24 | std::uint32_t(ToByte(c.R)) << 16 |
           std::uint32_t(ToByte(c.G)) << 8 | ToByte(c.B);
}

void TXKTSingleImage::SetPixel32(int x, int y, std::uint32_t argb)
{
    Changed();
    constexpr float k = 1.0f / 255.0f;
    TColorFPRec c;
    c.A = float((argb >> 24) & 0xFF) * k;
    c.R = float((argb >> 16) & 0xFF) * k;
    c.G = float((argb >> 8) & 0xFF) * k;
    c.B = float(argb & 0xFF) * k;
    SetPixelFP(x, y, c);
}

void TXKTSingleImage::ApplyGamma(float exponent)
{
    Changed();
    for (int y = 0; y < Height_; ++y)
        for (int x = 0; x < Width_; ++x) {
            TColorFPRec c = GetPixelFP(x, y);
            // Only the colour channels are raised to the power; alpha is kept. An 8-bit picture is
            // rounded back to bytes on each store.
            c.R = float(std::pow(double(c.R), double(exponent)));
            c.G = float(std::pow(double(c.G), double(exponent)));
            c.B = float(std::pow(double(c.B), double(exponent)));
            SetPixelFP(x, y, c);
        }
}

TVec3 TXKTSingleImage::AverageColor() const
{
    TVec3 r{};
    if (Empty()) return r;
    // Double sums: a float sum stops taking small texels in once it passes
    // about 2^24, which skews large environment maps.
    double sr = 0, sg = 0, sb = 0;
    for (int y = 0; y < Height_; ++y)
        for (int x = 0; x < Width_; ++x) {
            const TColorFPRec c = GetPixelFP(x, y);
            sr += c.R;
            sg += c.G;
            sb += c.B;
        }
    // The reciprocal of the pixel count, in double like the sums.
    const double f = 1.0 / (double(Width_) * double(Height_));
    r.x = float(sr * f);
    r.y = float(sg * f);
    r.z = float(sb * f);
    return r;
}

void TXKTSingleImage::ConvertTo(TImageFormat format)
{
    Changed();
    if (format == TImageFormat::Default) format = TImageFormat::A8R8G8B8;
    // Default is mapped to A8R8G8B8 before the comparison, so converting an 8-bit picture to
    // Default does nothing.
    if (format == Format_ || Empty()) return;
    // The pixels go through floats, so a float-to-8-bit conversion clamps each channel through
    // ToByte.
    TXKTSingleImage out(Width_, Height_, format);
    for (int y = 0; y < Height_; ++y)
        for (int x = 0; x < Width_; ++x)
            out.SetPixelFP(x, y, GetPixelFP(x, y));
    Bits_ = std::move(out.Bits_);
    Format_ = format;
}

void TXKTSingleImage::Resize(int width, int height, TResizeFilter filter)
{
    Changed();
    CheckDimensions(width, height);
    if (Empty()) throw ImageError("Image has no pixels");
    TXKTSingleImage out(width, height, Format_);
    if (filter == TResizeFilter::Nearest) {
        for (int y = 0; y < height; ++y) {
            // Source rows are picked by y * H / h in 64-bit: shrinking 4 rows to 2 takes rows 0
            // and 2.
            const int sy = int(std::int64_t(y) * Height_ / height);
            for (int x = 0; x < width; ++x) {
                const int sx = int(std::int64_t(x) * Width_ / width);
                std::memcpy(out.Bits_.data() +
                                (std::size_t(y) * std::size_t(width) + std::size_t(x)) * BytesPerPixel(),
                            Bits_.data() +
                                (std::size_t(sy) * std::size_t(Width_) + std::size_t(sx)) * BytesPerPixel(),
                            std::size_t(BytesPerPixel()));
            }
        }
    } else {
        // Float pictures use the float resizer; the bilinear choice uses stb's triangle filter and
        // every other one Catmull-Rom, with four channels and alpha at index 3.
        const bool ok = ResizeRows(Bits_.data(), Width_, Height_, int(Pitch()), out.Bits_.data(), width,
                                   height, int(out.Pitch()), Format_ != TImageFormat::A8R8G8B8,
                                   filter == TResizeFilter::Bilinear);
        if (!ok) throw ImageError("Image resize failed");
    }
    // The format stays the same; only the buffer and the size change, after the resize has
    // succeeded.
    Bits_ = std::move(out.Bits_);
    Width_ = width;
    Height_ = height;
    UpdateSize();
}

void TXKTSingleImage::FlipVertical()
{
    const std::size_t pitch = Pitch();
    std::vector<std::uint8_t> row(pitch);
    // Row pairs from the two ends are swapped through one spare row; the middle row of an odd
    // height stays where it is.
    for (int y = 0; y < Height_ / 2; ++y) {
        std::uint8_t* a = ScanLine(y);
        std::uint8_t* b = ScanLine(Height_ - 1 - y);
        std::memcpy(row.data(), a, pitch);
        std::memcpy(a, b, pitch);
        std::memcpy(b, row.data(), pitch);
    }
}

void TXKTSingleImage::Fill(const TColorFPRec& c)
{
    Changed();
    for (int y = 0; y < Height_; ++y)
        for (int x = 0; x < Width_; ++x)
            SetPixelFP(x, y, c);
}

void TXKTSingleImage::CopyRect(const TXKTSingleImage& src, int sx, int sy, int w, int h, int dx, int dy)
{
    Changed();
    // Clip against the source, then the target.
    if (sx < 0) {
        // A negative source start shrinks the width and moves the target along: with sx = -2, w =
        // 5 and dx = 10, this gives sx = 0, w = 3 and dx = 12.
        w += sx;
        dx -= sx;
        sx = 0;
    }
    if (sy < 0) {
        h += sy;
        dy -= sy;
        sy = 0;
    }
    if (dx < 0) {
        w += dx;
        sx -= dx;
        dx = 0;
    }
    if (dy < 0) {
        h += dy;
        sy -= dy;
        dy = 0;
    }
    // The width is then limited to what is left in both the source and the target.
    w = std::min({w, src.Width_ - sx, Width_ - dx});
    h = std::min({h, src.Height_ - sy, Height_ - dy});
    if (w <= 0 || h <= 0) return;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            SetPixelFP(dx + x, dy + y, src.GetPixelFP(sx + x, sy + y));
}

} // namespace cx

namespace cx {

bool TXKTSingleImage::HasSeeThroughTexel() const
{
    // SeeThrough_ holds 0 when unknown, 1 when opaque, 2 when see-through and 3 while a scan is
    // running.
    std::atomic_ref<std::uint8_t> state(SeeThrough_);
    std::uint8_t known = state.load(std::memory_order_relaxed);
    // One thread scans; the others take the safe answer meanwhile.
    if (known == 0 && !state.compare_exchange_strong(known, 3, std::memory_order_relaxed)) return known != 1;
    if (known != 0) return known != 1;
    bool seeThrough = false;
    const std::size_t n = std::size_t(std::max(Width_, 0)) * std::size_t(std::max(Height_, 0));
    // The fast path reads alpha bytes straight from the buffer, but only for 8-bit pixels and a
    // buffer that covers them all.
    if (Format_ == TImageFormat::A8R8G8B8 && Bits_.size() >= n * 4) {
        // 8-bit alpha: anything below 255 lets at least 1/255 through
        for (std::size_t i = 0; i < n && !seeThrough; ++i)
            seeThrough = Bits_[i * 4 + 3] != 255;
    } else {
        for (int y = 0; y < Height_ && !seeThrough; ++y)
            for (int x = 0; x < Width_ && !seeThrough; ++x)
                seeThrough = 1.0f - GetPixelFP(x, y).A > 1e-4f;
    }
    // unless the pixels changed meanwhile, which starts over
    std::uint8_t scanning = 3;
    // The result is stored only while the state is still 3; otherwise it is returned but not
    // cached, and the next call scans again.
    state.compare_exchange_strong(scanning, seeThrough ? 2 : 1, std::memory_order_relaxed);
    return seeThrough;
}

} // namespace cx
