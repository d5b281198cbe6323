// Every picture kind without a codec of its own, through stb: read (BMP,
// GIF, PIC, PNM, HDR, TGA), written (BMP, TGA), and the resizer.
#include "codecs/ImageCodecs.h"

#include <cstdlib>
#include <cstring>
#include <limits>

// stb's decoders, writers and resizer are compiled here, private to this
// file, so no other object can clash with them. Their size cap keeps a hostile header
// from asking for gigabytes before we see it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wtype-limits"
#define STBI_MAX_DIMENSIONS 65535
// Only the kinds the open dialogs offer are compiled in. PNG and JPEG have
// decoders of their own here: stb's never see such a file, so a damaged one
// fails once, with the real decoder's message. No other kind (PSD among them:
// its decoder turns negative colours into bytes, which is undefined) is read.
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_PIC
#define STBI_ONLY_PNM
#define STBI_ONLY_HDR
#define STBI_ONLY_TGA
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>
#pragma GCC diagnostic pop

namespace cx::imagecodec {

namespace {

// stb_image's Radiance reader reads past the end of its data as zeros: a
// file cut short inside a run-length row never ends (a zero-length run does
// not advance), and a flat file cut short decodes into made-up pixels. So the
// rows are walked here the way that reader walks them, and the file is handed
// over only when every row is complete and well formed.
bool HdrPixelDataComplete(std::span<const std::uint8_t> d)
{
    std::size_t at = 0;
    auto line = [&](std::string_view& out) {
        const std::size_t start = at;
        while (at < d.size() && d[at] != '\n')
            ++at;
        if (at >= d.size()) return false;
        out = std::string_view(reinterpret_cast<const char*>(d.data()) + start, at - start);
        ++at;
        return true;
    };
    std::string_view l;
    if (!line(l)) // the "#?RADIANCE" line
        return false;
    do {
        if (!line(l)) return false;
    } while (!l.empty());
    if (!line(l) || l.size() < 3 || l.substr(0, 3) != "-Y ") return false;
    long long h = 0, w = 0;
    const char* p = l.data() + 3;
    const char* end = l.data() + l.size();
    while (p < end && *p == ' ')
        ++p;
    auto r = std::from_chars(p, end, h);
    if (r.ec != std::errc()) return false;
    p = r.ptr;
    while (p < end && *p == ' ')
        ++p;
    if (end - p < 3 || std::string_view(p, 3) != "+X ") return false;
    p += 3;
    while (p < end && *p == ' ')
        ++p;
    r = std::from_chars(p, end, w);
    if (r.ec != std::errc() || w <= 0 || h <= 0) return false;
    auto left = [&] { return d.size() - at; };
    const std::uint64_t pixels = std::uint64_t(w) * std::uint64_t(h);
    if (w < 8 || w >= 32768) return left() / 4 >= pixels;
    for (long long y = 0; y < h; ++y) {
        if (left() < 4) return false;
        if (d[at] != 2 || d[at + 1] != 2 || (d[at + 2] & 0x80)) {
            // not run-length encoded: the reader takes the rest as flat pixels
            return left() / 4 >= pixels - std::uint64_t(y) * std::uint64_t(w);
        }
        if (((long long)(d[at + 2]) << 8 | d[at + 3]) != w) return false;
        at += 4;
        for (int k = 0; k < 4; ++k) {
            for (long long i = 0; i < w;) {
                if (left() < 1) return false;
                unsigned count = d[at++];
                if (count > 128) {
                    count -= 128;
                    if (left() < 1 || count > std::uint64_t(w - i)) return false;
                    ++at;
                } else {
                    if (count == 0 || count > std::uint64_t(w - i) || left() < count) return false;
                    at += count;
                }
                i += count;
            }
        }
    }
    return true;
}

// The three numbers of a binary PNM header (width, height, largest sample),
// with comments and white space skipped as that reader skips them.
struct TPnmHeader
{
    bool fits = true;      // no number of more than nine digits
    bool complete = false; // all three numbers are there
    std::int64_t numbers[3] = {0, 0, 0};
    std::size_t dataStart = 0; // after the single white-space byte
};

TPnmHeader ScanPnmHeader(std::span<const std::uint8_t> d)
{
    TPnmHeader h;
    std::size_t at = 2;
    for (int n = 0; n < 3; ++n) {
        for (;;) {
            while (at < d.size() && (d[at] == ' ' || (d[at] >= '\t' && d[at] <= '\r')))
                ++at;
            if (at >= d.size() || d[at] != '#') break;
            while (at < d.size() && d[at] != '\n' && d[at] != '\r')
                ++at;
        }
        std::size_t digits = 0;
        while (at < d.size() && d[at] >= '0' && d[at] <= '9') {
            if (++digits > 9) {
                h.fits = false;
                return h;
            }
            h.numbers[n] = h.numbers[n] * 10 + (d[at] - '0');
            ++at;
        }
        if (digits == 0) return h; // the reader refuses the header itself
    }
    h.complete = true;
    h.dataStart = at + 1;
    return h;
}

// Binary PNM: after the header every sample (two bytes each when the largest
// is above 255) must be there.
bool PnmPixelDataComplete(const TPnmHeader& header, std::span<const std::uint8_t> d, std::int64_t w,
                          std::int64_t h, int channels)
{
    if (!header.fits || !header.complete) return false;
    const std::uint64_t sample = header.numbers[2] > 255 ? 2 : 1;
    const std::uint64_t need = std::uint64_t(w) * std::uint64_t(h) * std::uint64_t(channels) * sample;
    return header.dataStart <= d.size() && d.size() - header.dataStart >= need;
}

// TGA: the colour map and every pixel the header states, stored flat or in
// run-length packets, must be in the file (that reader takes missing bytes
// as zeros).
bool TgaPixelDataComplete(std::span<const std::uint8_t> d)
{
    if (d.size() < 18) return false;
    const unsigned type = d[2];
    const std::uint64_t mapLength = std::uint64_t(d[5]) | std::uint64_t(d[6]) << 8;
    const unsigned mapBits = d[7];
    const std::uint64_t w = std::uint64_t(d[12]) | std::uint64_t(d[13]) << 8;
    const std::uint64_t h = std::uint64_t(d[14]) | std::uint64_t(d[15]) << 8;
    const unsigned bits = d[16];
    std::uint64_t at = 18 + std::uint64_t(d[0]);
    if (d[1]) at += mapLength * ((mapBits + 7) / 8);
    const std::uint64_t bytesPerPixel = (bits + 7) / 8;
    if (bytesPerPixel == 0 || at > d.size()) return false;
    const std::uint64_t pixels = w * h;
    if (type < 8) return (d.size() - at) / bytesPerPixel >= pixels;
    for (std::uint64_t done = 0; done < pixels;) {
        if (at >= d.size()) return false;
        const unsigned packet = d[at++];
        const std::uint64_t count = (packet & 0x7F) + 1;
        const std::uint64_t bytes = (packet & 0x80) ? bytesPerPixel : count * bytesPerPixel;
        if (d.size() - at < bytes) return false;
        at += bytes;
        done += count;
    }
    return true;
}

// The same reader takes a BMP whose pixel rows are cut short as zeros: an
// uncompressed file must hold every row its header states.
bool BmpPixelDataComplete(std::span<const std::uint8_t> d)
{
    auto u16 = [&](std::size_t i) { return std::uint32_t(d[i]) | std::uint32_t(d[i + 1]) << 8; };
    auto u32 = [&](std::size_t i) { return u16(i) | u16(i + 2) << 16; };
    if (d.size() < 26) return false;
    const std::uint64_t offset = u32(10);
    const std::uint32_t headerSize = u32(14);
    std::int64_t w, h;
    std::uint32_t bpp, compression = 0;
    if (headerSize == 12) {
        w = u16(18);
        h = u16(20);
        bpp = u16(24);
    } else {
        if (d.size() < 34) return false;
        w = std::int32_t(u32(18));
        h = std::int32_t(u32(22));
        bpp = u16(28);
        compression = u32(30);
    }
    if (compression != 0 && compression != 3 && compression != 6)
        return true; // run-length files: the reader refuses them itself
    if (w <= 0 || h == 0 || bpp == 0 || bpp > 32) return true; // left to the reader's own checks
    const std::uint64_t rows = std::uint64_t(h < 0 ? -h : h);
    const std::uint64_t rowBytes = (std::uint64_t(w) * bpp + 31) / 32 * 4;
    return d.size() >= offset && (d.size() - offset) / rowBytes >= rows;
}

extern "C" void CxStbWrite(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* p = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

// R, G, B(, A) bytes for stb's writers.
std::vector<std::uint8_t> RgbBytes(const TXKTSingleImage& im, int comp)
{
    std::vector<std::uint8_t> px;
    px.reserve(std::size_t(im.Width()) * std::size_t(im.Height()) * std::size_t(comp));
    for (int y = 0; y < im.Height(); ++y)
        for (int x = 0; x < im.Width(); ++x) {
            const TColorFPRec c = im.GetPixelFP(x, y);
            px.push_back(ToByte(c.R));
            px.push_back(ToByte(c.G));
            px.push_back(ToByte(c.B));
            if (comp == 4) px.push_back(ToByte(c.A));
        }
    return px;
}

bool HasTransparency(const TXKTSingleImage& im)
{
    for (int y = 0; y < im.Height(); ++y)
        for (int x = 0; x < im.Width(); ++x)
            if (ToByte(im.GetPixelFP(x, y).A) != 255) return true;
    return false;
}

} // namespace

TPictureKind DetectPictureKind(std::span<const std::uint8_t> d)
{
    if (StartsWith(d, "\x89PNG\r\n\x1a\n")) return TPictureKind::Png;
    if (d.size() >= 2 && d[0] == 0xFF && d[1] == 0xD8) return TPictureKind::Jpeg;
    if (IsPfm(d)) return TPictureKind::Pfm;
    if (StartsWith(d, "BM")) return TPictureKind::Bmp;
    if (StartsWith(d, "GIF87a") || StartsWith(d, "GIF89a")) return TPictureKind::Gif;
    if (StartsWith(d, "8BPS")) return TPictureKind::Psd;
    if (StartsWith(d, "\x53\x80\xF6\x34")) return TPictureKind::Pic;
    if (d.size() >= 2 && d[0] == 'P' && (d[1] == '5' || d[1] == '6')) return TPictureKind::Pnm;
    if (StartsWith(d, "#?RADIANCE\n") || StartsWith(d, "#?RGBE\n")) return TPictureKind::Hdr;
    return TPictureKind::Tga;
}

// What the reader of a kind and the picture hold at once for a pixel, at
// the fullest: the reader's pixels in the file's channels beside the four
// it converts them to (a GIF's frame, background and history; a 16-bit
// PNM's samples beside their bytes), or those four beside the picture they
// are copied into; floats for HDR.
static std::int64_t StbPeakBytesPerPixel(TPictureKind kind)
{
    switch (kind) {
    case TPictureKind::Hdr:
        return 16 + 16;
    case TPictureKind::Gif:
        return 4 + 4 + 1;
    case TPictureKind::Pnm:
        return 6 + 3;
    default:
        return 4 + 4;
    }
}

// Whether stb's reader of that kind takes the header: the one it would
// pick, as the signatures of the others do not match.
static bool StbTakes(TPictureKind kind, const stbi_uc* buf, int len)
{
    stbi__context s;
    stbi__start_mem(&s, buf, len);
    switch (kind) {
    case TPictureKind::Bmp:
        return stbi__bmp_test(&s) != 0;
    case TPictureKind::Gif:
        return stbi__gif_test(&s) != 0;
    case TPictureKind::Pic:
        return stbi__pic_test(&s) != 0;
    case TPictureKind::Pnm:
        return stbi__pnm_test(&s) != 0;
    case TPictureKind::Hdr:
        return stbi__hdr_test(&s) != 0;
    case TPictureKind::Tga:
        return stbi__tga_test(&s) != 0;
    default:
        return false;
    }
}

bool PictureSizeOf(std::span<const std::uint8_t> head, TPictureSize& size)
{
    switch (const TPictureKind kind = DetectPictureKind(head)) {
    case TPictureKind::Png: {
        // the IHDR chunk comes first: width and height, big-endian
        auto u32 = [&](std::size_t i) {
            return std::int64_t(head[i]) << 24 | std::int64_t(head[i + 1]) << 16 |
                   std::int64_t(head[i + 2]) << 8 | std::int64_t(head[i + 3]);
        };
        if (head.size() < 24 || !std::equal(head.begin() + 12, head.begin() + 16, "IHDR")) return false;
        size = TPictureSize{u32(16), u32(20), 8}; // the decoded rows and the picture
        return true;
    }
    case TPictureKind::Jpeg:
    case TPictureKind::Psd:
        return false;
    case TPictureKind::Pfm: {
        TPfmHeader header;
        if (!ReadPfmHeader(head, header)) return false;
        size = TPictureSize{header.Width, header.Height, 16}; // read straight into the picture
        return true;
    }
    default: {
        if (head.size() > std::size_t(std::numeric_limits<int>::max())) return false;
        const auto* buf = reinterpret_cast<const stbi_uc*>(head.data());
        const int len = int(head.size());
        if (kind == TPictureKind::Pnm && !ScanPnmHeader(head).fits) return false;
        int w = 0, h = 0, n = 0;
        if (!StbTakes(kind, buf, len) || !stbi_info_from_memory(buf, len, &w, &h, &n)) return false;
        size = TPictureSize{w, h, StbPeakBytesPerPixel(kind)};
        return true;
    }
    }
}

TXKTSingleImage DecodeStb(std::span<const std::uint8_t> d, TPictureKind kind)
{
    if (d.size() > std::size_t(std::numeric_limits<int>::max()))
        throw ImageError("Image file is too large (" + std::to_string(d.size()) + " bytes, more than " +
                         std::to_string(std::numeric_limits<int>::max()) + ")");
    const auto* buf = reinterpret_cast<const stbi_uc*>(d.data());
    const int len = int(d.size());
    int w = 0, h = 0, n = 0;
    // That reader sums the size digits of a PNM header in an int without a
    // bound; sizes of more than nine digits are refused before it sees them.
    const TPnmHeader pnmHeader = kind == TPictureKind::Pnm ? ScanPnmHeader(d) : TPnmHeader{};
    if (!pnmHeader.fits)
        throw ImageError("Image is too large (its header gives a side of more than nine digits)");
    if (!StbTakes(kind, buf, len) || !stbi_info_from_memory(buf, len, &w, &h, &n))
        throw ImageError("Unsupported image format");
    CheckDimensions(w, h);
    CheckMemoryFor(w, h, StbPeakBytesPerPixel(kind));
    // Every header's size is checked against the data before the pixels are
    // allocated: a file of a few bytes never becomes a large picture.
    bool complete = DataCanFill(w, h, d.size(), MaxPixelsPerByte);
    switch (kind) {
    case TPictureKind::Hdr:
        complete = complete && HdrPixelDataComplete(d);
        break;
    case TPictureKind::Bmp:
        complete = complete && BmpPixelDataComplete(d);
        break;
    case TPictureKind::Pnm:
        complete = complete && PnmPixelDataComplete(pnmHeader, d, w, h, n);
        break;
    case TPictureKind::Tga:
        complete = complete && TgaPixelDataComplete(d);
        break;
    default:
        break;
    }
    if (!complete)
        throw ImageError("Image decode failed: the file is too short for the picture it describes");
    if (kind == TPictureKind::Hdr) {
        // Only true float files go through the float loader: it would
        // gamma-convert an 8-bit picture.
        float* px = stbi_loadf_from_memory(buf, len, &w, &h, &n, 4);
        if (!px) throw ImageError(std::string("Image decode failed: ") + stbi_failure_reason());
        TXKTSingleImage out(w, h, TImageFormat::A32R32G32B32F);
        const std::size_t count = std::size_t(w) * std::size_t(h);
        float* dst = reinterpret_cast<float*>(out.Bits());
        for (std::size_t i = 0; i < count; ++i) {
            const float* s = px + i * 4;
            float c[4] = {s[2], s[1], s[0], s[3]};
            std::memcpy(dst + i * 4, c, sizeof c);
        }
        stbi_image_free(px);
        return out;
    }
    // A PNM file is taken in its own channels: with 16-bit samples the
    // reader's channel conversion works on the wrong sample size and writes
    // past its buffer. The other formats convert correctly.
    const bool pnm = kind == TPictureKind::Pnm;
    stbi_uc* px = stbi_load_from_memory(buf, len, &w, &h, &n, pnm ? 0 : 4);
    if (!px) throw ImageError(std::string("Image decode failed: ") + stbi_failure_reason());
    const std::size_t step = pnm ? std::size_t(n) : 4;
    if (step < 1 || step > 4) {
        stbi_image_free(px);
        throw ImageError("Unsupported image format");
    }
    TXKTSingleImage out(w, h, TImageFormat::A8R8G8B8);
    const std::size_t count = std::size_t(w) * std::size_t(h);
    std::uint8_t* dst = out.Bits();
    for (std::size_t i = 0; i < count; ++i) {
        const stbi_uc* p = px + i * step;
        const stbi_uc r = p[0], g = step >= 3 ? p[1] : p[0], b = step >= 3 ? p[2] : p[0];
        const stbi_uc a = step == 4 ? p[3] : step == 2 ? p[1] : 255;
        dst[i * 4 + 0] = b;
        dst[i * 4 + 1] = g;
        dst[i * 4 + 2] = r;
        dst[i * 4 + 3] = a;
    }
    stbi_image_free(px);
    return out;
}

std::vector<std::uint8_t> EncodeStb(const TXKTSingleImage& im, std::string_view format)
{
    std::vector<std::uint8_t> out;
    int ok = 0;
    if (format == "bmp" || format == "dib") {
        const int comp = HasTransparency(im) ? 4 : 3;
        const auto px = RgbBytes(im, comp);
        ok = stbi_write_bmp_to_func(CxStbWrite, &out, im.Width(), im.Height(), comp, px.data());
    } else if (format == "tga") {
        const auto px = RgbBytes(im, 4);
        ok = stbi_write_tga_to_func(CxStbWrite, &out, im.Width(), im.Height(), 4, px.data());
    }
    if (!ok) throw ImageError("Image encode failed");
    return out;
}

bool ResizeRows(const std::uint8_t* src, int width, int height, int pitch, std::uint8_t* dst, int newWidth,
                int newHeight, int newPitch, bool floats, bool bilinear)
{
    const stbir_filter f = bilinear ? STBIR_FILTER_TRIANGLE : STBIR_FILTER_CATMULLROM;
    if (!floats)
        return stbir_resize_uint8_generic(src, width, height, pitch, dst, newWidth, newHeight, newPitch, 4, 3,
                                          0, STBIR_EDGE_CLAMP, f, STBIR_COLORSPACE_LINEAR, nullptr) != 0;
    return stbir_resize_float_generic(reinterpret_cast<const float*>(src), width, height, pitch,
                                      reinterpret_cast<float*>(dst), newWidth, newHeight, newPitch, 4, 3, 0,
                                      STBIR_EDGE_CLAMP, f, STBIR_COLORSPACE_LINEAR, nullptr) != 0;
}

} // namespace cx::imagecodec
