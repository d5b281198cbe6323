// The developed picture against its formula, and the background picture
// against its texels. A small view sees the background picture where its
// rays miss, a translucent sheet that hides part of it, and an opaque floor,
// so that its pixels span every alpha from transparent to opaque. Each
// render's film sums are developed here, by the development's formula
// worked out in this file, and compared with the display picture the pixel
// loop developed, byte for byte, over a table of development settings; and
// the pixels that see only the background show its texels, taken linear,
// with full coverage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "codecs/VecImage.h"
#include "control/HeadlessRender.h"
#include "render/RenderSession.h"
#include "tests/render/TinyScene.h"

namespace cx::testing {
namespace {

constexpr int32_t kPictureWidth = 16, kPictureHeight = 12;

// The development settings a test sets.
struct TDevelopment
{
    const char* name;
    float gamma, intensityMult, saturation, brightness, contrast, exposure;
    bool performanceMode;
};

int32_t NearestToEven(double v)
{
    return static_cast<int32_t>(std::nearbyint(v));
}
int32_t ClampToByte(int32_t c)
{
    return c < 0 ? 0 : (c > 255 ? 255 : c);
}
int32_t FlooredQuotient(int64_t a, int64_t b)
{
    return static_cast<int32_t>(a >= 0 ? a / b : -((-a + b - 1) / b));
}

// A pixel developed from its sum and sample count: the average, the gamma
// step, the intensity, the byte, then saturation, brightness, contrast and
// exposure in integer steps (none in the preview mode), and the alpha byte
// from the coverage; 32 bits, alpha in the top byte, blue in the lowest.
uint32_t Developed(const TVec4& sum, int32_t count, const TDevelopment& d)
{
    if (count <= 0) return 0xFF000000u;
    const float inv = static_cast<float>(1.0 / static_cast<double>(count));
    const float a[4] = {sum.x * inv, sum.y * inv, sum.z * inv, sum.w * inv};
    const float g = 1.0f / d.gamma;
    int32_t c[3];
    for (int i = 0; i < 3; ++i) {
        float v = a[i];
        if (v != 0.0f)
            v = static_cast<float>(std::exp(static_cast<double>(g) * std::log(static_cast<double>(v))));
        if (!d.performanceMode) v *= d.intensityMult;
        c[i] = ClampToByte(NearestToEven(static_cast<double>(v * 255.0f)));
    }
    if (!d.performanceMode) {
        const int32_t s = NearestToEven(static_cast<double>(d.saturation * 256.0f + 256.0f));
        const int32_t grey = (c[0] + c[1] + c[2]) / 3;
        const int32_t base = grey - FlooredQuotient(static_cast<int64_t>(grey + 1) * s, 256);
        for (int32_t& v : c)
            v = ClampToByte(base + FlooredQuotient(static_cast<int64_t>(v + 1) * s, 256));
        const int32_t b = static_cast<int32_t>(d.brightness * 256.0f + 256.0f);
        for (int32_t& v : c)
            v = ClampToByte((256 - b + v * b) / 256);
        float k = static_cast<float>(
            std::cos(static_cast<double>(std::min(d.contrast * 100.0f, 99.0f)) * 3.141592653589793 / 200.0));
        if (d.contrast > 0) k = 1.0f / k;
        for (int32_t& v : c)
            v = ClampToByte(NearestToEven(static_cast<double>(static_cast<float>(v - 170) * k)) + 170);
        const float e = d.exposure >= 0 ? d.exposure * 512.0f : d.exposure * 255.0f;
        for (int32_t& v : c) {
            const float x = (static_cast<float>(v) / -128.0f) * (e / 128.0f);
            const int32_t z = NearestToEven(256.0 * (1.0 - std::exp(static_cast<double>(x))));
            v = e >= 0 ? v + FlooredQuotient(static_cast<int64_t>(z) * (255 - v), 256)
                       : v - FlooredQuotient(static_cast<int64_t>(-z) * (255 - v), 256);
            v = ClampToByte(v);
        }
    }
    float t = a[3] * 255.0f;
    if (!(t > 0.0f)) t = 0.0f;
    if (t > 255.0f) t = 255.0f;
    const uint32_t alpha = 255u - static_cast<uint32_t>(static_cast<int32_t>(t));
    return (alpha << 24) | (static_cast<uint32_t>(c[0]) << 16) | (static_cast<uint32_t>(c[1]) << 8) |
           static_cast<uint32_t>(c[2]);
}

class DevelopedPicture : public TinyScene
{
  protected:
    void SetUp() override
    {
        TinyScene::SetUp();
        // the background picture, one texel per pixel of the view, each its own colour
        auto picture =
            std::make_unique<TXKTSingleImage>(kPictureWidth, kPictureHeight, TImageFormat::A8R8G8B8);
        for (int32_t y = 0; y < kPictureHeight; ++y)
            for (int32_t x = 0; x < kPictureWidth; ++x)
                picture->SetPixel32(x, y,
                                    0xFF000000u | (static_cast<uint32_t>(16 + 14 * x) << 16) |
                                        (static_cast<uint32_t>(20 + 19 * y) << 8) |
                                        static_cast<uint32_t>(200 - 7 * x - 5 * y));
        // (each render fits the shown picture to the view from its source; the
        // same size stretched is the source)
        doc.WatermarkSource = std::move(picture);
        doc.Settings.WatermarkProp = 0;
        doc.WatermarkImage = std::make_unique<TXKTSingleImage>();
        doc.Settings.ShowWatermark = true;
        // a floor low in the view and a translucent sheet before part of it
        Square(-40, 30, AddMaterial("floor", Vec3(0.8f, 0.5f, 0.3f)));
        TMaterial* sheet = AddMaterial("sheet", Vec3(0.4f, 0.7f, 0.9f));
        sheet->Transparency = 0.6f;
        sheet->Glossiness = 0.5f;
        const TVec3 a = Vec3(6, -6, -30), b = Vec3(18, -6, -30), c = Vec3(18, 6, -30), d = Vec3(6, 6, -30);
        AddTriangle(a, b, c, sheet, 0, sheet);
        AddTriangle(a, c, d, sheet, 0, sheet);
        Build();
        doc.Settings.IlluminationFlags = IllumSun | IllumSky;
        doc.Settings.DirectIllumination = true;
        doc.Settings.MaxPathDepth = 2;
        doc.Camera.FOV = 60.0f;
        ApplyFieldOfView(doc.Camera);
        SetCamera(doc, Vec3(0, 0, 0), Vec3(0, 0, 0));
    }
    void TearDown() override
    {
        doc.WatermarkImage.reset();
        doc.WatermarkSource.reset();
    }
};

// Every pixel of the display picture is its film sum developed, for start
// values, for every step moved, either way, and for the preview mode.
TEST_F(DevelopedPicture, EveryPixelIsItsSumDeveloped)
{
    const TDevelopment table[] = {
        {"start values", 2.2f, 1.0f, 0, 0, 0, 0, false},
        {"every step up", 1.8f, 1.3f, 0.4f, 0.2f, 0.3f, 0.5f, false},
        {"every step down", 2.6f, 0.8f, -0.5f, -0.1f, -0.4f, -0.6f, false},
        {"exposure alone", 2.2f, 1.0f, 0, 0, 0, 0.25f, false},
        {"preview", 2.0f, 1.7f, 0.5f, 0.5f, 0.5f, 0.5f, true},
    };
    int32_t seen[3] = {}; // pixels transparent, partly covered, opaque
    for (const TDevelopment& d : table) {
        doc.Settings.Gamma = d.gamma;
        doc.Settings.IntensityMult = d.intensityMult;
        doc.Settings.Saturation = d.saturation;
        doc.Settings.Brightness = d.brightness;
        doc.Settings.Contrast = d.contrast;
        doc.Settings.Exposure = d.exposure;
        for (const bool grainFree : {false, true}) {
            doc.Settings.PerformanceMode = d.performanceMode;
            doc.Settings.FasterShadows = grainFree;
            const THeadlessRenderResult r =
                RenderPassesHeadless(doc, session, scene, kPictureWidth, kPictureHeight, 3, 1, 221);
            ASSERT_EQ(r.dropped, 0u);
            const TFilm& film = session.Film;
            ASSERT_EQ(film.DisplayImage.Width(), kPictureWidth);
            int32_t wrong = 0;
            std::string first;
            for (int32_t y = 0; y < kPictureHeight; ++y)
                for (int32_t x = 0; x < kPictureWidth; ++x) {
                    const size_t p = static_cast<size_t>(y) * kPictureWidth + x;
                    const uint32_t expected = Developed(film.AccumBuffer[p], film.SampleCounts[p], d);
                    const uint32_t got = film.DisplayImage.GetPixel32(x, y);
                    const uint32_t alpha = expected >> 24;
                    ++seen[alpha == 0 ? 0 : (alpha == 255 ? 2 : 1)];
                    if (got != expected && wrong++ == 0) {
                        char text[96];
                        std::snprintf(text, sizeof text, "pixel %d, %d: %08X, developed here %08X", x, y, got,
                                      expected);
                        first = text;
                    }
                }
            EXPECT_EQ(wrong, 0) << d.name << (grainFree ? ", grain-free" : ", path tracer") << ": " << first;
        }
    }
    // the view holds every kind of coverage
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
}

// Where the camera's rays miss the scene they show the background picture's
// texel of their pixel, taken linear, fully covered by nothing: both
// integrators, every such pixel, from the film's sums.
TEST_F(DevelopedPicture, MissedRaysShowTheBackgroundPicturesTexels)
{
    for (const bool grainFree : {false, true}) {
        doc.Settings.FasterShadows = grainFree;
        const THeadlessRenderResult r =
            RenderPassesHeadless(doc, session, scene, kPictureWidth, kPictureHeight, 4, 1, 231);
        ASSERT_EQ(r.dropped, 0u);
        const TFilm& film = session.Film;
        const TXKTSingleImage& background = *doc.WatermarkImage;
        ASSERT_EQ(background.Width(), kPictureWidth);
        ASSERT_EQ(background.Height(), kPictureHeight);
        int32_t shown = 0;
        for (int32_t y = 0; y < kPictureHeight; ++y)
            for (int32_t x = 0; x < kPictureWidth; ++x) {
                const size_t p = static_cast<size_t>(y) * kPictureWidth + x;
                const TVec4 mean = film.AccumBuffer[p] / static_cast<float>(film.SampleCounts[p]);
                // pixels whose every sample saw only the background
                if (!(mean.w > 0.9999f)) continue;
                ++shown;
                const TVec4 t = background.GetTexel(x, y);
                const TVec4 source = doc.WatermarkSource->GetTexel(x, y);
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(t[k], source[k], 1e-6f) << "the fitted picture is not its source";
                const float expected[4] = {static_cast<float>(std::pow(static_cast<double>(t.x), 2.2)),
                                           static_cast<float>(std::pow(static_cast<double>(t.y), 2.2)),
                                           static_cast<float>(std::pow(static_cast<double>(t.z), 2.2)), 1.0f};
                for (int k = 0; k < 4; ++k)
                    EXPECT_NEAR(mean[k], expected[k], 1e-4f * expected[k] + 1e-6f)
                        << (grainFree ? "grain-free" : "path tracer") << ", pixel " << x << ", " << y
                        << ", lane " << k;
            }
        // most of the view is background
        EXPECT_GT(shown, kPictureWidth * kPictureHeight / 2) << (grainFree ? "grain-free" : "path tracer");
    }
}

} // namespace
} // namespace cx::testing
