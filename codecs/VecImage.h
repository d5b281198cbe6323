// The renderer's picture object: textures, normal maps, icons, the
// environment map, the background picture and the developed display image.
//
// Two storage formats: 8-bit B, G, R, A (code 88, the display format) and
// 32-bit float B, G, R, A (code 101, for Radiance HDR and other float data).
// Pixels are stored top row first, rows tightly packed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "maths/XKTVectors.h"

namespace cx {

struct TPassControl;

// Format codes kept from the file formats and settings that store them.
enum class TImageFormat : int {
    Unknown = 0,
    Default = 1,         // resolves to A8R8G8B8
    A8R8G8B8 = 88,       // bytes B, G, R, A
    A32R32G32B32F = 101, // floats B, G, R, A
};

enum class TResizeFilter { Nearest, Bilinear, Bicubic };

// One texel as four floats in storage order.
struct TColorFPRec
{
    float B = 0, G = 0, R = 0, A = 0;
};
static_assert(sizeof(TColorFPRec) == 16, "texel record must match the float storage");

// A load or save failure; the text says what went wrong and with which file.
class ImageError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

class TXKTSingleImage
{
  public:
    // Upper bounds for decoded pictures, so a hostile file cannot make us
    // allocate without limit.
    static constexpr int MaxDimension = 65535;
    static constexpr std::int64_t MaxPixels = std::int64_t(1) << 28;
    // Largest picture file read (a 16k x 8k run-length HDR map is well below).
    static constexpr std::uint64_t MaxFileBytes = std::uint64_t(1) << 30;

    TXKTSingleImage() = default;
    // A picture of the given size (each at least 1) and format, all bytes 0.
    TXKTSingleImage(int width, int height, TImageFormat format = TImageFormat::A8R8G8B8);

    TXKTSingleImage(const TXKTSingleImage&) = default;
    TXKTSingleImage& operator=(const TXKTSingleImage&) = default;
    TXKTSingleImage(TXKTSingleImage&&) noexcept;
    TXKTSingleImage& operator=(TXKTSingleImage&&) noexcept;

    static TXKTSingleImage CreateFromParams(int width, int height, int formatCode = 1);
    static TXKTSingleImage CreateFromFile(const std::string& fileName, const TPassControl& control);
    static TXKTSingleImage CreateFromStream(std::span<const std::uint8_t> data);

    // nullptr gives an empty picture, anything else a copy.
    void Assign(const TXKTSingleImage* source);

    // Load the first picture of a file or byte stream, format recognised by
    // content. Throws ImageError; on failure the picture is left unchanged.
    // A picture that decodes to no pixels is a failure too. A file is read a
    // block at a time and the read ends when `control` asks the work to stop
    // (the stop button of the render whose model names the picture; a path
    // with no render to stop passes NeverStops).
    void LoadFromFile(const std::string& fileName, const TPassControl& control);
    void LoadFromStream(std::span<const std::uint8_t> data);
    void LoadFromStream(std::istream& in);

    // Save by the file name's extension (png, jpg/jpeg, bmp, tga, ppm, pgm,
    // pfm, hdr). The write goes to a temporary file that replaces the target.
    void SaveToFile(const std::string& fileName) const;
    // Same, creating the target folder and any missing parents first.
    void SaveToFileForceDir(const std::string& fileName) const;
    // Encode in the format named by an extension ("png", ".jpg", ...).
    std::vector<std::uint8_t> SaveToMemory(std::string_view ext) const;
    void SaveToStream(std::ostream& out, std::string_view ext) const;

    // True when the file name's extension belongs to a format we can load.
    static bool IsFileFormatSupported(std::string_view fileName);
    // The patterns of every extension we can load ("*.png *.jpg ..."), for
    // the open dialogs: none offers a file that is always refused.
    static std::string OpenPatterns();
    // True when we can write the extension's format.
    static bool IsSaveFormatSupported(std::string_view fileName);

    // Quality used by the JPEG writer (1..100).
    int JpegQuality = 90;

    void UpdateSize()
    {
        CachedWidth = Width_;
        CachedHeight = Height_;
    }

