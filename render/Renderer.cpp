// Render buffers and the development of one pixel.
#include "render/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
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

// The first development step of one channel: power 1/gamma, the intensity
// factor, then the byte.
inline int32_t DevelopChannel(float v, float invGamma, float mult, bool performanceMode) {
  if (v != 0.0f) v = static_cast<float>(std::exp(static_cast<double>(invGamma) * std::log(static_cast<double>(v))));
  if (!performanceMode) v *= mult;
  return Clamp255(Nearest(static_cast<double>(v * 255.0f)));
}

// That step never falls as its input grows (for a positive gamma and
// factor), so it is the number of byte thresholds an input reaches: every
// pixel of every pass is developed, and eight comparisons are cheaper than
// a logarithm and an exponential. Each thread keeps the thresholds of the
// last settings; they are found with the step itself, so the bytes are the
// same.
constexpr uint32_t kDevelopLowBits = 0x32800000u;  // 2^-26
constexpr uint32_t kDevelopHighBits = 0x42800000u;  // 2^6
constexpr int kDevelopSliceShift = 16;              // 128 slices an octave
constexpr uint32_t kDevelopSlices = (kDevelopHighBits - kDevelopLowBits) >> kDevelopSliceShift;

struct TDevelopTable {
  float invGamma = 0, mult = 0;
  bool performanceMode = false;
  bool valid = false;
  float threshold[256];  // [k]: the least non-negative input whose byte is k or more (k >= 1)
  // The byte at the start of each of 128 slices of every octave from 2^-26
  // to 2^6: an input starts there and steps over the few thresholds left.
  uint8_t start[kDevelopSlices];
};

inline float FloatOfBits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

inline int32_t DevelopBySearch(const TDevelopTable& t, float v) {
  int32_t c = 0;
  // without branches: the comparisons' outcomes are as good as random
  for (int32_t step = 128; step > 0; step >>= 1)
    c += step & -static_cast<int32_t>(t.threshold[c + step] <= v);
  return c;
}

// v non-negative and finite
inline int32_t DevelopByTable(const TDevelopTable& t, float v) {
  if (v < t.threshold[1]) return 0;  // black, the most common value
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  if (bits < kDevelopLowBits || bits >= kDevelopHighBits) return DevelopBySearch(t, v);
  int32_t c = t.start[(bits - kDevelopLowBits) >> kDevelopSliceShift];
  while (c < 255 && t.threshold[c + 1] <= v) ++c;
  return c;
}

const TDevelopTable* DevelopTableFor(const TDevelopParams& p) {
  const float mult = p.performanceMode ? 1.0f : p.intensityMult;
  if (!(p.invGamma > 0.0f) || !(p.invGamma < 1e30f) || !(mult > 0.0f) || !(mult < 1e30f)) return nullptr;
  thread_local TDevelopTable t;
  if (t.valid && t.invGamma == p.invGamma && t.mult == p.intensityMult && t.performanceMode == p.performanceMode)
    return &t;
  // bit patterns of the non-negative finite floats order like their values
  constexpr uint32_t kTop = 0x7F800000u;  // +infinity
  for (int k = 1; k < 256; ++k) {
    uint32_t lo = 0, hi = kTop;
    if (k > 1) std::memcpy(&lo, &t.threshold[k - 1], sizeof lo);
    // least bits in [lo, hi] reaching k; hi (infinity) stands for "never"
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (DevelopChannel(FloatOfBits(mid), p.invGamma, p.intensityMult, p.performanceMode) >= k)
        hi = mid;
      else
        lo = mid + 1;
    }
    t.threshold[k] = FloatOfBits(lo);
  }
  t.threshold[0] = 0.0f;
  for (uint32_t i = 0; i < kDevelopSlices; ++i)
    t.start[i] = static_cast<uint8_t>(DevelopBySearch(t, FloatOfBits(kDevelopLowBits + (i << kDevelopSliceShift))));
  t.invGamma = p.invGamma;
  t.mult = p.intensityMult;
  t.performanceMode = p.performanceMode;
  t.valid = true;
  return &t;
}

}  // namespace

uint32_t DevelopPixel(const TDevelopParams& p, const TVec4& sum, int32_t count) {
  if (count <= 0) return 0xFF000000u;
  const float inv = static_cast<float>(1.0 / static_cast<double>(count));
  float a[4] = {sum.x * inv, sum.y * inv, sum.z * inv, sum.w * inv};
  int32_t c[3];
  const TDevelopTable* table = DevelopTableFor(p);
  for (int i = 0; i < 3; ++i) {
    const float v = a[i];
    // negative, infinite and NaN inputs take the step itself
    if (table && v >= 0.0f && v < std::numeric_limits<float>::infinity())
      c[i] = DevelopByTable(*table, v);
    else
      c[i] = DevelopChannel(v, p.invGamma, p.intensityMult, p.performanceMode);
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
