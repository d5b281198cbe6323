// The pixel loop of the draw threads, the development of each pixel into the
// display image, and the path tracer that gives one sample per pixel.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <utility>

#include <vector>

#include "codecs/VecImage.h"
#include "maths/XKTVectors.h"

namespace cx {

struct TThreadContext;
struct TPassInputs;
struct TPassControl;
struct TFilm;
class TMaterial;

// The render buffers (AccumBuffer, RowBuffer, DisplayImage, SampleCounts,
// PixelOrder, PixelCountdown) are a render session's film
// (render/RenderSession.h).

// ---------------------------------------------------------------------------
// Pixel countdown: the one convention shared by the pass start and the draw
// threads.
//
//   The pass start stores  PixelCountdown := PixelCountdownStart(W * H)  (= W * H).
//   Every draw thread takes k := TakePixelPosition(PixelCountdown), which is
//   the value AFTER an atomic decrement, and stops when k < 0.
//
// So positions W*H - 1 down to 0 are each taken exactly once per pass, by
// whichever thread gets there first, and during a pass PixelCountdown counts
// the positions not yet handed out (0 or below once all are taken), which is
// what the progress text reads: done = N - max(PixelCountdown, 0).
// Never store W * H - 1 at the pass start: that would skip one pixel a pass.
// ---------------------------------------------------------------------------
inline int32_t PixelCountdownStart(int32_t pixelCount)
{
    return pixelCount;
}

inline int32_t TakePixelPosition(std::atomic<int32_t>& countdown)
{
    return countdown.fetch_sub(1, std::memory_order_relaxed) - 1;
}

// The draw threads take positions in blocks: k := TakePixelPositions(c, n)
// hands out positions k, k - 1, ..., max(k - n + 1, 0) (the same decrement
// as n single takes), and k < 0 means none are left.
inline constexpr int32_t kPixelChunk = 16;
inline int32_t TakePixelPositions(std::atomic<int32_t>& countdown, int32_t n)
{
    return countdown.fetch_sub(n, std::memory_order_relaxed) - 1;
}

// The order of a pass's positions with several draw threads: runs of
// kPixelChunk neighbouring pixels (in reading order) in random order, by
// random swaps over the whole table of runs (for every run in turn, a swap
// with a run drawn from all of them). Run r of the order lies at the
// positions a draw thread takes as its r-th block from the top, so a thread
// samples neighbouring pixels one after the other, which keeps what the
// caches hold of the scene useful, while a pass still spreads over the whole
// picture. A last run shorter than kPixelChunk stays the last.
template <class Random> void ShufflePixelRuns(std::vector<int32_t>& order, int32_t pixels, Random& random)
{
    order.resize(static_cast<size_t>(std::max(pixels, 0)));
    if (pixels <= 0) return;
    const int32_t runs = (pixels + kPixelChunk - 1) / kPixelChunk;
    const int32_t whole = pixels / kPixelChunk; // runs of full length
    std::vector<int32_t> runOrder(static_cast<size_t>(runs));
    for (int32_t r = 0; r < runs; ++r)
        runOrder[static_cast<size_t>(r)] = r;
    if (whole > 1) {
        std::uniform_int_distribution<int32_t> pick(0, whole - 1);
        for (int32_t i = 0; i < whole; ++i)
            std::swap(runOrder[static_cast<size_t>(i)], runOrder[static_cast<size_t>(pick(random))]);
    }
    // position k belongs to block c = (pixels - 1 - k) / kPixelChunk, taken
    // from the top; within it the run's pixels go left to right
    for (int32_t k = 0; k < pixels; ++k) {
        const int32_t c = (pixels - 1 - k) / kPixelChunk;
        const int32_t inBlock = (pixels - 1 - k) % kPixelChunk;
        order[static_cast<size_t>(k)] = runOrder[static_cast<size_t>(c)] * kPixelChunk + inBlock;
    }
}

// Body of a draw thread (TDrawScene.Execute) in the pass whose value is `in`
// (render/PassInputs.h: the pass start takes it, and every draw thread of the
// pass reads it and nothing else of the settings), writing into `film` until
// the countdown has no pixel left or `control` stops the pass; `thread` is
// the draw thread's render context. The pixels come from the film's shared
// countdown, the samples from the value's integrator. A tracing pass develops
// its pixels into the film's DisplayImage when all its samples are in (the
// draw threads of the pass share that work), not after each sample; the
// picture is the same. A develop-only pass develops with the values of its
// own start. All draw threads of a pass must have returned before the next
// pass starts.
void RenderPixels(const TPassInputs& in, TFilm& film, const TPassControl& control, TThreadContext& thread);

struct TDevelopTable;

// Development values of one pass, derived once from the post-processing
// settings (Gamma, IntensityMult, Saturation, Brightness, Contrast, Exposure,
// PerformanceMode).
struct TDevelopParams
{
    float invGamma = 1.0f / 2.2f;
    float intensityMult = 1.0f;
    bool performanceMode = false;
    int32_t saturation = 256; // s of the saturation step
    int32_t brightness = 256; // b of the brightness step
    float contrast = 1.0f;    // k of the contrast step
    float exposure = 0.0f;    // e of the exposure step
    // The table of the first step for these values (MakeDevelopTable), made
    // once for the many developers of a pass; without one each developer
    // makes its own.
    std::shared_ptr<const TDevelopTable> Table;
};

// The table a developer of these values takes its first step from; null for
// values that have none (a gamma or factor that is not a positive number).
std::shared_ptr<const TDevelopTable> MakeDevelopTable(const TDevelopParams& p);
// Whether `table` was made for the first step of these values.
bool DevelopTableFits(const TDevelopTable& table, const TDevelopParams& p);

// The picture of `film` as it stands while a pass runs (the view's refresh):
// every pixel of width x height developed with `develop` from its sum and
// count as they are now, into `out` (32-bit pixels as DisplayImage holds
// them; pixels outside the buffers are 0). Safe beside running draw threads;
// the film's DisplayImage is not touched.
void DevelopCurrentPicture(const TFilm& film, const TDevelopParams& develop, uint32_t* out, int32_t width,
                           int32_t height);

// Develops one pixel from its sum and sample count. The result is the 32-bit
// pixel with the bytes blue, green, red, alpha in memory order (little
// endian: alpha in the top byte). A count of 0 or below develops as opaque
// black (alpha byte 255).
uint32_t DevelopPixel(const TDevelopParams& p, const TVec4& sum, int32_t count);

// DevelopPixel for the many pixels of a pass: what the parameters imply is
// found once, when it is made (or taken from their table), and a pixel costs
// three table lookups (the pixel loop develops every pixel of a pass). Each
// draw thread makes its own; the results are DevelopPixel's to the bit.
class TPixelDeveloper
{
  public:
    explicit TPixelDeveloper(const TDevelopParams& p);
    ~TPixelDeveloper();
    TPixelDeveloper(const TPixelDeveloper&) = delete;
    TPixelDeveloper& operator=(const TPixelDeveloper&) = delete;

