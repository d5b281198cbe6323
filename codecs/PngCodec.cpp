// PNG through libpng: the image class's reader and writer of .png files.
#include "codecs/ImageCodecs.h"

#include <cstring>
#include <png.h>

namespace cx::imagecodec {

namespace {

// Decoded with libpng's full interface rather than the simplified one: the
// simplified reader converts 16-bit files (taken as linear) and files with
// a gamma chunk to sRGB, which changes texture colours. We take the stored
// values as they are, 16-bit samples by their high byte. libpng reports
// errors by longjmp, so this frame holds only trivially destructible locals.
struct PngSource
{
    // A read cursor over the file's bytes: pos stays at or below size, so size - pos never wraps.
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
    // Text of the last error, copied here before the long jump and read by DecodePng.
    char message[200];
};

extern "C" void CxPngRead(png_structp png, png_bytep out, png_size_t n)
{
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    // png_error does not return: it reaches CxPngError, which jumps back to the setjmp in
    // DecodePngRaw.
    if (n > src->size - src->pos) png_error(png, "PNG file is truncated");
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

extern "C" void CxPngError(png_structp png, png_const_charp msg)
{
    auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
    // The message is cut to fit the 200-byte buffer; png_longjmp then leaves libpng, so this
    // handler never returns.
    std::snprintf(src->message, sizeof src->message, "%s", msg);
    png_longjmp(png, 1);
}

// Warnings are dropped; only errors stop the read.
extern "C" void CxPngWarning(png_structp, png_const_charp) {}

unsigned char* DecodePngRaw(PngSource* src, int* width, int* height)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, src, CxPngError, CxPngWarning);
    if (!png) {
        std::snprintf(src->message, sizeof src->message, "%s", "Out of memory");
        return nullptr;
    }
    png_infop info = png_create_info_struct(png);
    // out and rows are set after setjmp and read in its error branch; volatile keeps their values
    // defined after the jump, so that branch frees whatever was allocated.
    unsigned char* volatile out = nullptr;
    png_bytep* volatile rows = nullptr;
    // setjmp returns non-zero when an error jumps back here; the same branch covers a failed info
    // allocation, which leaves message empty and so is reported as out of memory.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        std::free(out);
        std::free(rows);
        if (!src->message[0]) std::snprintf(src->message, sizeof src->message, "%s", "Out of memory");
        return nullptr;
    }
    png_set_read_fn(png, src, CxPngRead);
    png_read_info(png, info);
    const std::int64_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (w <= 0 || h <= 0 || w > TXKTSingleImage::MaxDimension || h > TXKTSingleImage::MaxDimension ||
        w * h > TXKTSingleImage::MaxPixels) {
        if (w <= 0 || h <= 0)
            std::snprintf(src->message, sizeof src->message, "%s", "Image has no pixels");
        else
            std::snprintf(src->message, sizeof src->message, "Image is too large (%lld x %lld)",
                          static_cast<long long>(w), static_cast<long long>(h));
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    // A file whose bytes cannot produce that many pixels is refused before any row is allocated.
    if (!DataCanFill(w, h, src->size, MaxPixelsPerByte)) {
        std::snprintf(src->message, sizeof src->message, "%s",
                      "the file is too short for the picture it describes");
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    // the decoded rows and the picture they are copied into
    if (const std::string why = MemoryRefusal(w, h, 8); !why.empty()) {
        std::snprintf(src->message, sizeof src->message, "%s", why.c_str());
        png_destroy_read_struct(&png, &info, nullptr);
        return nullptr;
    }
    const int colorType = png_get_color_type(png, info);
    // These transforms bring every colour type to 8-bit B, G, R, A: 16-bit keeps its high byte,
    // palette and low-depth grey expand, tRNS becomes alpha, grey becomes RGB, and the filler adds
    // opaque alpha where the file has none.
    if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Interlaced files are assembled into whole rows by png_read_image.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // After the transforms each row must be exactly four bytes per pixel; any other layout would
    // not match the buffer below.
    if (png_get_rowbytes(png, info) != std::size_t(w) * 4) png_error(png, "Unsupported PNG layout");
    out = static_cast<unsigned char*>(std::malloc(std::size_t(w) * std::size_t(h) * 4));
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * std::size_t(h)));
    if (!out || !rows) png_error(png, "Out of memory");
    // The row pointers cover one contiguous block, so out holds the picture top to bottom with a
    // pitch of w * 4.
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

} // namespace

TXKTSingleImage DecodePng(std::span<const std::uint8_t> data)
{
    PngSource src{data.data(), data.size(), 0, {}};
    int w = 0, h = 0;
    unsigned char* raw = DecodePngRaw(&src, &w, &h);
    if (!raw) throw ImageError(std::string("PNG decode failed: ") + src.message);
    TXKTSingleImage out(w, h, TImageFormat::A8R8G8B8);
    // The picture's size equals the w * h * 4 bytes that DecodePngRaw filled.
    std::memcpy(out.Bits(), raw, out.Size());
    std::free(raw);
    return out;
}

std::vector<std::uint8_t> EncodePng(const TXKTSingleImage& im)
{
    // The simplified writer is fed the picture's B, G, R, A rows with its own pitch as the row
    // stride.
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = png_uint_32(im.Width());
    img.height = png_uint_32(im.Height());
    img.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    // The first call, with no buffer, only reports the size needed; the second writes into a
    // vector of that size.
    if (!png_image_write_to_memory(&img, nullptr, &size, 0, im.Bits(), png_int_32(im.Pitch()), nullptr))
        throw ImageError(std::string("PNG encode failed: ") + img.message);
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, im.Bits(), png_int_32(im.Pitch()), nullptr))
        throw ImageError(std::string("PNG encode failed: ") + img.message);
    // The second call stores the bytes actually written, so the vector is trimmed to them.
    out.resize(size);
    return out;
}

} // namespace cx::imagecodec
