// The draw threads' pixel loop.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "render/GrainFree.h"
#include "render/Renderer.h"
#include "render/TraceMath.h"
#include "scene/Global.h"
#include "scene/RunState.h"
#include "scene/ThreadContext.h"

namespace cx {

namespace {

// max(v, 0) without a branch: a lane of a sample can fall below 0 as often
// as not. -0 and NaN stay as they are, as with a comparison and a store.
inline float NonNegative(float v) { return v < 0.0f ? 0.0f : v; }

inline bool InRegion(int32_t x, int32_t y, int32_t left, int32_t right, int32_t top, int32_t bottom) {
  return left <= x && x <= right && top <= y && y <= bottom;
}

}  // namespace

TSampleFunction PixelSampleFunction = &PathRadiance;
TGrainFreeFunction GrainFreeIntegrator = &GrainFreeRadiance;

TDevelopParams CurrentDevelopParams() {
  TDevelopParams p;
  p.invGamma = 1.0f / Gamma;
  p.intensityMult = IntensityMult;
  p.performanceMode = PerformanceMode;
  p.saturation = RoundToInt(static_cast<double>(Saturation * 256.0f + 256.0f));
  p.brightness = TruncToInt(static_cast<double>(Brightness * 256.0f + 256.0f));
  float k = static_cast<float>(
      std::cos(static_cast<double>(std::min(Contrast * 100.0f, 99.0f)) * std::numbers::pi / 200.0));
  if (Contrast > 0.0f) k = 1.0f / k;
  p.contrast = k;
  p.exposure = Exposure >= 0.0f ? Exposure * 512.0f : Exposure * 255.0f;
  return p;
}

void RenderPixels(void* /*drawThread*/, int32_t threadIndex, int32_t /*start*/, int32_t /*count*/,
                  bool developOnly) {
  if (RowBuffer.empty()) return;
  const int32_t w = static_cast<int32_t>(RowBuffer[0].size());
  if (w <= 0) return;
  if (threadIndex < 0 || threadIndex >= static_cast<int32_t>(ThreadContexts.size())) return;
  TThreadContext& ctx = ThreadContexts[threadIndex];
  if (!ctx.Random) return;  // contexts are made with their generators

  TPixelDeveloper develop(CurrentDevelopParams());
  const TSampleFunction sample = PixelSampleFunction ? PixelSampleFunction : &PathRadiance;
  const int32_t pixels = static_cast<int32_t>(std::min(AccumBuffer.size(), SampleCounts.size()));
  const int32_t orderSize = static_cast<int32_t>(PixelOrder.size());
  const int32_t imageW = DisplayImage.Width();
  const int32_t imageH = DisplayImage.Height();
  uint32_t* image = (!DisplayImage.Empty() && DisplayImage.Format() == TImageFormat::A8R8G8B8)
                        ? reinterpret_cast<uint32_t*>(DisplayImage.Bits())
                        : nullptr;
  const bool region = RenderSelection;
  // With the picture as wide as the buffers a pixel's place in it is its
  // index, and no division is needed (the camera ray does its own).
  const bool sameWidth = image && imageW == w && imageH >= 0;
  const int64_t imagePixels = static_cast<int64_t>(imageW) * std::max(imageH, 0);
  const int32_t recL = RecLeft, recR = RecRight, recT = RecTop, recB = RecBottom;
  const uint64_t raysBefore = trace::ThreadRayCount();

  // Positions are taken a few at a time: one shared decrement per pixel
  // kept every thread waiting on the countdown's cache line, and in the
  // headless runs of neighbouring pixels two threads would write into the
  // same lines of the sums, the counts and the picture.
  //
  // A re-development traces nothing and touches every pixel once: it takes
  // the positions as pixels in the buffers' own order and in larger blocks,
  // so that its reads and writes stream instead of jumping across them.
  constexpr int32_t kDevelopChunk = 1024;
  const int32_t chunk = developOnly ? kDevelopChunk : kPixelChunk;
  int32_t next = -1, left = 0;
  for (;;) {
    if (left == 0) {
      const int32_t top = TakePixelPositions(PixelCountdown, chunk);
      if (top < 0) break;
      next = top;
      left = std::min(chunk, top + 1);
    }
    const int32_t k = next--;
    --left;
    if (AbortRequested.load(std::memory_order_relaxed) || InterruptPass.load(std::memory_order_relaxed) ||
        PauseRequested.load(std::memory_order_relaxed))
      break;
    if (developOnly && RedevelopRequests.load(std::memory_order_relaxed) > 0) break;
    if (k >= orderSize) continue;
    const int32_t p = developOnly ? k : PixelOrder[k];
    if (p < 0 || p >= pixels) continue;

    ctx.PixelIndex = p;
    ctx.PrimaryRay = true;
    ctx.CoatDepth = 0;
    ctx.RefractDepth = 0;
    ctx.MirrorDepth = 0;
    ctx.BounceLevel = 0;
    ctx.MediumIOR = trace::kAirIndex;
    ctx.Alpha = 1.0f;
    ctx.ChainDistance = 0.0f;

    uint32_t px;
    if (!developOnly) {
      // The sums and counts are far larger than the caches and taken in a
      // scattered order: fetch the pixel's lines while its path is traced.
      __builtin_prefetch(&AccumBuffer[p], 1);
      __builtin_prefetch(&SampleCounts[p], 1);
      TVec4 s = trace::Zero4();
      if (!region || InRegion(p % w, p / w, recL, recR, recT, recB)) s = sample(ctx, true);
      // A sample cut short by a stop or a pause is not a full sample: leave
      // the pixel as it was, like a position that was never taken.
      if (AbortRequested.load(std::memory_order_relaxed) || InterruptPass.load(std::memory_order_relaxed) ||
          PauseRequested.load(std::memory_order_relaxed))
        break;
      // The new sum is developed from registers: a read of the sum just
      // stored lane by lane would wait for the stores.
      TVec4 sum = AccumBuffer[p];
      int32_t count = SampleCounts[p];
      if (!trace::Finite4(s)) {
        DroppedSamples.fetch_add(1, std::memory_order_relaxed);
      } else {
        s = trace::V4(NonNegative(s.x), NonNegative(s.y), NonNegative(s.z), NonNegative(s.w));
        if (count <= 0) {
          sum = s;
        } else {
          sum.x += s.x;
          sum.y += s.y;
          sum.z += s.z;
          sum.w += s.w;
        }
        count += 1;
        AccumBuffer[p] = sum;
        SampleCounts[p] = count;
      }
      px = develop(sum, count);
    } else {
      px = develop(AccumBuffer[p], SampleCounts[p]);
    }

    // one 32-bit store, so a reader of the display image never sees half a pixel
    if (sameWidth) {
      if (p < imagePixels) std::atomic_ref<uint32_t>(image[p]).store(px, std::memory_order_relaxed);
      continue;
    }
    const int32_t x = p % w;
    const int32_t y = p / w;
    if (image && x < imageW && y < imageH) {
      std::atomic_ref<uint32_t>(image[static_cast<size_t>(y) * imageW + x]).store(px, std::memory_order_relaxed);
    } else if (x < imageW && y < imageH) {
      DisplayImage.SetPixel32(x, y, px);
    }
  }
  TracedRays.fetch_add(trace::ThreadRayCount() - raysBefore, std::memory_order_relaxed);
}

void RendererInit() {
  DroppedSamples = 0;
  TracedRays = 0;
  PixelSampleFunction = &PathRadiance;
}

void RendererFinal() {
  ThreadContexts.clear();
  PixelOrder.clear();
  RowBuffer.clear();
  AccumBuffer.clear();
  SampleCounts.clear();
}

}  // namespace cx
