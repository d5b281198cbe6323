#include "codecs/ImageCodecs.h"
#include "codecs/VecImage.h"
#include "runstate/Memory.h"
#include "runstate/PassControl.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/PictureHeaders.h"
#include "tests/common/TestFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jpeglib.h>
#include <zlib.h>

namespace fs = std::filesystem;
using namespace cx;

namespace {

TColorFPRec ImageRgba(float r, float g, float b, float a)
{
    TColorFPRec c;
    c.R = r;
    c.G = g;
    c.B = b;
    c.A = a;
    return c;
}

// 4 x 2 picture whose texel (x, y) has R = x / 4, G = y / 2 (exact in 8 bits
// after quantising: 0, 64, 128, 191 / 0, 128).
TXKTSingleImage Ramp4x2(TImageFormat f = TImageFormat::A8R8G8B8)
{
    TXKTSingleImage im(4, 2, f);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            im.SetPixelFP(x, y, ImageRgba(x / 4.0f, y / 2.0f, 0.25f, 1.0f));
    return im;
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace

TEST(VecImage, CreateFromParamsIsZeroedAndAtLeastOnePixel)
{
    auto im = TXKTSingleImage::CreateFromParams(3, 2, 1);
    EXPECT_EQ(im.Format(), TImageFormat::A8R8G8B8);
    EXPECT_EQ(im.CachedWidth, 3);
    EXPECT_EQ(im.CachedHeight, 2);
    for (std::size_t i = 0; i < im.Size(); ++i)
        ASSERT_EQ(im.Bits()[i], 0);
    auto tiny = TXKTSingleImage::CreateFromParams(0, -5, 88);
    EXPECT_EQ(tiny.Width(), 1);
    EXPECT_EQ(tiny.Height(), 1);
}

TEST(VecImage, WrappedTexelFetch)
{
    const auto im = Ramp4x2();
    struct Case
    {
        int x, y, ex, ey;
    } cases[] = {
        {-4, 0, 0, 0},
        {-5, -3, 3, 1},
        {4, 2, 0, 0},
        {-1, -1, 3, 1},
        {9, 5, 1, 1},
        {3, 1, 3, 1},
        {-2147483647 - 1, 0, 0, 0},
        {2147483647, 2147483647, 3, 1},
    };
    for (const auto& c : cases) {
        const TVec4 t = im.GetTexel(c.x, c.y);
        const TColorFPRec want = im.GetPixelFP(c.ex, c.ey);
        EXPECT_FLOAT_EQ(t.x, want.R) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(t.y, want.G) << c.x << "," << c.y;
    }
}

TEST(VecImage, TexelAlphaConventions)
{
    TXKTSingleImage im(1, 1);
    im.SetPixelFP(0, 0, ImageRgba(1, 0, 0, 1));
    EXPECT_FLOAT_EQ(im.GetTexel(0, 0).w, 0.0f);
    EXPECT_FLOAT_EQ(im.GetTexelRGBA(0, 0).w, 1.0f);
    EXPECT_FLOAT_EQ(im.GetTexel(0, 0).x, 1.0f);
    EXPECT_FLOAT_EQ(im.GetTexel(0, 0).z, 0.0f);
    // storage order is B, G, R, A
    EXPECT_EQ(im.Bits()[2], 255);
    EXPECT_EQ(im.Bits()[0], 0);
    EXPECT_EQ(im.GetPixel32(0, 0), 0xFFFF0000u);
}

TEST(VecImage, SeeThroughTexelsAreFoundAgainAfterEveryChange)
{
    TXKTSingleImage im(3, 2);
    im.Fill(ImageRgba(0.5f, 0.5f, 0.5f, 1));
    EXPECT_FALSE(im.HasSeeThroughTexel());
    im.SetPixel32(2, 1, 0xFEFFFFFFu); // alpha 254 lets 1/255 through
    EXPECT_TRUE(im.HasSeeThroughTexel());
    im.SetPixel32(2, 1, 0xFFFFFFFFu);
    EXPECT_FALSE(im.HasSeeThroughTexel());
    im.Bits()[3] = 0; // written through the raw pixels
    EXPECT_TRUE(im.HasSeeThroughTexel());
    TXKTSingleImage copy(im);
    EXPECT_TRUE(copy.HasSeeThroughTexel());
    im.Fill(ImageRgba(1, 1, 1, 1));
    EXPECT_FALSE(im.HasSeeThroughTexel());
    // float pictures compare 1 - alpha with the same 1e-4
    im.ConvertTo(TImageFormat::A32R32G32B32F);
    EXPECT_FALSE(im.HasSeeThroughTexel());
    im.SetPixelFP(0, 0, ImageRgba(1, 1, 1, 0.999f));
    EXPECT_TRUE(im.HasSeeThroughTexel());
    im.Clear();
    EXPECT_FALSE(im.HasSeeThroughTexel());
}

TEST(VecImage, EmptyPictureFetchesBlackAndAveragesZero)
{
    TXKTSingleImage empty;
    const TVec4 t = empty.GetTexel(-7, 3);
    EXPECT_EQ(t.x, 0.0f);
    EXPECT_EQ(t.w, 0.0f);
    EXPECT_EQ(empty.GetTexelRGBA(5, 5).w, 0.0f);
    const TVec3 a = empty.AverageColor();
    EXPECT_EQ(a.x, 0.0f);
    EXPECT_FALSE(std::isnan(a.y));
}

TEST(VecImage, GammaAndAverage)
{
    for (auto f : {TImageFormat::A8R8G8B8, TImageFormat::A32R32G32B32F}) {
        TXKTSingleImage im(2, 1, f);
        im.Fill(ImageRgba(0.5f, 0.5f, 0.5f, 1));
        im.ApplyGamma(2.2f);
        const auto c = im.GetPixelFP(0, 0);
        // 8-bit storage holds 0.5 as 128/255 and rounds the result again.
        const bool bytes = f == TImageFormat::A8R8G8B8;
        const float want = bytes ? float(std::pow(128.0 / 255.0, 2.2)) : 0.217638f;
        const float tol = bytes ? 0.5f / 255 : 1e-6f;
        EXPECT_NEAR(c.R, want, tol);
        EXPECT_NEAR(c.B, want, tol);
        EXPECT_FLOAT_EQ(c.A, 1.0f);
    }
    const auto ramp = Ramp4x2(TImageFormat::A32R32G32B32F);
    const TVec3 avg = ramp.AverageColor();
    EXPECT_FLOAT_EQ(avg.x, (0 + 0.25f + 0.5f + 0.75f) / 4);
    EXPECT_FLOAT_EQ(avg.y, 0.25f);
}

TEST(VecImage, AverageOfLargePictureKeepsSmallTexels)
{
    // 4096 x 2048 texels of 1.0 with a single-precision running sum would
    // stop growing at 2^24 and come out near 2.0 instead of 1.0.
    TXKTSingleImage im(4096, 2048, TImageFormat::A32R32G32B32F);
    im.Fill(ImageRgba(1.0f, 0.1f, 0.01f, 1));
    const TVec3 avg = im.AverageColor();
    EXPECT_NEAR(avg.x, 1.0f, 1e-6f);
    EXPECT_NEAR(avg.y, 0.1f, 1e-6f);
    EXPECT_NEAR(avg.z, 0.01f, 1e-6f);
}

TEST(VecImage, SaveAndLoadRoundTripsEveryFormat)
{
    const test_support::TTestFolder dir("cx-vecimage");
    TXKTSingleImage src = Ramp4x2();
    src.SetPixelFP(1, 0, ImageRgba(1, 0, 0, 128 / 255.0f)); // a pure red, half transparent texel
    struct Case
    {
        const char* ext;
        bool keepsAlpha;
        bool exact;
    } cases[] = {
        {"png", true, true},  {"bmp", true, true},  {"tga", true, true},
        {"ppm", false, true}, {"pfm", false, true}, {"hdr", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string path = dir / (std::string("ramp.") + c.ext);
        src.SaveToFile(path);
        const auto back = TXKTSingleImage::CreateFromFile(path, NeverStops);
        ASSERT_EQ(back.Width(), 4);
        ASSERT_EQ(back.Height(), 2);
        const float tol = c.exact ? 0.5f / 255 : 0.08f;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                const auto a = src.GetPixelFP(x, y), b = back.GetPixelFP(x, y);
                EXPECT_NEAR(a.R, b.R, tol) << x << "," << y;
                EXPECT_NEAR(a.G, b.G, tol) << x << "," << y;
                EXPECT_NEAR(a.B, b.B, tol) << x << "," << y;
                EXPECT_NEAR(c.keepsAlpha ? a.A : 1.0f, b.A, 0.5f / 255) << x << "," << y;
            }
        // pure red must come back red, not blue
        EXPECT_GT(back.GetTexel(1, 0).x, 0.9f);
        EXPECT_LT(back.GetTexel(1, 0).z, 0.1f);
    }
}

TEST(VecImage, JpegKeepsChannelOrder)
{
    const test_support::TTestFolder dir("cx-vecimage");
    TXKTSingleImage red(16, 16);
    red.Fill(ImageRgba(1, 0, 0, 1));
    red.JpegQuality = 95;
    red.SaveToFile(dir / "red.jpg");
    const auto back = TXKTSingleImage::CreateFromFile(dir / "red.jpg", NeverStops);
    ASSERT_EQ(back.Width(), 16);
    EXPECT_GT(back.GetTexel(7, 7).x, 0.95f);
    EXPECT_LT(back.GetTexel(7, 7).z, 0.05f);
    EXPECT_EQ(back.GetTexel(7, 7).w, 0.0f);
}

TEST(VecImage, RadianceFilesKeepValuesAboveOne)
{
    const test_support::TTestFolder dir("cx-vecimage");
    TXKTSingleImage hdr(2, 2, TImageFormat::A32R32G32B32F);
    hdr.Fill(ImageRgba(8.0f, 2.0f, 0.5f, 1));
    hdr.SaveToFile(dir / "sky.hdr");
    const auto back = TXKTSingleImage::CreateFromFile(dir / "sky.hdr", NeverStops);
    EXPECT_EQ(back.Format(), TImageFormat::A32R32G32B32F);
    EXPECT_NEAR(back.GetTexelRGBA(1, 1).x, 8.0f, 0.05f);
    EXPECT_NEAR(back.GetTexelRGBA(1, 1).y, 2.0f, 0.02f);
    EXPECT_NEAR(back.GetTexelRGBA(1, 1).z, 0.5f, 0.01f);
}

// A file cut short or stating no pixels, taken as it is, decodes into made-up
// pixels or an empty picture that replaces the old one; it is a load failure
// here, and the picture stays.
TEST(VecImage, BadInputIsALoadFailureAndKeepsThePicture)
{
    const test_support::TTestFolder dir("cx-vecimage");
    const auto good = Ramp4x2().SaveToMemory("png");
    std::vector<std::uint8_t> truncated(good.begin(), good.begin() + long(good.size() / 2));
    std::vector<std::uint8_t> jpeg = Ramp4x2().SaveToMemory("jpg");
    jpeg.resize(jpeg.size() / 2);
    // A BMP header claiming 0 x 0 pixels.
    std::vector<std::uint8_t> zeroBmp = TXKTSingleImage(1, 1).SaveToMemory("bmp");
    for (int i = 18; i < 26; ++i)
        zeroBmp[std::size_t(i)] = 0;
    const std::string pfmZero = "PF\n0 0\n-1.0\n";
    const std::string pfmShort = "PF\n2 2\n-1.0\n1234";
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"empty.png", {}},
        {"truncated.png", truncated},
        {"truncated.jpg", jpeg},
        {"zero.bmp", zeroBmp},
        {"text.png", {'h', 'e', 'l', 'l', 'o'}},
        {"zero.pfm", std::vector<std::uint8_t>(pfmZero.begin(), pfmZero.end())},
        {"short.pfm", std::vector<std::uint8_t>(pfmShort.begin(), pfmShort.end())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir / c.name, c.bytes);
        TXKTSingleImage im = Ramp4x2();
        EXPECT_THROW(im.LoadFromFile(dir / c.name, NeverStops), ImageError);
        EXPECT_EQ(im.Width(), 4);
        EXPECT_EQ(im.CachedWidth, 4);
    }
    TXKTSingleImage im;
    try {
        im.LoadFromFile(dir / "does-not-exist.png", NeverStops);
        FAIL() << "no error";
    } catch (const ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("does-not-exist.png"), std::string::npos);
    }
}

