#include "scene/VecImage.h"
#include "scene/AsciiText.h"
#include "scene/AtomicFile.h"
#include "scene/RunState.h"
#include "scene/Stream.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <bit>
#include <memory>
#include <optional>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <limits>
#include <ostream>
#include <string_view>
#include <system_error>
#include <utility>


#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

// stb's decoders and writers are compiled here, private to this file, so no
// other object can clash with them. Their size cap keeps a hostile header
// from asking for gigabytes before we see it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wtype-limits"
#define STBI_MAX_DIMENSIONS 65535
// PNG and JPEG have decoders of their own here: stb's never see such a file,
// so a damaged one fails once, with the real decoder's message.
#define STBI_NO_PNG
#define STBI_NO_JPEG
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

namespace cx {

namespace {

// Extension of a file name without the dot, lower case; empty without one.
std::string ExtensionOf(std::string_view name)
{
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    return LowerAscii(name.substr(dot + 1));
}

// A format named by an extension: "png", ".png" or a file name.
std::string FormatName(std::string_view ext)
{
    if (ext.find_first_of("./\\") == std::string_view::npos)
        return LowerAscii(ext);
    return ExtensionOf(ext);
}

constexpr std::string_view LoadExtensions[] = {"png", "jpg", "jpeg", "jpe", "jfif", "bmp", "dib",
                                               "gif", "tga", "targa", "psd", "hdr", "rgbe", "pic",
                                               "pnm", "ppm", "pgm", "pfm"};
constexpr std::string_view SaveExtensions[] = {"png", "jpg", "jpeg", "jpe", "jfif", "bmp",
                                               "dib", "tga", "ppm", "pnm", "pgm", "pfm", "hdr"};

template <std::size_t N>
bool Contains(const std::string_view (&list)[N], std::string_view e)
{
    return std::find(std::begin(list), std::end(list), e) != std::end(list);
}

std::uint8_t ToByte(float v)
{
    // NaN compares false both ways and ends at 0.
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 255;
    return std::uint8_t(std::nearbyint(v * 255.0f));
}

void CheckDimensions(std::int64_t w, std::int64_t h)
{
    if (w <= 0 || h <= 0)
        throw ImageError("Image has no pixels");
    if (w > TXKTSingleImage::MaxDimension || h > TXKTSingleImage::MaxDimension ||
        w * h > TXKTSingleImage::MaxPixels)
        throw ImageError("Image is too large (" + std::to_string(w) + " x " + std::to_string(h) +
                         ")");
}

// A picture's data must be able to fill the size its header claims before
// the pixels are allocated. No format read here packs more pixels into a
// byte than this (deflate and LZW reach a few thousand for flat pictures of
// one bit or one colour); a header claiming more lies about its data.
constexpr std::int64_t MaxPixelsPerByte = 16384;
// Huffman-coded JPEG needs at least a bit per 8 x 8 block (512 pixels a
// byte); the margin leaves room for arithmetic coding.
constexpr std::int64_t MaxJpegPixelsPerByte = 4096;

bool DataCanFill(std::int64_t w, std::int64_t h, std::size_t bytes, std::int64_t perByte)
{
    return w * h <= std::int64_t(bytes) * perByte;
}

bool StartsWith(std::span<const std::uint8_t> d, std::string_view sig)
{
    return d.size() >= sig.size() && std::equal(sig.begin(), sig.end(), d.begin(),
                                                 [](char a, std::uint8_t b) { return std::uint8_t(a) == b; });
}

// ---- PNG (libpng's simplified interface: no longjmp reaches our frames) --

// Decoded with libpng's full interface rather than the simplified one: the
// simplified reader converts 16-bit files (taken as linear) and files with
// a gamma chunk to sRGB, which changes texture colours. We take the stored
// values as they are, 16-bit samples by their high byte. libpng reports
// errors by longjmp, so this frame holds only trivially destructible locals.
struct PngSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
    char message[200];
};

extern "C" void CxPngRead(png_structp png, png_bytep out, png_size_t n)
{
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > src->size - src->pos)
        png_error(png, "PNG file is truncated");
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

extern "C" void CxPngError(png_structp png, png_const_charp msg)
{
    auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(src->message, sizeof src->message, "%s", msg);
    png_longjmp(png, 1);
}

extern "C" void CxPngWarning(png_structp, png_const_charp) {}

unsigned char* DecodePngRaw(PngSource* src, int* width, int* height)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, src, CxPngError, CxPngWarning);
    if (!png) {
        std::snprintf(src->message, sizeof src->message, "%s", "Out of memory");
        return nullptr;
    }
    png_infop info = png_create_info_struct(png);
    unsigned char* volatile out = nullptr;
    png_bytep* volatile rows = nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        std::free(out);
        std::free(rows);
        if (!src->message[0])
            std::snprintf(src->message, sizeof src->message, "%s", "Out of memory");
        return nullptr;
    }
    png_set_read_fn(png, src, CxPngRead);
    png_read_info(png, info);
    const std::int64_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (w <= 0 || h <= 0 || w > TXKTSingleImage::MaxDimension || h > TXKTSingleImage::MaxDimension ||
        w * h > TXKTSingleImage::MaxPixels) {
        std::snprintf(src->message, sizeof src->message, "%s",
                      w <= 0 || h <= 0 ? "Image has no pixels" : "Image is too large");
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    if (!DataCanFill(w, h, src->size, MaxPixelsPerByte)) {
        std::snprintf(src->message, sizeof src->message, "%s", "the file is too short for the picture it describes");
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    const int colorType = png_get_color_type(png, info);
    if (png_get_bit_depth(png, info) == 16)
        png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(w) * 4)
        png_error(png, "Unsupported PNG layout");
    out = static_cast<unsigned char*>(std::malloc(std::size_t(w) * std::size_t(h) * 4));
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * std::size_t(h)));
    if (!out || !rows)
        png_error(png, "Out of memory");
    for (std::int64_t y = 0; y < h; ++y)
        rows[y] = out + std::size_t(y) * std::size_t(w) * 4;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(rows);
    *width = int(w);
    *height = int(h);
    return out;
}