    bool Empty() const { return Width_ <= 0 || Height_ <= 0; }
    int Width() const { return Width_; }
    int Height() const { return Height_; }
    TImageFormat Format() const { return Format_; }
    int BytesPerPixel() const { return BytesPerPixel(Format_); }
    static int BytesPerPixel(TImageFormat f);
    std::size_t Pitch() const { return std::size_t(Width_) * std::size_t(BytesPerPixel()); }
    std::size_t Size() const { return Bits_.size(); }
    std::uint8_t* Bits()
    {
        Changed();
        return Bits_.data();
    }
    const std::uint8_t* Bits() const { return Bits_.data(); }
    std::uint8_t* ScanLine(int y)
    {
        Changed();
        return Bits_.data() + std::size_t(y) * Pitch();
    }
    const std::uint8_t* ScanLine(int y) const { return Bits_.data() + std::size_t(y) * Pitch(); }
    std::string FormatDescription() const;

    // Unwrapped access; (x, y) must lie inside the picture.
    TColorFPRec GetPixelFP(int x, int y) const
    {
        const std::size_t i = std::size_t(y) * std::size_t(Width_) + std::size_t(x);
        if (Format_ == TImageFormat::A8R8G8B8) {
            const std::uint8_t* p = Bits_.data() + i * 4;
            constexpr float k = 1.0f / 255.0f;
            return {p[0] * k, p[1] * k, p[2] * k, p[3] * k};
        }
        TColorFPRec c;
        std::memcpy(&c, Bits_.data() + i * 16, sizeof c);
        return c;
    }
    void SetPixelFP(int x, int y, const TColorFPRec& c);
    // 0xAARRGGBB.
    std::uint32_t GetPixel32(int x, int y) const;
    void SetPixel32(int x, int y, std::uint32_t argb);

    // Texel at (x, y) wrapped into the picture: (R, G, B, 1 - A).
    // A picture without pixels gives all zeros.
    TVec4 GetTexel(int x, int y) const
    {
        int px, py;
        if (!Wrap(x, y, px, py)) return TVec4{};
        const TColorFPRec c = GetPixelFP(px, py);
        return TVec4{c.R, c.G, c.B, 1.0f - c.A};
    }
    // The same texel as (R, G, B, A).
    TVec4 GetTexelRGBA(int x, int y) const
    {
        int px, py;
        if (!Wrap(x, y, px, py)) return TVec4{};
        const TColorFPRec c = GetPixelFP(px, py);
        return TVec4{c.R, c.G, c.B, c.A};
    }

    // R, G, B := channel ^ exponent (double precision); A unchanged.
    void ApplyGamma(float exponent);
    // Mean R, G, B over all texels (w = 0); zero for an empty picture.
    TVec3 AverageColor() const;

    void ConvertTo(TImageFormat format);
    void Resize(int width, int height, TResizeFilter filter);
    void FlipVertical();
    void Fill(const TColorFPRec& c);
    // Copy a rectangle of src to (dx, dy) here, clipped to both pictures;
    // converts between formats.
    void CopyRect(const TXKTSingleImage& src, int sx, int sy, int w, int h, int dx, int dy);
    void Clear();

    // True when some texel lets light through (1 - alpha above 1e-4). The
    // answer is kept until the pixels change; safe to ask from many threads.
    // While one thread scans, the others get true: the answer that is never
    // wrong for a caller deciding whether light may pass.
    bool HasSeeThroughTexel() const;

    // Copy of the picture's size, read by the texel fetch.
    int CachedWidth = 0;
    int CachedHeight = 0;

  private:
    bool Wrap(int x, int y, int& px, int& py) const
    {
        const int w = CachedWidth, h = CachedHeight;
        if (w <= 0 || h <= 0 || w > Width_ || h > Height_) return false;
        // Truncating remainder plus the size for negatives, as a modulo.
        x %= w;
        if (x < 0) x += w;
        y %= h;
        if (y < 0) y += h;
        px = x;
        py = y;
        return true;
    }
    void Allocate(int width, int height, TImageFormat format);
    // Forgets what was learnt from the pixels: every change of them (and
    // every handing out of writable pixels) calls this.
    void Changed() { std::atomic_ref<std::uint8_t>(SeeThrough_).store(0, std::memory_order_relaxed); }

    // 0 not known yet, 1 all texels opaque, 2 some texel lets light through,
    // 3 being scanned.
    mutable std::uint8_t SeeThrough_ = 0;
    int Width_ = 0;
    int Height_ = 0;
    TImageFormat Format_ = TImageFormat::Unknown;
    std::vector<std::uint8_t> Bits_;
};

} // namespace cx
