// The draw threads' pixel loop.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "render/FilmLimits.h"
#include "render/PassInputs.h"
#include "render/PlantedBias.h"
#include "render/RenderSession.h"
#include "render/Renderer.h"
#include "render/ThreadContext.h"
#include "render/TraceMath.h"

namespace cx {

namespace {

// A lane of a sample as the film takes it, without a branch: below 0 (as
// often as not) it counts as 0, above what a sample carries as that
// (render/FilmLimits.h). -0 and NaN stay as they are, as with a comparison
// and a store.
inline float SampleLane(float v)
{
    v = v < 0.0f ? 0.0f : v;
    return v > MaxSampleValue ? MaxSampleValue : v;
}

inline bool InRegion(int32_t x, int32_t y, int32_t left, int32_t right, int32_t top, int32_t bottom)
{
    return left <= x && x <= right && top <= y && y <= bottom;
}

// Where developed pixels go: the display picture, which may differ in size
// from the buffers for a moment (a resize between passes).
struct TPictureTarget
{
    uint32_t* image = nullptr;
    int32_t w = 0; // width of the buffers
    int32_t imageW = 0, imageH = 0;
    int64_t imagePixels = 0;
    bool sameWidth = false;

    TXKTSingleImage& picture;

    TPictureTarget(TXKTSingleImage& displayImage, int32_t bufferWidth) : w(bufferWidth), picture(displayImage)
    {
        imageW = picture.Width();
        imageH = picture.Height();
        image = (!picture.Empty() && picture.Format() == TImageFormat::A8R8G8B8)
                    ? reinterpret_cast<uint32_t*>(picture.Bits())
                    : nullptr;
        // With the picture as wide as the buffers a pixel's place in it is its
        // index, and no division is needed.
        sameWidth = image && imageW == w && imageH >= 0;
        imagePixels = static_cast<int64_t>(imageW) * std::max(imageH, 0);
    }