TXKTSingleImage DecodePng(std::span<const std::uint8_t> data)
{
    PngSource src{data.data(), data.size(), 0, {}};
    int w = 0, h = 0;
    unsigned char* raw = DecodePngRaw(&src, &w, &h);
    if (!raw)
        throw ImageError(std::string("PNG decode failed: ") + src.message);
    TXKTSingleImage out(w, h, TImageFormat::A8R8G8B8);
    std::memcpy(out.Bits(), raw, out.Size());
    std::free(raw);
    return out;
}

std::vector<std::uint8_t> EncodePng(const TXKTSingleImage& im)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = png_uint_32(im.Width());
    img.height = png_uint_32(im.Height());
    img.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&img, nullptr, &size, 0, im.Bits(), png_int_32(im.Pitch()), nullptr))
        throw ImageError(std::string("PNG encode failed: ") + img.message);
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, im.Bits(), png_int_32(im.Pitch()), nullptr))
        throw ImageError(std::string("PNG encode failed: ") + img.message);
    out.resize(size);
    return out;
}

// ---- JPEG (libjpeg-turbo). The library reports errors by longjmp, so the
// frames it may jump over hold only trivially destructible locals. --------

struct JpegErrorMgr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated;
};

extern "C" void CxJpegErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegErrorMgr*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

extern "C" void CxJpegEmitMessage(j_common_ptr cinfo, int level)
{
    // Data that ends early, or a marker where pixel data belongs, would
    // decode to made-up grey blocks: the file is refused at that moment,
    // before the rest of the picture is produced.
    auto* err = reinterpret_cast<JpegErrorMgr*>(cinfo->err);
    if (level < 0 && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER)) {
        err->truncated = true;
        std::snprintf(err->message, sizeof err->message, "%s", "Premature end of JPEG file");
        std::longjmp(err->jump, 1);
    }
}

// The marker segments up to the first scan, then the end-of-image marker
// after it: a file cut short has none and is refused before decoding.
bool JpegHasEnd(const unsigned char* d, std::size_t n)
{
    std::size_t at = 2;
    for (;;) {
        // stray bytes before a marker and fill bytes, as the decoder skips them
        while (at < n && d[at] != 0xFF)
            ++at;
        while (at + 1 < n && d[at + 1] == 0xFF)
            ++at;
        if (at + 1 >= n)
            return false;
        const unsigned m = d[at + 1];
        at += 2;
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7))
            continue;
        if (m == 0xD9)
            return false;  // an end before any scan
        if (at + 2 > n)
            return false;
        const std::size_t length = std::size_t(d[at]) << 8 | d[at + 1];
        if (length < 2 || length > n - at)
            return false;
        at += length;
        if (m == 0xDA)
            break;
    }
    // looked for from the end, where a whole file has it
    for (std::size_t i = n; i > at + 1; --i)
        if (d[i - 2] == 0xFF && d[i - 1] == 0xD9)
            return true;
    return false;
}

extern "C" void CxJpegOutputMessage(j_common_ptr) {}