// A picture too large to be taken says how large: a file beyond the bound
// of a picture file (before any of it is read), a header beyond the sides a
// picture may have (read from a file or from memory). Once these said only
// "Image file is too large" and "Image is too large".
TEST(VecImage, APictureTooLargeSaysHowLarge)
{
    const test_support::TTestFolder dir("cx-vecimage");
    const std::string huge = dir / "huge.png";
    {
        std::ofstream(huge, std::ios::binary) << test_support::PngHeaderOnly(4, 4, 16);
        std::filesystem::resize_file(huge, TXKTSingleImage::MaxFileBytes + 1); // a sparse file
    }
    const std::string wide = dir / "wide.png";
    const std::string header = test_support::PngHeaderOnly(70000, 1, 1 << 16);
    std::ofstream(wide, std::ios::binary) << header;
    const auto loaded = [](const std::function<void()>& load) {
        try {
            load();
        } catch (const ImageError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    TXKTSingleImage im;
    EXPECT_EQ(loaded([&] { im.LoadFromFile(huge, NeverStops); }),
              "Image file is too large (1073741825 bytes, more than the 1073741824 a picture file may "
              "have): \"" +
                  huge + "\"");
    EXPECT_EQ(loaded([&] { im.LoadFromFile(wide, NeverStops); }),
              "Image is too large (70000 x 1): \"" + wide + "\"");
    EXPECT_EQ(loaded([&] {
                  im.LoadFromStream(std::span<const std::uint8_t>(
                      reinterpret_cast<const std::uint8_t*>(header.data()), header.size()));
              }),
              "PNG decode failed: Image is too large (70000 x 1)");
}

TEST(VecImage, KnownExtensions)
{
    for (const char* n : {"a.png", "B.JPG", "c.jpeg", "d.bmp", "e.tga", "f.hdr", "g.gif", "i.ppm", "j.pgm",
                          "dir.x/k.PFM", "C:\\T\\Wood.PNG"})
        EXPECT_TRUE(TXKTSingleImage::IsFileFormatSupported(n)) << n;
    for (const char* n : {"a.xyz", "noext", "a.png.txt", "a.tif", "dir.png/file", "png", "/tmp/hdr", "h.psd"})
        EXPECT_FALSE(TXKTSingleImage::IsFileFormatSupported(n)) << n;
    TXKTSingleImage im(1, 1);
    EXPECT_THROW(im.SaveToMemory("xyz"), ImageError);
    // the saver takes a bare extension, with or without its dot, or a file name
    for (const char* f : {"png", ".PNG", "out/x.png"})
        EXPECT_FALSE(im.SaveToMemory(f).empty()) << f;
}

TEST(VecImage, SaveToFileForceDirCreatesFolders)
{
    const test_support::TTestFolder dir("cx-vecimage");
    const std::string path = dir / "a/b/c/out.png";
    Ramp4x2().SaveToFileForceDir(path);
    EXPECT_TRUE(fs::exists(path));
    for (const auto& e : fs::directory_iterator(dir / "a/b/c"))
        EXPECT_EQ(e.path().filename(), "out.png"); // no temporary left behind
}

TEST(VecImage, StreamsCopiesAndConversions)
{
    const auto src = Ramp4x2();
    std::stringstream ss;
    src.SaveToStream(ss, "png");
    TXKTSingleImage back;
    back.LoadFromStream(ss);
    EXPECT_EQ(back.GetPixel32(3, 1), src.GetPixel32(3, 1));

    TXKTSingleImage copy;
    copy.Assign(&src);
    EXPECT_EQ(copy.GetPixel32(2, 1), src.GetPixel32(2, 1));
    copy.Assign(nullptr);
    EXPECT_TRUE(copy.Empty());
    EXPECT_EQ(copy.CachedWidth, 0);

    TXKTSingleImage f = src;
    f.ConvertTo(TImageFormat::A32R32G32B32F);
    EXPECT_EQ(f.BytesPerPixel(), 16);
    EXPECT_FLOAT_EQ(f.GetPixelFP(2, 0).R, src.GetPixelFP(2, 0).R);
    f.ConvertTo(TImageFormat::A8R8G8B8);
    EXPECT_EQ(f.GetPixel32(2, 0), src.GetPixel32(2, 0));

    TXKTSingleImage flipped = src;
    flipped.FlipVertical();
    EXPECT_EQ(flipped.GetPixel32(1, 0), src.GetPixel32(1, 1));
}

TEST(VecImage, ResizeUpdatesSizeWithEveryFilter)
{
    for (auto filter : {TResizeFilter::Nearest, TResizeFilter::Bilinear, TResizeFilter::Bicubic})
        for (auto fmt : {TImageFormat::A8R8G8B8, TImageFormat::A32R32G32B32F}) {
            TXKTSingleImage im(4, 4, fmt);
            im.Fill(ImageRgba(0.5f, 0.25f, 1.0f, 1.0f));
            im.Resize(8, 2, filter);
            EXPECT_EQ(im.CachedWidth, 8);
            EXPECT_EQ(im.CachedHeight, 2);
            // a uniform picture stays uniform
            EXPECT_NEAR(im.GetTexel(5, 1).x, 0.5f, 1.0f / 255);
            EXPECT_NEAR(im.GetTexel(7, 0).z, 1.0f, 1.0f / 255);
        }
}

TEST(VecImage, CopyRectClips)
{
    auto src = Ramp4x2();
    TXKTSingleImage dst(3, 3);
    dst.CopyRect(src, -1, 0, 4, 2, 1, 1); // source column -1 is clipped off
    EXPECT_EQ(dst.GetPixel32(0, 0), 0u);
    EXPECT_EQ(dst.GetPixel32(1, 1), 0u);
    EXPECT_EQ(dst.GetPixel32(2, 1), src.GetPixel32(0, 0));
    EXPECT_EQ(dst.GetPixel32(2, 2), src.GetPixel32(0, 1));
}

// ---- files written by other programs -----------------------------------------

namespace {

void PutBE32(std::vector<std::uint8_t>& v, std::uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(std::uint8_t(x >> s));
}

void PngChunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data)
{
    PutBE32(png, std::uint32_t(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    PutBE32(png, std::uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// A 2 x 2 PNG with 16-bit RGB samples, optionally with a gAMA chunk.
std::vector<std::uint8_t> Png16(std::uint16_t r, std::uint16_t g, std::uint16_t b, bool gamma)
{
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> ihdr;
    PutBE32(ihdr, 2);
    PutBE32(ihdr, 2);
    ihdr.insert(ihdr.end(), {16, 2, 0, 0, 0});
    PngChunk(png, "IHDR", ihdr);
    if (gamma) {
        std::vector<std::uint8_t> gama;
        PutBE32(gama, 100000); // linear
        PngChunk(png, "gAMA", gama);
    }
    std::vector<std::uint8_t> raw;
    for (int y = 0; y < 2; ++y) {
        raw.push_back(0);
        for (int x = 0; x < 2; ++x)
            for (std::uint16_t v : {r, g, b})
                raw.insert(raw.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    }
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<std::uint8_t> z(size);
    compress(z.data(), &size, raw.data(), uLong(raw.size()));
    z.resize(size);
    PngChunk(png, "IDAT", z);
    PngChunk(png, "IEND", {});
    return png;
}

// An 8 x 8 JPEG in the given colour space with every pixel the given
// components (1 for grey, 4 for CMYK as Adobe writes it: inverted inks).
std::vector<std::uint8_t> Jpeg(J_COLOR_SPACE space, std::vector<std::uint8_t> pixel)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = 8;
    c.image_height = 8;
    c.input_components = int(pixel.size());
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    if (space == JCS_CMYK) jpeg_set_colorspace(&c, JCS_CMYK);
    c.write_Adobe_marker = TRUE;
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<std::uint8_t> row;
    for (int x = 0; x < 8; ++x)
        row.insert(row.end(), pixel.begin(), pixel.end());
    while (c.next_scanline < 8) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<std::uint8_t> out(buf, buf + size);
    jpeg_destroy_compress(&c);
    std::free(buf);
    return out;
}

} // namespace

TEST(VecImage, ForeignFilesKeepTheirStoredValues)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t argb;
        int tolerance;
    } cases[] = {
        // 16-bit samples by their high byte, with or without a gamma chunk:
        // no conversion to sRGB
        {"16-bit PNG", Png16(0x8000, 0x4000, 0xFFFF, false), 0xFF8040FF, 0},
        {"16-bit PNG with gAMA", Png16(0x8000, 0x4000, 0xFFFF, true), 0xFF8040FF, 0},
        {"grey JPEG", Jpeg(JCS_GRAYSCALE, {100}), 0xFF646464, 2},
        // Adobe CMYK: ink values inverted; cyan 0, magenta 255, yellow 255, black 0 is red
        {"CMYK JPEG", Jpeg(JCS_CMYK, {255, 0, 0, 255}), 0xFFFF0000, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TXKTSingleImage im;
        ASSERT_NO_THROW(im.LoadFromStream(std::span<const std::uint8_t>(c.bytes)));
        const std::uint32_t got = im.GetPixel32(1, 1);
        for (int s = 0; s < 32; s += 8)
            EXPECT_NEAR(int((got >> s) & 0xFF), int((c.argb >> s) & 0xFF), c.tolerance) << std::hex << got;
    }
}

// Only the picture kinds the open dialogs offer are decoded. A Photoshop
// file once reached a decoder that turns the negative colours of its matte
// removal into bytes (undefined; the sanitizer build stops there): such a
// file is now refused like any unknown kind.
TEST(VecImage, PhotoshopFilesAreRefused)
{
    // 1 x 1, 4 channels of 8 bits, RGB, raw: black at half alpha.
    std::vector<std::uint8_t> psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 4,  0,
                                     0,   0,   1,   0,   0, 0, 1, 0, 8, 0, 3, 0, 0, 0,  0,
                                     0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 128};
    TXKTSingleImage im = Ramp4x2();
    try {
        im.LoadFromStream(std::span<const std::uint8_t>(psd));
        FAIL() << "decoded";
    } catch (const ImageError& e) {
        EXPECT_STREQ(e.what(), "Unsupported image format");
    }
    EXPECT_EQ(im.Width(), 4);
    EXPECT_FALSE(TXKTSingleImage::IsFileFormatSupported("layers.psd"));
}

namespace {

// A raw picture of 16000 x 16000 as a sparse file of its whole size: the
// header and nothing but zeros after it.
std::string SparseRawPicture(const fs::path& file, const std::string& header, uint64_t pixelBytes)
{
    std::ofstream(file, std::ios::binary) << header;
    fs::resize_file(file, header.size() + pixelBytes);
    return file.string();
}

std::string Le16(int v)
{
    return std::string{char(v & 0xFF), char(v >> 8)};
}

std::string Le32(int v)
{
    return Le16(v & 0xFFFF) + Le16(v >> 16);
}

} // namespace

// A raw picture (TGA, BMP, binary PPM, one-channel PFM) too large for the
// address space the process may use is refused by its header, before its
// pixels are read: the message says the size and the memory, and names the
// file. Once each was read whole first (0.76 to 1.0 GB, 18 to 26 s) and then
// refused, or failed to be read at all.
TEST(VecImage, RawPicturesTooLargeAreRefusedByTheirHeaderBeforeTheyAreRead)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own address space takes no limit";
#endif
    const test_support::TTestFolder dir;
    const int n = 16000;
    const uint64_t pixels = uint64_t(n) * uint64_t(n);
    std::string bmp = "BM" + Le32(0) + Le32(0) + Le32(54) + Le32(40) + Le32(n) + Le32(n) + Le16(1) +
                      Le16(24) + Le32(0) + Le32(0) + Le32(0) + Le32(0) + Le32(0) + Le32(0);
    const std::string tga =
        std::string{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0} + Le16(n) + Le16(n) + std::string{24, 0};
    const struct
    {
        const char* what;
        std::string header;
        uint64_t bytes;
    } cases[] = {
        {"big.tga", tga, pixels * 3},
        {"big.bmp", bmp, pixels * 3},
        {"big.ppm", "P6\n16000 16000\n255\n", pixels * 3},
        {"big.pfm", "Pf\n16000 16000\n-1.0\n", pixels * 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = SparseRawPicture(dir / c.what, c.header, c.bytes);
        // in a child whose address space leaves 300 MB free: the file itself does not fit
        const std::string message = test_child::ForkedText([&] {
            long pages = 0;
            std::ifstream("/proc/self/statm") >> pages;
            const rlim_t room = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(300) << 20);
            const rlimit limit{room, room};
            ::setrlimit(RLIMIT_AS, &limit);
            try {
                TPassControl control;
                TXKTSingleImage::CreateFromFile(file, control);
            } catch (const std::exception& e) {
                return std::string(e.what());
            } catch (...) {
                return std::string("an error of no text");
            }
            return std::string("no error");
        });
        EXPECT_EQ(
            message.rfind(
                "Image is too large for the memory this machine can give (16000 x 16000 takes about ", 0),
            0u)
            << message;
        EXPECT_NE(message.find("that is free): \"" + file + "\""), std::string::npos) << message;
    }
}

// A picture that does not fit is told with two figures that read apart:
// once "takes about 1.9 GB, 1.9 GB is free" read as if it would fit.
TEST(VecImage, TheMemoryRefusalSaysHowMuchMoreThanIsFree)
{
    const struct
    {
        int64_t free;
        const char* text;
    } cases[] = {
        {int64_t(512) << 20, "(16000 x 16000 takes about 1.9 GB, more than the 512.0 MB that is free)"},
        {int64_t(1900) << 20, "(16000 x 16000 takes about 1,953 MB, more than the 1,900 MB that is free)"},
    };
    for (const auto& c : cases) {
        SetAvailableMemoryProvider([&] { return c.free; });
        const std::string why = imagecodec::MemoryRefusal(16000, 16000, 8);
        SetAvailableMemoryProvider(nullptr);
        EXPECT_NE(why.find(c.text), std::string::npos) << why;
    }
}