    // one 32-bit store, so a reader of the display image never sees half a pixel
    void Put(int32_t p, uint32_t px) const
    {
        if (plant::kAlpha != 1.0f) {
            // the coverage behind the alpha byte, scaled
            const float t = std::min(255.0f, static_cast<float>(255u - (px >> 24)) * plant::kAlpha);
            px = (px & 0x00FFFFFFu) | ((255u - static_cast<uint32_t>(t)) << 24);
        }
        if (sameWidth) {
            if (p < imagePixels) std::atomic_ref<uint32_t>(image[p]).store(px, std::memory_order_relaxed);
            return;
        }
        const int32_t x = p % w;
        const int32_t y = p / w;
        if (image && x < imageW && y < imageH) {
            std::atomic_ref<uint32_t>(image[static_cast<size_t>(y) * imageW + x])
                .store(px, std::memory_order_relaxed);
        } else if (x < imageW && y < imageH) {
            picture.SetPixel32(x, y, px);
        }
    }
};

// A pixel's sum and count as the draw threads store them, read while they
// may be writing: lane by lane, never torn within a lane.
inline void LoadPixel(const TFilm& film, int32_t p, TVec4& sum, int32_t& count)
{
    // (the draw threads' stores go through atomic references too)
    TVec4& a = const_cast<TVec4&>(film.AccumBuffer[p]);
    sum = TVec4{std::atomic_ref<float>(a.x).load(std::memory_order_relaxed),
                std::atomic_ref<float>(a.y).load(std::memory_order_relaxed),
                std::atomic_ref<float>(a.z).load(std::memory_order_relaxed),
                std::atomic_ref<float>(a.w).load(std::memory_order_relaxed)};
    count =
        std::atomic_ref<int32_t>(const_cast<int32_t&>(film.SampleCounts[p])).load(std::memory_order_relaxed);
}

inline void StorePixel(TFilm& film, int32_t p, const TVec4& sum, int32_t count)
{
    TVec4& a = film.AccumBuffer[p];
    std::atomic_ref<float>(a.x).store(sum.x, std::memory_order_relaxed);
    std::atomic_ref<float>(a.y).store(sum.y, std::memory_order_relaxed);
    std::atomic_ref<float>(a.z).store(sum.z, std::memory_order_relaxed);
    std::atomic_ref<float>(a.w).store(sum.w, std::memory_order_relaxed);
    std::atomic_ref<int32_t>(film.SampleCounts[p]).store(count, std::memory_order_relaxed);
}

// A tracing pass develops its pixels once, when all its samples are in,
// instead of after every sample: the draw threads of the pass wait for the
// last one to finish sampling, then share the picture in blocks (they meet
// at the film's TPassDevelopment). Every pixel sampled in the pass is
// developed from its final sum, so the picture is the one per-sample
// development gives. A pass cut short by a stop, a pause or an interrupt
// instead has each thread develop the pixels it sampled, so that the rest
// keep their display values as before.
constexpr int32_t kDevelopBlock = 1024;

// This thread's sampling is over (the last one out wakes the waiting threads).
void EndSampling(TPassDevelopment& pd)
{
    if (pd.sampling.fetch_sub(1, std::memory_order_acq_rel) == 1) pd.sampling.notify_all();
}

// The last thread out of the pass makes the state ready for the next pass.
void LeavePassDevelopment(TPassDevelopment& pd)
{
    if (pd.threadsIn.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        pd.cutShort.store(false, std::memory_order_relaxed);
        pd.nextBlock.store(TPassDevelopment::kNotStarted, std::memory_order_release);
    }
}

// The path state of a camera sample at pixel p.
void StartPrimaryPath(TThreadContext& ctx, int32_t p)
{
    ctx.PixelIndex = p;
    ctx.PrimaryRay = true;
    ctx.CoatDepth = 0;
    ctx.RefractDepth = 0;
    ctx.MirrorDepth = 0;
    ctx.BounceLevel = 0;
    ctx.MediumIOR = trace::kAirIndex;
    ctx.Alpha = 1.0f;
    ctx.ChainDistance = 0.0f;
}

// Adds a sample to pixel p; one that is not finite is counted and dropped.
// A pixel that counts the most samples takes no more (loaded render data or
// a slave's samples may have filled it).
void AddSample(TFilm& film, int32_t p, TVec4 s)
{
    if (!AllFinite(s)) {
        film.DroppedSamples.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const int32_t count = film.SampleCounts[p];
    if (!SamplesFit(count, 1)) return;
    s = Vec4(SampleLane(s.x), SampleLane(s.y), SampleLane(s.z), SampleLane(s.w));
    TVec4 sum = film.AccumBuffer[p];
    if (count <= 0) {
        sum = s;
    } else {
        sum.x += s.x;
        sum.y += s.y;
        sum.z += s.z;
        sum.w += s.w;
    }
    StorePixel(film, p, sum, count + 1);
}

// Positions are taken a few at a time: one shared decrement per pixel kept
// every thread waiting on the countdown's cache line, and in the headless runs
// of neighbouring pixels two threads would write into the same lines of the
// sums, the counts and the picture.
class TPositionTaker
{
  public:
    TPositionTaker(std::atomic<int32_t>& countdown, int32_t chunk) : countdown_(countdown), chunk_(chunk) {}
    // The next position, false when the pass has none left; `blockTop` is the
    // first position of a block taken anew, else -1.
    bool Take(int32_t& k, int32_t& blockTop)
    {
        blockTop = -1;
        if (left_ == 0) {
            const int32_t top = TakePixelPositions(countdown_, chunk_);
            if (top < 0) return false;
            next_ = top;
            left_ = std::min(chunk_, top + 1);
            blockTop = top;
        }
        k = next_--;
        --left_;
        return true;
    }

  private:
    std::atomic<int32_t>& countdown_;
    int32_t chunk_;
    int32_t next_ = -1, left_ = 0;
};

// One draw thread's part of one pass: the positions it takes, the samples it
// traces and the pixels it develops.
class TPassRun
{
  public:
    TPassRun(const TPassInputs& in, TFilm& film, const TPassControl& control, TThreadContext& ctx, int32_t w)
        : in_(in), film_(film), control_(control), ctx_(ctx), develop_(in.Develop),
          sample_(in.Integrator.Sample), pixels_(film.Pixels()),
          orderSize_(static_cast<int32_t>(film.PixelOrder.size())), picture_(film.DisplayImage, w), w_(w),
          region_(in.Settings.RenderSelection), recL_(in.Settings.RecLeft), recR_(in.Settings.RecRight),
          recT_(in.Settings.RecTop), recB_(in.Settings.RecBottom)
    {
        // the context's rays are counted here, and its loops end on the
        // pass's control, while it traces for this pass
        ctx_.Control = &control_;
        ctx_.RayCount = &rays_;
    }
    ~TPassRun()
    {
        ctx_.Control = &NeverStops;
        ctx_.RayCount = nullptr;
    }
    TPassRun(const TPassRun&) = delete;
    TPassRun& operator=(const TPassRun&) = delete;

    // A re-development traces nothing and touches every pixel once: it takes
    // the positions as pixels in the buffers' own order and in larger blocks,
    // so that its reads and writes stream instead of jumping across them.
    void Redevelop()
    {
        constexpr int32_t kDevelopChunk = 1024;
        TPositionTaker positions(film_.PixelCountdown, kDevelopChunk);
        for (int32_t k, top; positions.Take(k, top);) {
            if (control_.PassStopping()) break;
            if (control_.RedevelopRequests.load(std::memory_order_relaxed) > 0) break;
            if (k >= orderSize_ || k < 0 || k >= pixels_) continue;
            TVec4 sum;
            int32_t count;
            LoadPixel(film_, k, sum, count);
            picture_.Put(k, develop_(sum, count));
        }
    }

    // Samples the positions this thread takes, then develops the pass with
    // the other threads (see TPassDevelopment).
    void Trace()
    {
        TPassDevelopment& pd = film_.Development;
        pd.threadsIn.fetch_add(1, std::memory_order_acq_rel);
        pd.sampling.fetch_add(1, std::memory_order_acq_rel);
        TLeaveOnThrow leaveOnThrow{this};
        SampleTakenPositions();
        CountRays();
        leaveOnThrow.run = nullptr;

        if (cutShort_) pd.cutShort.store(true, std::memory_order_release);
        EndSampling(pd);
        for (int32_t v; (v = pd.sampling.load(std::memory_order_acquire)) != 0;)
            pd.sampling.wait(v, std::memory_order_acquire);
        if (pd.cutShort.load(std::memory_order_acquire))
            DevelopOwn();
        else
            DevelopWholePicture(pd);
        LeavePassDevelopment(pd);
    }

    void CountRays() { film_.TracedRays.fetch_add(std::exchange(rays_, 0), std::memory_order_relaxed); }

  private:
    // A sample that throws ends this thread (the draw thread's body catches
    // it): it leaves the pass cut short, with what it sampled developed, and
    // the others do not wait for it.
    struct TLeaveOnThrow
    {
        TPassRun* run;
        ~TLeaveOnThrow()
        {
            if (!run) return;
            run->DevelopOwn();
            TPassDevelopment& pd = run->film_.Development;
            pd.cutShort.store(true, std::memory_order_release);
            EndSampling(pd);
            LeavePassDevelopment(pd);
        }
    };

    void SampleTakenPositions()
    {
        TPositionTaker positions(film_.PixelCountdown, kPixelChunk);
        for (int32_t k, top; positions.Take(k, top);) {
            if (top >= 0) taken_.push_back(top);
            if (control_.PassStopping()) {
                cutShort_ = true;
                stoppedAt_ = k;
                return;
            }
            if (k >= orderSize_) continue;
            const int32_t p = film_.PixelOrder[k];
            if (p < 0 || p >= pixels_) continue;
            StartPrimaryPath(ctx_, p);
            // The sums and counts are far larger than the caches and taken in
            // a scattered order: fetch the pixel's lines while its path is
            // traced.
            __builtin_prefetch(&film_.AccumBuffer[p], 1);
            __builtin_prefetch(&film_.SampleCounts[p], 1);
            TVec4 s = TVec4{};
            stoppedAt_ = k; // until the sample is in
            if (!region_ || InRegion(p % w_, p / w_, recL_, recR_, recT_, recB_))
                s = sample_(in_, ctx_, true);
            // A sample cut short by a stop or a pause is not a full sample:
            // leave the pixel as it was, like a position never taken.
            if (control_.PassStopping()) {
                cutShort_ = true;
                return;
            }
            stoppedAt_ = -1;
            AddSample(film_, p, s);
        }
    }

    // Develops the pixels this thread sampled in this pass. It samples a
    // block to its end unless cut short, so only the last block can be partly
    // done: up to `stoppedAt_`, the first position it did not sample.
    void DevelopOwn()
    {
        for (size_t r = 0; r < taken_.size(); ++r) {
            const int32_t top = taken_[r];
            const int32_t done =
                r + 1 < taken_.size() || stoppedAt_ < 0 ? std::min(kPixelChunk, top + 1) : top - stoppedAt_;
            for (int32_t k = top; k > top - done; --k) {
                if (k >= orderSize_) continue;
                const int32_t p = film_.PixelOrder[k];
                if (p < 0 || p >= pixels_) continue;
                picture_.Put(p, develop_(film_.AccumBuffer[p], film_.SampleCounts[p]));
            }
        }
    }

    // Every position was sampled: the whole picture, block by block, shared
    // by the threads (the positions are the pixels in some order when there
    // are as many).
    void DevelopWholePicture(TPassDevelopment& pd)
    {
        const bool allPixels = orderSize_ == pixels_;
        const int32_t items = allPixels ? pixels_ : orderSize_;
        const int64_t blocks = (static_cast<int64_t>(items) + kDevelopBlock - 1) / kDevelopBlock;
        int64_t unset = TPassDevelopment::kNotStarted;
        pd.nextBlock.compare_exchange_strong(unset, blocks, std::memory_order_acq_rel);
        for (int64_t b; (b = pd.nextBlock.fetch_sub(1, std::memory_order_acq_rel) - 1) >= 0;) {
            const int32_t first = static_cast<int32_t>(b * kDevelopBlock);
            const int32_t last = std::min(items, first + kDevelopBlock);
            for (int32_t i = first; i < last; ++i) {
                const int32_t p = allPixels ? i : film_.PixelOrder[i];
                if (p < 0 || p >= pixels_) continue;
                picture_.Put(p, develop_(film_.AccumBuffer[p], film_.SampleCounts[p]));
            }
        }
    }

    const TPassInputs& in_;
    TFilm& film_;
    const TPassControl& control_;
    TThreadContext& ctx_;
    TPixelDeveloper develop_;
    const TSampleFunction sample_;
    const int32_t pixels_, orderSize_;
    const TPictureTarget picture_;
    const int32_t w_;
    const bool region_;
    const int32_t recL_, recR_, recT_, recB_;
    // The rays this thread cast in the pass and has not yet added to the film's.
    uint64_t rays_ = 0;
    // The first positions of the blocks this thread took.
    std::vector<int32_t> taken_;
    int32_t stoppedAt_ = -1;
    bool cutShort_ = false;
};

} // namespace

void RenderPixels(const TPassInputs& in, TFilm& film, const TPassControl& control, TThreadContext& thread)
{
    const int32_t w = film.Width();
    if (w <= 0) return;
    if (!thread.Random) return; // contexts are made with their generators
    if (!in.DevelopOnly && !in.Integrator.Sample) return;

    TPassRun run(in, film, control, thread, w);
    if (in.DevelopOnly) {
        run.Redevelop();
        run.CountRays();
    } else {
        run.Trace();
    }
}

void DevelopCurrentPicture(const TFilm& film, const TDevelopParams& develop, uint32_t* out, int32_t width,
                           int32_t height)
{
    if (!out || width <= 0 || height <= 0) return;
    const int32_t w = film.Width();
    const int32_t pixels = film.Pixels();
    TPixelDeveloper developer(develop);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const int64_t p = static_cast<int64_t>(y) * w + x;
            uint32_t px = 0;
            if (x < w && p < pixels) {
                TVec4 sum;
                int32_t count;
                LoadPixel(film, static_cast<int32_t>(p), sum, count);
                px = developer(sum, count);
            }
            out[static_cast<size_t>(y) * width + x] = px;
        }
}

} // namespace cx