// Decodes into a malloc'd B, G, R, A buffer; returns nullptr with a message.
unsigned char* DecodeJpegRaw(const unsigned char* data, unsigned long size, int* width, int* height,
                             char* message, std::size_t messageSize)
{
    jpeg_decompress_struct cinfo;
    JpegErrorMgr jerr;
    unsigned char* volatile out = nullptr;
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = CxJpegErrorExit;
    jerr.pub.emit_message = CxJpegEmitMessage;
    jerr.pub.output_message = CxJpegOutputMessage;
    jerr.truncated = false;
    jerr.message[0] = 0;
    if (setjmp(jerr.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(out);
        std::snprintf(message, messageSize, "%s", jerr.message);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    // what the library may hold for a multi-scan file; beyond it the file is
    // refused (no backing store) instead of taking the memory
    cinfo.mem->max_memory_to_use = 768L << 20;
    jpeg_mem_src(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);
    const std::int64_t w = cinfo.image_width, h = cinfo.image_height;
    if (w <= 0 || h <= 0 || w > TXKTSingleImage::MaxDimension || h > TXKTSingleImage::MaxDimension ||
        w * h > TXKTSingleImage::MaxPixels) {
        jpeg_destroy_decompress(&cinfo);
        std::snprintf(message, messageSize, "%s", w <= 0 || h <= 0 ? "Image has no pixels" : "Image is too large");
        return nullptr;
    }
    if (!JpegHasEnd(data, size)) {
        jpeg_destroy_decompress(&cinfo);
        std::snprintf(message, messageSize, "%s", "Premature end of JPEG file");
        return nullptr;
    }
    if (!DataCanFill(w, h, size, MaxJpegPixelsPerByte)) {
        jpeg_destroy_decompress(&cinfo);
        std::snprintf(message, messageSize, "%s", "the file is too short for the picture it describes");
        return nullptr;
    }
    // CMYK files (as print tools write them) have no direct route to BGRA:
    // take them as CMYK and convert below.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    // The rows are allocated as they decode: data that gives out early stops
    // the decoding with only the rows so far allocated.
    const std::size_t rowBytes = std::size_t(w) * 4;
    std::size_t rowsHeld = std::min<std::size_t>(std::size_t(h), std::max<std::size_t>(16, (std::size_t(16) << 20) / rowBytes));
    out = static_cast<unsigned char*>(std::malloc(rowsHeld * rowBytes));
    if (!out) {
        jpeg_destroy_decompress(&cinfo);
        std::snprintf(message, messageSize, "%s", "Out of memory");
        return nullptr;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        if (cinfo.output_scanline >= rowsHeld) {
            const std::size_t more = std::min<std::size_t>(std::size_t(h), rowsHeld * 2);
            auto* grown = static_cast<unsigned char*>(std::realloc(out, more * rowBytes));
            if (!grown) {
                jpeg_destroy_decompress(&cinfo);
                std::free(out);
                std::snprintf(message, messageSize, "%s", "Out of memory");
                return nullptr;
            }
            out = grown;
            rowsHeld = more;
        }
        JSAMPROW row = out + std::size_t(cinfo.output_scanline) * rowBytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    if (cmyk) {
        // Adobe's files store the inks inverted, which is what CMYK JPEGs
        // in practice are: channel = ink * black / 255.
        const bool inverted = cinfo.saw_Adobe_marker;
        for (std::size_t i = 0, n = std::size_t(w) * std::size_t(h); i < n; ++i) {
            unsigned char* p = out + i * 4;
            unsigned c = p[0], m = p[1], y = p[2], k = p[3];
            if (!inverted)
                c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
            p[0] = static_cast<unsigned char>(y * k / 255);
            p[1] = static_cast<unsigned char>(m * k / 255);
            p[2] = static_cast<unsigned char>(c * k / 255);
            p[3] = 255;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (jerr.truncated) {
        std::free(out);
        std::snprintf(message, messageSize, "%s", "Premature end of JPEG file");
        return nullptr;
    }
    *width = int(w);
    *height = int(h);
    return out;
}

TXKTSingleImage DecodeJpeg(std::span<const std::uint8_t> data)
{
    char message[JMSG_LENGTH_MAX + 1] = {};
    int w = 0, h = 0;
    unsigned char* raw = DecodeJpegRaw(data.data(), static_cast<unsigned long>(data.size()), &w, &h,
                                       message, sizeof message);
    if (!raw)
        throw ImageError(std::string("JPEG decode failed: ") + message);
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, Free> hold(raw);
    TXKTSingleImage out(w, h, TImageFormat::A8R8G8B8);
    std::memcpy(out.Bits(), raw, out.Size());
    return out;
}

struct JpegDest {
    jpeg_destination_mgr pub;
};

unsigned char* EncodeJpegRaw(const unsigned char* bgra, int w, int h, int quality, unsigned long* outSize,
                             char* message, std::size_t messageSize)
{
    jpeg_compress_struct cinfo;
    JpegErrorMgr jerr;
    unsigned char* volatile buffer = nullptr;
    unsigned long volatile size = 0;
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = CxJpegErrorExit;
    jerr.pub.output_message = CxJpegOutputMessage;
    jerr.message[0] = 0;
    if (setjmp(jerr.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        std::snprintf(message, messageSize, "%s", jerr.message);
        return nullptr;
    }
    jpeg_create_compress(&cinfo);
    unsigned char* buf = nullptr;
    unsigned long sz = 0;
    jpeg_mem_dest(&cinfo, &buf, &sz);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(bgra) + std::size_t(cinfo.next_scanline) * std::size_t(w) * 4;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    buffer = buf;
    size = sz;
    jpeg_destroy_compress(&cinfo);
    *outSize = size;
    return buffer;
}

std::vector<std::uint8_t> EncodeJpeg(const TXKTSingleImage& im, int quality)
{
    char message[JMSG_LENGTH_MAX + 1] = {};
    unsigned long size = 0;
    unsigned char* raw = EncodeJpegRaw(im.Bits(), im.Width(), im.Height(), quality, &size, message, sizeof message);
    if (!raw)
        throw ImageError(std::string("JPEG encode failed: ") + message);
    std::vector<std::uint8_t> out(raw, raw + size);
    std::free(raw);
    return out;
}

// ---- PFM (our own: stb reads no float PNM) --------------------------------

bool IsPfm(std::span<const std::uint8_t> d)
{
    return d.size() > 3 && d[0] == 'P' && (d[1] == 'F' || d[1] == 'f') &&
           (d[2] == '\n' || d[2] == '\r' || d[2] == ' ' || d[2] == '\t');
}

TXKTSingleImage DecodePfm(std::span<const std::uint8_t> d)
{
    const bool colour = d[1] == 'F';
    std::size_t pos = 2;
    auto token = [&]() -> std::string_view {
        while (pos < d.size() && (d[pos] == ' ' || d[pos] == '\t' || d[pos] == '\r' || d[pos] == '\n'))
            ++pos;
        const std::size_t start = pos;
        while (pos < d.size() && !(d[pos] == ' ' || d[pos] == '\t' || d[pos] == '\r' || d[pos] == '\n'))
            ++pos;
        return {reinterpret_cast<const char*>(d.data()) + start, pos - start};
    };
    int w = 0, h = 0;
    double scale = 0;
    const auto tw = token(), th = token(), ts = token();
    if (std::from_chars(tw.data(), tw.data() + tw.size(), w).ec != std::errc() ||
        std::from_chars(th.data(), th.data() + th.size(), h).ec != std::errc() ||
        std::from_chars(ts.data(), ts.data() + ts.size(), scale).ec != std::errc() || scale == 0)
        throw ImageError("PFM decode failed: bad header");
    CheckDimensions(w, h);
    ++pos; // the single whitespace after the scale
    const int channels = colour ? 3 : 1;
    const std::size_t need = std::size_t(w) * std::size_t(h) * std::size_t(channels) * 4;
    if (pos > d.size() || d.size() - pos < need)
        throw ImageError("PFM decode failed: file is truncated");
    const bool bigEndian = scale > 0;
    const float factor = float(std::fabs(scale));
    TXKTSingleImage out(w, h, TImageFormat::A32R32G32B32F);
    const std::uint8_t* src = d.data() + pos;
    auto read = [&](std::size_t i) {
        std::uint8_t b[4];
        std::memcpy(b, src + i * 4, 4);
        if (bigEndian)
            std::swap(b[0], b[3]), std::swap(b[1], b[2]);
        float f;
        std::memcpy(&f, b, 4);
        return f * factor;
    };
    // Rows are stored bottom first.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = (std::size_t(h - 1 - y) * std::size_t(w) + std::size_t(x)) * std::size_t(channels);
            TColorFPRec c;
            c.R = read(i);
            c.G = colour ? read(i + 1) : c.R;
            c.B = colour ? read(i + 2) : c.R;
            c.A = 1.0f;
            out.SetPixelFP(x, y, c);
        }
    return out;
}

// ---- everything else through stb_image ----------------------------------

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
        if (at >= d.size())
            return false;
        out = std::string_view(reinterpret_cast<const char*>(d.data()) + start, at - start);
        ++at;
        return true;
    };
    std::string_view l;
    if (!line(l))  // the "#?RADIANCE" line
        return false;
    do {
        if (!line(l))
            return false;
    } while (!l.empty());
    if (!line(l) || l.size() < 3 || l.substr(0, 3) != "-Y ")
        return false;
    long long h = 0, w = 0;
    const char* p = l.data() + 3;
    const char* end = l.data() + l.size();
    while (p < end && *p == ' ')
        ++p;
    auto r = std::from_chars(p, end, h);
    if (r.ec != std::errc())
        return false;
    p = r.ptr;
    while (p < end && *p == ' ')
        ++p;
    if (end - p < 3 || std::string_view(p, 3) != "+X ")
        return false;
    p += 3;
    while (p < end && *p == ' ')
        ++p;
    r = std::from_chars(p, end, w);
    if (r.ec != std::errc() || w <= 0 || h <= 0)
        return false;
    auto left = [&] { return d.size() - at; };
    const std::uint64_t pixels = std::uint64_t(w) * std::uint64_t(h);
    if (w < 8 || w >= 32768)
        return left() / 4 >= pixels;
    for (long long y = 0; y < h; ++y) {
        if (left() < 4)
            return false;
        if (d[at] != 2 || d[at + 1] != 2 || (d[at + 2] & 0x80)) {
            // not run-length encoded: the reader takes the rest as flat pixels
            return left() / 4 >= pixels - std::uint64_t(y) * std::uint64_t(w);
        }
        if (((long long)(d[at + 2]) << 8 | d[at + 3]) != w)
            return false;
        at += 4;
        for (int k = 0; k < 4; ++k) {
            for (long long i = 0; i < w;) {
                if (left() < 1)
                    return false;
                unsigned count = d[at++];
                if (count > 128) {
                    count -= 128;
                    if (left() < 1 || count > std::uint64_t(w - i))
                        return false;
                    ++at;
                } else {
                    if (count == 0 || count > std::uint64_t(w - i) || left() < count)
                        return false;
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
struct TPnmHeader {
    bool fits = true;        // no number of more than nine digits
    bool complete = false;   // all three numbers are there
    std::int64_t numbers[3] = {0, 0, 0};
    std::size_t dataStart = 0;  // after the single white-space byte
};

TPnmHeader ScanPnmHeader(std::span<const std::uint8_t> d)
{
    TPnmHeader h;
    std::size_t at = 2;
    for (int n = 0; n < 3; ++n) {
        for (;;) {
            while (at < d.size() && (d[at] == ' ' || (d[at] >= '\t' && d[at] <= '\r')))
                ++at;
            if (at >= d.size() || d[at] != '#')
                break;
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
        if (digits == 0)
            return h;  // the reader refuses the header itself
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
    if (!header.fits || !header.complete)
        return false;
    const std::uint64_t sample = header.numbers[2] > 255 ? 2 : 1;
    const std::uint64_t need = std::uint64_t(w) * std::uint64_t(h) * std::uint64_t(channels) * sample;
    return header.dataStart <= d.size() && d.size() - header.dataStart >= need;
}

// TGA: the colour map and every pixel the header states, stored flat or in
// run-length packets, must be in the file (that reader takes missing bytes
// as zeros).
bool TgaPixelDataComplete(std::span<const std::uint8_t> d)
{
    if (d.size() < 18)
        return false;
    const unsigned type = d[2];
    const std::uint64_t mapLength = std::uint64_t(d[5]) | std::uint64_t(d[6]) << 8;
    const unsigned mapBits = d[7];
    const std::uint64_t w = std::uint64_t(d[12]) | std::uint64_t(d[13]) << 8;
    const std::uint64_t h = std::uint64_t(d[14]) | std::uint64_t(d[15]) << 8;
    const unsigned bits = d[16];
    std::uint64_t at = 18 + std::uint64_t(d[0]);
    if (d[1])
        at += mapLength * ((mapBits + 7) / 8);
    const std::uint64_t bytesPerPixel = (bits + 7) / 8;
    if (bytesPerPixel == 0 || at > d.size())
        return false;
    const std::uint64_t pixels = w * h;
    if (type < 8)
        return (d.size() - at) / bytesPerPixel >= pixels;
    for (std::uint64_t done = 0; done < pixels;) {
        if (at >= d.size())
            return false;
        const unsigned packet = d[at++];
        const std::uint64_t count = (packet & 0x7F) + 1;
        const std::uint64_t bytes = (packet & 0x80) ? bytesPerPixel : count * bytesPerPixel;
        if (d.size() - at < bytes)
            return false;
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
    if (d.size() < 26)
        return false;
    const std::uint64_t offset = u32(10);
    const std::uint32_t headerSize = u32(14);
    std::int64_t w, h;
    std::uint32_t bpp, compression = 0;
    if (headerSize == 12) {
        w = u16(18);
        h = u16(20);
        bpp = u16(24);
    } else {
        if (d.size() < 34)
            return false;
        w = std::int32_t(u32(18));
        h = std::int32_t(u32(22));
        bpp = u16(28);
        compression = u32(30);
    }
    if (compression != 0 && compression != 3 && compression != 6)
        return true;  // run-length files: the reader refuses them itself
    if (w <= 0 || h == 0 || bpp == 0 || bpp > 32)
        return true;  // left to the reader's own checks
    const std::uint64_t rows = std::uint64_t(h < 0 ? -h : h);
    const std::uint64_t rowBytes = (std::uint64_t(w) * bpp + 31) / 32 * 4;
    return d.size() >= offset && (d.size() - offset) / rowBytes >= rows;
}

// The formats told apart by their first bytes; a file goes only to the
// decoder of its kind. TGA has no signature: it is what is left, when that
// reader's own header test takes it.
enum class TPictureKind { Png, Jpeg, Pfm, Bmp, Gif, Psd, Pic, Pnm, Hdr, Tga };

TPictureKind DetectPictureKind(std::span<const std::uint8_t> d)
{
    if (StartsWith(d, "\x89PNG\r\n\x1a\n"))
        return TPictureKind::Png;
    if (d.size() >= 2 && d[0] == 0xFF && d[1] == 0xD8)
        return TPictureKind::Jpeg;
    if (IsPfm(d))
        return TPictureKind::Pfm;
    if (StartsWith(d, "BM"))
        return TPictureKind::Bmp;
    if (StartsWith(d, "GIF87a") || StartsWith(d, "GIF89a"))
        return TPictureKind::Gif;
    if (StartsWith(d, "8BPS"))
        return TPictureKind::Psd;
    if (StartsWith(d, "\x53\x80\xF6\x34"))
        return TPictureKind::Pic;
    if (d.size() >= 2 && d[0] == 'P' && (d[1] == '5' || d[1] == '6'))
        return TPictureKind::Pnm;
    if (StartsWith(d, "#?RADIANCE\n") || StartsWith(d, "#?RGBE\n"))
        return TPictureKind::Hdr;
    return TPictureKind::Tga;
}

// Whether stb's reader of that kind takes the header: the one it would
// pick, as the signatures of the others do not match.
bool StbTakes(TPictureKind kind, const stbi_uc* buf, int len)
{
    stbi__context s;
    stbi__start_mem(&s, buf, len);
    switch (kind) {
    case TPictureKind::Bmp: return stbi__bmp_test(&s) != 0;
    case TPictureKind::Gif: return stbi__gif_test(&s) != 0;
    case TPictureKind::Psd: return stbi__psd_test(&s) != 0;
    case TPictureKind::Pic: return stbi__pic_test(&s) != 0;
    case TPictureKind::Pnm: return stbi__pnm_test(&s) != 0;
    case TPictureKind::Hdr: return stbi__hdr_test(&s) != 0;
    case TPictureKind::Tga: return stbi__tga_test(&s) != 0;
    default: return false;
    }
}

TXKTSingleImage DecodeStb(std::span<const std::uint8_t> d, TPictureKind kind)
{
    if (d.size() > std::size_t(std::numeric_limits<int>::max()))
        throw ImageError("Image file is too large");
    const auto* buf = reinterpret_cast<const stbi_uc*>(d.data());
    const int len = int(d.size());
    int w = 0, h = 0, n = 0;
    // That reader sums the size digits of a PNM header in an int without a
    // bound; sizes of more than nine digits are refused before it sees them.
    const TPnmHeader pnmHeader = kind == TPictureKind::Pnm ? ScanPnmHeader(d) : TPnmHeader{};
    if (!pnmHeader.fits)
        throw ImageError("Image is too large");
    if (!StbTakes(kind, buf, len) || !stbi_info_from_memory(buf, len, &w, &h, &n))
        throw ImageError("Unsupported image format");
    CheckDimensions(w, h);
    // Every header's size is checked against the data before the pixels are
    // allocated: a file of a few bytes never becomes a large picture.
    bool complete = DataCanFill(w, h, d.size(), MaxPixelsPerByte);
    switch (kind) {
    case TPictureKind::Hdr: complete = complete && HdrPixelDataComplete(d); break;
    case TPictureKind::Bmp: complete = complete && BmpPixelDataComplete(d); break;
    case TPictureKind::Pnm: complete = complete && PnmPixelDataComplete(pnmHeader, d, w, h, n); break;
    case TPictureKind::Tga: complete = complete && TgaPixelDataComplete(d); break;
    default: break;
    }
    if (!complete)
        throw ImageError("Image decode failed: the file is too short for the picture it describes");
    if (kind == TPictureKind::Hdr) {
        // Only true float files go through the float loader: it would
        // gamma-convert an 8-bit picture.
        float* px = stbi_loadf_from_memory(buf, len, &w, &h, &n, 4);
        if (!px)
            throw ImageError(std::string("Image decode failed: ") + stbi_failure_reason());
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
    if (!px)
        throw ImageError(std::string("Image decode failed: ") + stbi_failure_reason());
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

TXKTSingleImage Decode(std::span<const std::uint8_t> data)
{
    if (data.empty())
        throw ImageError("Image file is empty");
    switch (const TPictureKind kind = DetectPictureKind(data)) {
    case TPictureKind::Png: return DecodePng(data);
    case TPictureKind::Jpeg: return DecodeJpeg(data);
    case TPictureKind::Pfm: return DecodePfm(data);
    default: return DecodeStb(data, kind);
    }
}

// ---- writers -------------------------------------------------------------

void AppendText(std::vector<std::uint8_t>& out, std::string_view s)
{
    out.insert(out.end(), s.begin(), s.end());
}

void AppendInt(std::vector<std::uint8_t>& out, long long v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.insert(out.end(), buf, r.ptr);
}

std::vector<std::uint8_t> EncodePnm(const TXKTSingleImage& im, bool grey)
{
    std::vector<std::uint8_t> out;
    AppendText(out, grey ? "P5\n" : "P6\n");
    AppendInt(out, im.Width());
    AppendText(out, " ");
    AppendInt(out, im.Height());
    AppendText(out, "\n255\n");
    out.reserve(out.size() + std::size_t(im.Width()) * std::size_t(im.Height()) * (grey ? 1 : 3));
    for (int y = 0; y < im.Height(); ++y)
        for (int x = 0; x < im.Width(); ++x) {
            const TColorFPRec c = im.GetPixelFP(x, y);
            if (grey) {
                out.push_back(ToByte(float(0.212671 * c.R + 0.71516 * c.G + 0.072169 * c.B)));
            } else {
                out.push_back(ToByte(c.R));
                out.push_back(ToByte(c.G));
                out.push_back(ToByte(c.B));
            }
        }
    return out;
}

std::vector<std::uint8_t> EncodePfm(const TXKTSingleImage& im)
{
    std::vector<std::uint8_t> out;
    AppendText(out, "PF\n");
    AppendInt(out, im.Width());
    AppendText(out, " ");
    AppendInt(out, im.Height());
    AppendText(out, "\n-1.0\n"); // negative scale: little-endian floats
    auto put = [&](float f) {
        std::uint8_t b[4];
        std::memcpy(b, &f, 4);
        if constexpr (std::endian::native == std::endian::big)
            std::swap(b[0], b[3]), std::swap(b[1], b[2]);
        out.insert(out.end(), b, b + 4);
    };
    for (int y = im.Height() - 1; y >= 0; --y)
        for (int x = 0; x < im.Width(); ++x) {
            const TColorFPRec c = im.GetPixelFP(x, y);
            put(c.R);
            put(c.G);
            put(c.B);
        }
    return out;
}

std::vector<std::uint8_t> EncodeHdr(const TXKTSingleImage& im)
{
    std::vector<std::uint8_t> out;
    AppendText(out, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y ");
    AppendInt(out, im.Height());
    AppendText(out, " +X ");
    AppendInt(out, im.Width());
    AppendText(out, "\n");
    // Flat (not run-length) scanlines, which every reader accepts.
    for (int y = 0; y < im.Height(); ++y)
        for (int x = 0; x < im.Width(); ++x) {
            const TColorFPRec c = im.GetPixelFP(x, y);
            const float r = std::max(c.R, 0.0f), g = std::max(c.G, 0.0f), b = std::max(c.B, 0.0f);
            const float m = std::max({r, g, b});
            std::uint8_t e[4] = {0, 0, 0, 0};
            if (m >= 1e-32f && std::isfinite(m)) {
                int ex;
                const float scale = std::frexp(m, &ex) * 256.0f / m;
                e[0] = std::uint8_t(std::min(255.0f, r * scale));
                e[1] = std::uint8_t(std::min(255.0f, g * scale));
                e[2] = std::uint8_t(std::min(255.0f, b * scale));
                e[3] = std::uint8_t(std::clamp(ex + 128, 0, 255));
            }
            out.insert(out.end(), e, e + 4);
        }
    return out;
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
            if (comp == 4)
                px.push_back(ToByte(c.A));
        }
    return px;
}

bool HasTransparency(const TXKTSingleImage& im)
{
    for (int y = 0; y < im.Height(); ++y)
        for (int x = 0; x < im.Width(); ++x)
            if (ToByte(im.GetPixelFP(x, y).A) != 255)
                return true;
    return false;
}

// A picture is read only from a regular file of a bounded size, a block at a
// time with the stop button honoured: a path that names a pipe, a device or
// a huge file (a hostile model file may name any) fails like a broken picture
// instead of blocking or filling the memory.
std::vector<std::uint8_t> ReadWholeFile(const std::string& fileName)
{
    // the file stream opens only a regular file, without waiting on a pipe
    std::optional<TFileStream> file;
    try {
        file.emplace(fileName, TFileStream::fmOpenRead);
    } catch (const EStreamError& e) {
        throw ImageError(e.what());
    }
    const std::int64_t size = file->GetSize();
    if (size < 0 || std::uint64_t(size) > TXKTSingleImage::MaxFileBytes)
        throw ImageError("Image file is too large \"" + fileName + "\"");
    const std::size_t expected = std::size_t(size);
    std::vector<std::uint8_t> data;
    data.reserve(expected + 1);
    constexpr std::size_t block = std::size_t(4) << 20;
    for (;;) {
        if (StopRequested.load(std::memory_order_relaxed))
            throw ImageError("Image reading stopped \"" + fileName + "\"");
        const std::size_t at = data.size();
        // a file that grows while it is read stops at the cap as well
        if (at >= TXKTSingleImage::MaxFileBytes + 1)
            throw ImageError("Image file is too large \"" + fileName + "\"");
        // what the file's size promises, a block at a time, then one byte to
        // see its end (no buffer is cleared beyond the file's own size)
        const std::size_t chunk = at < expected ? std::min(block, expected - at) : at == expected ? 1 : block;
        data.resize(at + chunk);
        const std::int64_t n = file->Read(data.data() + at, std::int64_t(chunk));
        if (n < 0)
            throw ImageError("Cannot read image file \"" + fileName + "\"");
        data.resize(at + std::size_t(n));
        if (n == 0)
            break;
    }
    if (data.size() > TXKTSingleImage::MaxFileBytes)
        throw ImageError("Image file is too large \"" + fileName + "\"");
    return data;
}

} // namespace

// ---- the class -----------------------------------------------------------

TXKTSingleImage::TXKTSingleImage(int width, int height, TImageFormat format)
{
    Allocate(std::max(width, 1), std::max(height, 1), format);
}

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
        return 0;
    }
}

void TXKTSingleImage::Allocate(int width, int height, TImageFormat format)
{
    if (format == TImageFormat::Default)
        format = TImageFormat::A8R8G8B8;
    if (BytesPerPixel(format) == 0)
        throw ImageError("Unsupported pixel format " + std::to_string(int(format)));
    CheckDimensions(width, height);
    std::vector<std::uint8_t> bits(std::size_t(width) * std::size_t(height) * std::size_t(BytesPerPixel(format)));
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
    Bits_.shrink_to_fit();
    Width_ = Height_ = 0;
    Format_ = TImageFormat::Unknown;
    UpdateSize();
}

TXKTSingleImage TXKTSingleImage::CreateFromParams(int width, int height, int formatCode)
{
    return TXKTSingleImage(width, height, TImageFormat(formatCode));
}

TXKTSingleImage TXKTSingleImage::CreateFromFile(const std::string& fileName)
{
    TXKTSingleImage im;
    im.LoadFromFile(fileName);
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
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        data.insert(data.end(), block, block + in.gcount());
        if (data.size() > MaxFileBytes)
            throw ImageError("Image data is too large");
    }
    LoadFromStream(std::span<const std::uint8_t>(data));
}

void TXKTSingleImage::LoadFromFile(const std::string& fileName)
{
    const std::vector<std::uint8_t> data = ReadWholeFile(fileName);
    try {
        LoadFromStream(std::span<const std::uint8_t>(data));
    } catch (const ImageError& e) {
        throw ImageError(std::string(e.what()) + ": \"" + fileName + "\"");
    }
}

bool TXKTSingleImage::IsFileFormatSupported(std::string_view fileName)
{
    return Contains(LoadExtensions, ExtensionOf(fileName));
}

bool TXKTSingleImage::IsSaveFormatSupported(std::string_view fileName)
{
    return Contains(SaveExtensions, ExtensionOf(fileName));
}

std::vector<std::uint8_t> TXKTSingleImage::SaveToMemory(std::string_view ext) const
{
    const std::string e = FormatName(ext);
    if (!Contains(SaveExtensions, e))
        throw ImageError("Unsupported image format");
    if (Empty())
        throw ImageError("Image has no pixels");
    if (e == "ppm" || e == "pnm" || e == "pgm")
        return EncodePnm(*this, e == "pgm");
    if (e == "pfm")
        return EncodePfm(*this);
    if (e == "hdr")
        return EncodeHdr(*this);
    // The 8-bit writers take B, G, R, A bytes.
    const TXKTSingleImage* src = this;
    TXKTSingleImage converted;
    if (Format_ != TImageFormat::A8R8G8B8) {
        converted = *this;
        converted.ConvertTo(TImageFormat::A8R8G8B8);
        src = &converted;
    }
    if (e == "png")
        return EncodePng(*src);
    if (e == "jpg" || e == "jpeg" || e == "jpe" || e == "jfif")
        return EncodeJpeg(*src, JpegQuality);
    std::vector<std::uint8_t> out;
    int ok = 0;
    if (e == "bmp" || e == "dib") {
        const int comp = HasTransparency(*src) ? 4 : 3;
        const auto px = RgbBytes(*src, comp);
        ok = stbi_write_bmp_to_func(CxStbWrite, &out, Width_, Height_, comp, px.data());
    } else if (e == "tga") {
        const auto px = RgbBytes(*src, 4);
        ok = stbi_write_tga_to_func(CxStbWrite, &out, Width_, Height_, 4, px.data());
    }
    if (!ok)
        throw ImageError("Image encode failed");
    return out;
}

void TXKTSingleImage::SaveToStream(std::ostream& out, std::string_view ext) const
{
    const auto bytes = SaveToMemory(ext);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw ImageError("Cannot write image stream");
}

void TXKTSingleImage::SaveToFile(const std::string& fileName) const
{
    if (!IsSaveFormatSupported(fileName))
        throw ImageError("Unsupported image format: \"" + fileName + "\"");
    const std::vector<std::uint8_t> bytes = SaveToMemory(ExtensionOf(fileName));
    try {
        WriteFileAtomic(fileName, bytes);
    } catch (const EFileWriteError&) {
        throw ImageError("Cannot write image file \"" + fileName + "\"");
    }
}

void TXKTSingleImage::SaveToFileForceDir(const std::string& fileName) const
{
    const std::filesystem::path dir = std::filesystem::path(fileName).parent_path();
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec)
            throw ImageError("Cannot create folder \"" + dir.string() + "\"");
    }
    SaveToFile(fileName);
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
    const std::size_t i = std::size_t(y) * std::size_t(Width_) + std::size_t(x);
    if (Format_ == TImageFormat::A8R8G8B8) {
        std::uint8_t* p = Bits_.data() + i * 4;
        p[0] = ToByte(c.B);
        p[1] = ToByte(c.G);
        p[2] = ToByte(c.R);
        p[3] = ToByte(c.A);
    } else {
        std::memcpy(Bits_.data() + i * 16, &c, sizeof c);
    }
}

std::uint32_t TXKTSingleImage::GetPixel32(int x, int y) const
{
    const TColorFPRec c = GetPixelFP(x, y);
    return std::uint32_t(ToByte(c.A)) << 24 | std::uint32_t(ToByte(c.R)) << 16 | std::uint32_t(ToByte(c.G)) << 8 |
           ToByte(c.B);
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
            c.R = float(std::pow(double(c.R), double(exponent)));
            c.G = float(std::pow(double(c.G), double(exponent)));
            c.B = float(std::pow(double(c.B), double(exponent)));
            SetPixelFP(x, y, c);
        }
}

TVec3 TXKTSingleImage::AverageColor() const
{
    TVec3 r{};
    if (Empty())
        return r;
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
    const double f = 1.0 / (double(Width_) * double(Height_));
    r.x = float(sr * f);
    r.y = float(sg * f);
    r.z = float(sb * f);
    return r;
}

void TXKTSingleImage::ConvertTo(TImageFormat format)
{
    Changed();
    if (format == TImageFormat::Default)
        format = TImageFormat::A8R8G8B8;
    if (format == Format_ || Empty())
        return;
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
    if (Empty())
        throw ImageError("Image has no pixels");
    TXKTSingleImage out(width, height, Format_);
    if (filter == TResizeFilter::Nearest) {
        for (int y = 0; y < height; ++y) {
            const int sy = int(std::int64_t(y) * Height_ / height);
            for (int x = 0; x < width; ++x) {
                const int sx = int(std::int64_t(x) * Width_ / width);
                std::memcpy(out.Bits_.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * BytesPerPixel(),
                            Bits_.data() + (std::size_t(sy) * std::size_t(Width_) + std::size_t(sx)) * BytesPerPixel(),
                            std::size_t(BytesPerPixel()));
            }
        }
    } else {
        const stbir_filter f = filter == TResizeFilter::Bilinear ? STBIR_FILTER_TRIANGLE : STBIR_FILTER_CATMULLROM;
        int ok;
        if (Format_ == TImageFormat::A8R8G8B8)
            ok = stbir_resize_uint8_generic(Bits_.data(), Width_, Height_, int(Pitch()), out.Bits_.data(), width,
                                            height, int(out.Pitch()), 4, 3, 0, STBIR_EDGE_CLAMP, f,
                                            STBIR_COLORSPACE_LINEAR, nullptr);
        else
            ok = stbir_resize_float_generic(reinterpret_cast<const float*>(Bits_.data()), Width_, Height_,
                                            int(Pitch()), reinterpret_cast<float*>(out.Bits_.data()), width, height,
                                            int(out.Pitch()), 4, 3, 0, STBIR_EDGE_CLAMP, f, STBIR_COLORSPACE_LINEAR,
                                            nullptr);
        if (!ok)
            throw ImageError("Image resize failed");
    }
    Bits_ = std::move(out.Bits_);
    Width_ = width;
    Height_ = height;
    UpdateSize();
}

void TXKTSingleImage::FlipVertical()
{
    const std::size_t pitch = Pitch();
    std::vector<std::uint8_t> row(pitch);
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
    w = std::min({w, src.Width_ - sx, Width_ - dx});
    h = std::min({h, src.Height_ - sy, Height_ - dy});
    if (w <= 0 || h <= 0)
        return;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            SetPixelFP(dx + x, dy + y, src.GetPixelFP(sx + x, sy + y));
}

} // namespace cx

namespace cx {

bool TXKTSingleImage::HasSeeThroughTexel() const
{
    std::atomic_ref<std::uint8_t> state(SeeThrough_);
    std::uint8_t known = state.load(std::memory_order_relaxed);
    // One thread scans; the others take the safe answer meanwhile.
    if (known == 0 && !state.compare_exchange_strong(known, 3, std::memory_order_relaxed))
        return known != 1;
    if (known != 0)
        return known != 1;
    bool seeThrough = false;
    const std::size_t n = std::size_t(std::max(Width_, 0)) * std::size_t(std::max(Height_, 0));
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
    state.compare_exchange_strong(scanning, seeThrough ? 2 : 1, std::memory_order_relaxed);
    return seeThrough;
}

} // namespace cx
