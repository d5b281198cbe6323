// The picture codecs behind TXKTSingleImage (codecs/VecImage.h), one file
// each: PNG (libpng), JPEG (libjpeg-turbo), PFM (our own), the PNM and
// Radiance writers (our own), and what stb reads and writes (BMP, GIF, PIC,
// PNM, HDR, TGA; BMP and TGA written; resizing). Internal to the scene
// library: the image class is their only caller.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/VecImage.h"

namespace cx::imagecodec {

inline std::uint8_t ToByte(float v)
{
    // NaN compares false both ways and ends at 0.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return std::uint8_t(std::nearbyint(v * 255.0f));
}

inline void CheckDimensions(std::int64_t w, std::int64_t h)
{
    if (w <= 0 || h <= 0) throw ImageError("Image has no pixels");
    if (w > TXKTSingleImage::MaxDimension || h > TXKTSingleImage::MaxDimension ||
        w * h > TXKTSingleImage::MaxPixels)
        throw ImageError("Image is too large (" + std::to_string(w) + " x " + std::to_string(h) + ")");
}

// The memory a picture of w x h takes while it is decoded, refused before
// any of it is taken when the process may not have it (the machine's free
// memory, its control group's limit and its own limits, ulimit -v and -d):
// a texture of 16000 x 16000 took gigabytes and seconds before it failed.
// `peakBytesPerPixel`: what the decoder and the picture hold at once for a
// pixel (the decoder's own buffers and the picture's); `ownBytes`: what the
// decoder holds besides, up to its own limit. Empty, or why.
std::string MemoryRefusal(std::int64_t w, std::int64_t h, std::int64_t peakBytesPerPixel,
                          std::int64_t ownBytes = 0);
inline void CheckMemoryFor(std::int64_t w, std::int64_t h, std::int64_t peakBytesPerPixel,
                           std::int64_t ownBytes = 0)
{
    if (std::string why = MemoryRefusal(w, h, peakBytesPerPixel, ownBytes); !why.empty())
        throw ImageError(why);
}

// A picture's data must be able to fill the size its header claims before
// the pixels are allocated. No format read here packs more pixels into a
// byte than this (deflate and LZW reach a few thousand for flat pictures of
// one bit or one colour); a header claiming more lies about its data.
inline constexpr std::int64_t MaxPixelsPerByte = 16384;
// Huffman-coded JPEG needs at least a bit per 8 x 8 block (512 pixels a
// byte); the margin leaves room for arithmetic coding.
inline constexpr std::int64_t MaxJpegPixelsPerByte = 4096;

inline bool DataCanFill(std::int64_t w, std::int64_t h, std::size_t bytes, std::int64_t perByte)
{
    return w * h <= std::int64_t(bytes) * perByte;
}

inline bool StartsWith(std::span<const std::uint8_t> d, std::string_view sig)
{
    return d.size() >= sig.size() && std::equal(sig.begin(), sig.end(), d.begin(),
                                                [](char a, std::uint8_t b) { return std::uint8_t(a) == b; });
}

// Text and decimal numbers of the writers' headers (VecImage.cpp: out of
// line, as GCC inlined into a writer warns of writing past an empty vector).
void AppendText(std::vector<std::uint8_t>& out, std::string_view s);
void AppendInt(std::vector<std::uint8_t>& out, long long v);

// The formats told apart by their first bytes; a file goes only to the
// decoder of its kind. TGA has no signature: it is what is left, when that
// reader's own header test takes it. PSD is known only to be refused.
enum class TPictureKind { Png, Jpeg, Pfm, Bmp, Gif, Psd, Pic, Pnm, Hdr, Tga };

// The kind of a picture by its first bytes (StbCodec.cpp).
TPictureKind DetectPictureKind(std::span<const std::uint8_t> d);

// The size a picture's header states, and what its decoder and the picture
// hold at once for a pixel.
struct TPictureSize
{
    std::int64_t Width = 0, Height = 0;
    std::int64_t PeakBytesPerPixel = 0;
};
// The size from the first bytes of a picture file (its header), so that a
// picture too large to be held is refused before the rest is read; false
// when they state none (a JPEG's size may lie past them; the decoder checks
// it then). StbCodec.cpp.
bool PictureSizeOf(std::span<const std::uint8_t> head, TPictureSize& size);

// PngCodec.cpp
TXKTSingleImage DecodePng(std::span<const std::uint8_t> data);
std::vector<std::uint8_t> EncodePng(const TXKTSingleImage& im);

// JpegCodec.cpp
TXKTSingleImage DecodeJpeg(std::span<const std::uint8_t> data);
std::vector<std::uint8_t> EncodeJpeg(const TXKTSingleImage& im, int quality);

// PfmCodec.cpp
bool IsPfm(std::span<const std::uint8_t> d);
// A PFM header: the size, the scale and where the floats start; false when
// it is no header.
struct TPfmHeader
{
    int Width = 0, Height = 0;
    double Scale = 0;
    bool Colour = false;
    std::size_t DataStart = 0;
};
bool ReadPfmHeader(std::span<const std::uint8_t> d, TPfmHeader& header);
TXKTSingleImage DecodePfm(std::span<const std::uint8_t> d);
std::vector<std::uint8_t> EncodePfm(const TXKTSingleImage& im);

// PnmHdrWriter.cpp
std::vector<std::uint8_t> EncodePnm(const TXKTSingleImage& im, bool grey);
std::vector<std::uint8_t> EncodeHdr(const TXKTSingleImage& im);

// StbCodec.cpp: every other kind read; BMP ("bmp", "dib") and TGA ("tga")
// written from an A8R8G8B8 picture; resizing of 4-channel rows (bytes or
// floats) with alpha in channel 3.
TXKTSingleImage DecodeStb(std::span<const std::uint8_t> d, TPictureKind kind);
std::vector<std::uint8_t> EncodeStb(const TXKTSingleImage& im, std::string_view format);
bool ResizeRows(const std::uint8_t* src, int width, int height, int pitch, std::uint8_t* dst, int newWidth,
                int newHeight, int newPitch, bool floats, bool bilinear);

} // namespace cx::imagecodec