    uint32_t operator()(const TVec4& sum, int32_t count)
    {
        if (count <= 0) return 0xFF000000u;
        // a pass's pixels mostly share their count
        if (count != lastCount_) [[unlikely]] {
            lastCount_ = count;
            lastInverse_ = static_cast<float>(1.0 / static_cast<double>(count));
        }
        const float inv = lastInverse_;
        int32_t c[3] = {Channel(sum.x * inv), Channel(sum.y * inv), Channel(sum.z * inv)};
        if (!neutral_) PostProcess(c);
        float t = sum.w * inv * 255.0f;
        if (!(t > 0.0f)) t = 0.0f;
        if (t > 255.0f) t = 255.0f;
        const uint32_t alpha = static_cast<uint32_t>(255 - static_cast<int32_t>(t));
        return (alpha << 24) | (static_cast<uint32_t>(c[0]) << 16) | (static_cast<uint32_t>(c[1]) << 8) |
               static_cast<uint32_t>(c[2]);
    }

  private:
    // Byte thresholds by slices of 128 an octave, from 2^-26 to 2^6.
    static constexpr uint32_t kLowBits = 0x32800000u;
    static constexpr uint32_t kHighBits = 0x42800000u;
    static constexpr int kSliceShift = 16;
    static constexpr uint32_t kInfinityBits = 0x7F800000u;
    struct TSlice
    {
        float next;    // the threshold of the byte after start
        int32_t start; // the byte of the slice's least input
    };

    int32_t Channel(float v) const
    {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        const uint32_t i = (bits - kLowBits) >> kSliceShift; // below 2^-26 (or negative) wraps past the end
        if (i < ((kHighBits - kLowBits) >> kSliceShift) && oneStep_) [[likely]]
            return slices_[i].start + static_cast<int32_t>(slices_[i].next <= v);
        return ChannelSlow(v);
    }
    int32_t ChannelSlow(float v) const;
    void PostProcess(int32_t c[3]) const;

    TDevelopParams params_;
    std::shared_ptr<const TDevelopTable> table_;
    const TSlice* slices_ = nullptr;
    bool oneStep_ = false; // no slice holds two thresholds, one comparison settles its inputs
    bool neutral_ = true;  // the integer steps after the first leave every byte as it is
    int32_t lastCount_ = 0;
    float lastInverse_ = 0.0f;
    friend struct TDevelopTable;
    friend uint32_t DevelopPixel(const TDevelopParams& p, const TVec4& sum, int32_t count);
    // Without a table: every channel by the step itself.
    struct TExact
    {
    };
    TPixelDeveloper(const TDevelopParams& p, TExact);
};

// The path tracer's sample of the context's pixel (see the pixel loop for
// the context's reset) in the pass whose value is `in`. The caller's context
// is not changed beyond its random generator.
TVec4 PathRadiance(const TPassInputs& in, TThreadContext& ctx, bool cameraSample);

} // namespace cx
