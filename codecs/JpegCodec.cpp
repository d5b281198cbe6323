// JPEG through libjpeg-turbo: the image class's reader and writer of .jpg
// files.
#include "codecs/ImageCodecs.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>

namespace cx::imagecodec {

namespace {

// The library reports errors by longjmp, so the frames it may jump over
// hold only trivially destructible locals.

struct JpegErrorMgr
{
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
        if (at + 1 >= n) return false;
        const unsigned m = d[at + 1];
        at += 2;
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
        if (m == 0xD9) return false; // an end before any scan
        if (at + 2 > n) return false;
        const std::size_t length = std::size_t(d[at]) << 8 | d[at + 1];
        if (length < 2 || length > n - at) return false;
        at += length;
        if (m == 0xDA) break;
    }
    // looked for from the end, where a whole file has it
    for (std::size_t i = n; i > at + 1; --i)
        if (d[i - 2] == 0xFF && d[i - 1] == 0xD9) return true;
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
        if (w <= 0 || h <= 0)
            std::snprintf(message, messageSize, "%s", "Image has no pixels");
        else
            std::snprintf(message, messageSize, "Image is too large (%lld x %lld)", static_cast<long long>(w),
                          static_cast<long long>(h));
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
    // the decoded rows and the picture they are copied into, and what the
    // library holds of a multi-scan file (its coefficients, up to its limit)
    const std::int64_t own =
        jpeg_has_multiple_scans(&cinfo)
            ? std::min<std::int64_t>(w * h * cinfo.num_components * 2, cinfo.mem->max_memory_to_use)
            : 0;
    if (const std::string why = MemoryRefusal(w, h, 8, own); !why.empty()) {
        jpeg_destroy_decompress(&cinfo);
        std::snprintf(message, messageSize, "%s", why.c_str());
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
    std::size_t rowsHeld =
        std::min<std::size_t>(std::size_t(h), std::max<std::size_t>(16, (std::size_t(16) << 20) / rowBytes));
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
            if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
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

} // namespace

TXKTSingleImage DecodeJpeg(std::span<const std::uint8_t> data)
{
    char message[JMSG_LENGTH_MAX + 1] = {};
    int w = 0, h = 0;
    unsigned char* raw =
        DecodeJpegRaw(data.data(), static_cast<unsigned long>(data.size()), &w, &h, message, sizeof message);
    if (!raw) throw ImageError(std::string("JPEG decode failed: ") + message);
    struct Free
    {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, Free> hold(raw);
    TXKTSingleImage out(w, h, TImageFormat::A8R8G8B8);
    std::memcpy(out.Bits(), raw, out.Size());
    return out;
}

struct JpegDest
{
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
        JSAMPROW row =
            const_cast<unsigned char*>(bgra) + std::size_t(cinfo.next_scanline) * std::size_t(w) * 4;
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
    unsigned char* raw =
        EncodeJpegRaw(im.Bits(), im.Width(), im.Height(), quality, &size, message, sizeof message);
    if (!raw) throw ImageError(std::string("JPEG encode failed: ") + message);
    std::vector<std::uint8_t> out(raw, raw + size);
    std::free(raw);
    return out;
}

} // namespace cx::imagecodec
