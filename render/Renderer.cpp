// Render buffers and the development of one pixel.
#include "render/Renderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>


namespace cx {

std::vector<TVec4> AccumBuffer;
std::vector<std::vector<TVec4>> RowBuffer;
TXKTSingleImage DisplayImage;
std::shared_mutex RenderBufferLock;
std::atomic<uint64_t> DroppedSamples{0};
std::atomic<uint64_t> TracedRays{0};

namespace {

// Nearest integer, halves to even; NaN gives 0 (guarded conversion).
inline int32_t Nearest(double v) { return RoundToInt(v); }

inline int32_t Clamp255(int32_t c) { return c < 0 ? 0 : (c > 255 ? 255 : c); }

// Floor of a / 256 for any sign of a.
inline int32_t FloorDiv256(int64_t a) {
  return static_cast<int32_t>(a >= 0 ? a / 256 : -((-a + 255) / 256));
}

}  // namespace

uint32_t DevelopPixel(const TDevelopParams& p, const TVec4& sum, int32_t count) {
  if (count <= 0) return 0xFF000000u;
  const float inv = static_cast<float>(1.0 / static_cast<double>(count));
  float a[4] = {sum.x * inv, sum.y * inv, sum.z * inv, sum.w * inv};
  int32_t c[3];
  for (int i = 0; i < 3; ++i) {
    float v = a[i];
    if (v != 0.0f)
      v = static_cast<float>(std::exp(static_cast<double>(p.invGamma) * std::log(static_cast<double>(v))));
    if (!p.performanceMode) v *= p.intensityMult;
    c[i] = Clamp255(Nearest(static_cast<double>(v * 255.0f)));
  }
  if (!p.performanceMode) {
    // saturation around the grey of the three channels
    // (each step at its neutral value leaves every channel as it is, so it is
    // skipped: the development runs for every pixel of every pass)
    const int64_t s = p.saturation;
    if (s != 256) {
      const int32_t grey = (c[0] + c[1] + c[2]) / 3;
      const int32_t base = grey - FloorDiv256((grey + 1) * s);
      for (int i = 0; i < 3; ++i) c[i] = Clamp255(base + FloorDiv256((c[i] + 1) * s));
    }
    // brightness
    const int32_t b = p.brightness;
    if (b != 256)
      for (int i = 0; i < 3; ++i) c[i] = Clamp255((256 - b + c[i] * b) / 256);
    // contrast about 170
    if (p.contrast != 1.0f)
      for (int i = 0; i < 3; ++i)
        c[i] = Clamp255(Nearest(static_cast<double>(static_cast<float>(c[i] - 170) * p.contrast)) + 170);
    // exposure: keeps 0 and 255 fixed
    const float e = p.exposure;
    for (int i = 0; i < 3 && e != 0.0f; ++i) {
      const float x = (static_cast<float>(c[i]) / -128.0f) * (e / 128.0f);
      const int32_t z = Nearest(256.0 * (1.0 - std::exp(static_cast<double>(x))));
      if (e >= 0.0f)
        c[i] = c[i] + FloorDiv256(static_cast<int64_t>(z) * (255 - c[i]));
      else
        c[i] = c[i] - FloorDiv256(static_cast<int64_t>(-z) * (255 - c[i]));
      c[i] = Clamp255(c[i]);
    }
  }
  float t = a[3] * 255.0f;
  if (!(t > 0.0f)) t = 0.0f;
  if (t > 255.0f) t = 255.0f;
  const uint32_t alpha = static_cast<uint32_t>(255 - static_cast<int32_t>(t));
  return (alpha << 24) | (static_cast<uint32_t>(c[0]) << 16) | (static_cast<uint32_t>(c[1]) << 8) |
         static_cast<uint32_t>(c[2]);
}

}  // namespace cx
