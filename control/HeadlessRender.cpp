// Progressive passes without a main window.
#include "control/HeadlessRender.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>
#include <vector>

#include "codecs/VecImage.h"
#include "control/Background.h"
#include "control/PassValue.h"
#include "render/FilmLimits.h"
#include "render/RenderSession.h"
#include "render/ThreadContext.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/Surface.h"

namespace cx {

// Delegates with the document's own session and scene.
THeadlessRender::THeadlessRender(TDocument& doc, int32_t width, int32_t height, int32_t threads,
                                 uint32_t seed, bool continueBuffers)
    : THeadlessRender(doc, doc.Session(), doc.Scene, width, height, threads, seed, continueBuffers)
{
}

THeadlessRender::THeadlessRender(TDocument& doc, TRenderSession& session, TScene& scene, int32_t width,
                                 int32_t height, int32_t threads, uint32_t seed, bool continueBuffers)
    : doc_(doc), session_(session), scene_(scene), seed_(seed)
{
    // the buffers are sized for the view: within the limits it keeps to
    FitRenderSizeToBudget(width, height);
    // A thread count below 1 means one thread per processor.
    if (threads < 1) threads = GetProcessorCount();
    // The pixel count; each per-pixel buffer below gets exactly n entries.
    const int32_t n = width * height;

    UpdateViewGeometry(doc.Camera, width, height);
    RunState.MaxThreads = threads;
    TFilm& film = session.Film;
    // Earlier sums are kept only when both the sum buffer and the count buffer already hold n
    // entries: continuing a 640 x 480 run keeps its 307200 entries, while any other size clears
    // both.
    const bool keep = continueBuffers && film.AccumBuffer.size() == static_cast<size_t>(n) &&
                      film.SampleCounts.size() == static_cast<size_t>(n);
    if (!keep) {
        film.AccumBuffer.assign(static_cast<size_t>(n), TVec4{});
        film.SampleCounts.assign(static_cast<size_t>(n), 0);
    }
    // The row buffer is rebuilt on every construction, kept sums or not: height rows of width
    // entries.
    film.RowBuffer.assign(static_cast<size_t>(height), std::vector<TVec4>(static_cast<size_t>(width)));
    // The pass controller's order: with several threads, runs of neighbouring
    // pixels in random order; with one, row by row.
    film.PixelOrder.clear();
    if (threads > 1) {
        // The shuffle draws from a generator seeded with `seed`, so the same seed gives the same
        // pixel order.
        std::mt19937 random(seed);
        ShufflePixelRuns(film.PixelOrder, n, random);
    } else {
        film.PixelOrder.resize(static_cast<size_t>(n));
        // One thread takes the pixels 0 to n-1 in order.
        std::iota(film.PixelOrder.begin(), film.PixelOrder.end(), 0);
    }
    film.DisplayImage = TXKTSingleImage(width, height);
    if (doc.Settings.ShowWatermark) FitWatermarkImage(doc, false);
    EnsureTangentFrames(scene);
    session.CreateThreads(threads, seed);
    // Clears earlier stop requests, so that a previous abort does not end the first pass of Run at
    // once.
    session.Control.ClearStops();
    pixels_ = n;
    threads_ = threads;
}

uint32_t HeadlessLightSeed(uint32_t seed, int32_t pass)
{
    // The seed is mixed with a fixed constant before it is combined with the pass, so the light
    // stream differs from the one the thread contexts get from the same seed.
    return ThreadSeed(seed ^ 0x5bd1e995u, pass);
}

THeadlessRenderResult THeadlessRender::Run(int32_t passes)
{
    THeadlessRenderResult result;
    result.threads = threads_;
    TFilm& film = session_.Film;
    // The film's counters are running totals; taking them before the loop makes the result count
    // only these passes.
    const uint64_t raysBefore = film.TracedRays.load();
    const uint64_t droppedBefore = film.DroppedSamples.load();
    const auto start = std::chrono::steady_clock::now();
    int32_t done = 0;
    for (; done < passes; ++done) {
        // the pass's value, and its light vertices, before any draw thread of
        // it exists; drawn from the seed, so that a run can be repeated
        TPassInputs in = TakePassInputs(doc_, scene_, session_);
        // passesDone_ outlives Run, so a second call continues the sequence of light seeds instead
        // of repeating those of pass 0.
        session_.RunPass(in, threads_, false, HeadlessLightSeed(seed_, passesDone_));
        CountPass(doc_.State.PassCount);
        ++passesDone_;
        // The abort is checked after the pass has run; that pass is counted before the break,
        // because the loop's own increment is skipped.
        if (session_.Control.AbortRequested) {
            ++done;
            break;
        }
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.rays = film.TracedRays.load() - raysBefore;
    result.dropped = film.DroppedSamples.load() - droppedBefore;
    // Samples taken are pixels times passes run: 100 x 100 pixels over 3 passes give 30000.
    result.pixels = static_cast<uint64_t>(pixels_) * static_cast<uint64_t>(std::max(done, 0));
    return result;
}

void THeadlessRender::Develop()
{
    TPassInputs in = TakePassInputs(doc_, scene_, session_);
    // Fresh inputs, the develop flag set and seed 0.
    session_.RunPass(in, threads_, true, 0);
}

namespace {

THeadlessRenderResult RunAndDevelop(THeadlessRender& render, int32_t passes)
{
    THeadlessRenderResult result = render.Run(passes);
    // no pass: the picture as the buffers hold it
    if (passes <= 0) render.Develop();
    return result;
}

} // namespace

THeadlessRenderResult RenderPassesHeadless(TDocument& doc, int32_t width, int32_t height, int32_t passes,
                                           int32_t threads, uint32_t seed, bool continueBuffers)
{
    THeadlessRender render(doc, width, height, threads, seed, continueBuffers);
    return RunAndDevelop(render, passes);
}

THeadlessRenderResult RenderPassesHeadless(TDocument& doc, TRenderSession& session, TScene& scene,
                                           int32_t width, int32_t height, int32_t passes, int32_t threads,
                                           uint32_t seed, bool continueBuffers)
{
    THeadlessRender render(doc, session, scene, width, height, threads, seed, continueBuffers);
    return RunAndDevelop(render, passes);
}

void SaveAccumulatedRadiance(const TFilm& film, const std::string& fileName)
{
    const int32_t w = film.Width();
    // The height is the row buffer's row count.
    const int32_t h = static_cast<int32_t>(film.RowBuffer.size());
    // At least 1 x 1, so an empty film still gives a picture to save.
    TXKTSingleImage img(std::max(w, 1), std::max(h, 1), TImageFormat::A32R32G32B32F);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const size_t p = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            // Pixels outside either buffer or without samples are skipped and keep the picture's
            // initial value.
            if (p >= film.AccumBuffer.size() || p >= film.SampleCounts.size() || film.SampleCounts[p] <= 0)
                continue;
            // The average is the sum divided by the sample count; the fourth component is written
            // as 1 minus its average.
            const float inv = static_cast<float>(1.0 / film.SampleCounts[p]);
            const TVec4& s = film.AccumBuffer[p];
            img.SetPixelFP(x, y, TColorFPRec{s.z * inv, s.y * inv, s.x * inv, 1.0f - s.w * inv});
        }
    img.UpdateSize();
    img.SaveToFile(fileName);
}

} // namespace cx
