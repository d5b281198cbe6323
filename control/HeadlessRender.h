// Progressive passes without a main window: the render tool, the benchmarks
// and the tests render a loaded scene with this, through the one pass start
// of a render session (render/RenderSession.h), as the program's draw threads
// do.
#pragma once

#include <cstdint>
#include <string>

namespace cx {

struct TScene;
struct TDocument;
struct TFilm;
class TRenderSession;

struct THeadlessRenderResult
{
    double seconds = 0;   // tracing time of the passes
    uint64_t rays = 0;    // rays cast through TraceRay
    uint64_t pixels = 0;  // pixel samples taken
    uint64_t dropped = 0; // non-finite samples dropped
    int32_t threads = 0;
};

// A render of a document's scene in its session, with its settings and
// camera. Making it sizes the document's view and the session's film for width x height (within the render
// limits, as the view is; cleared), makes one render context per thread (threads < 1: one per processor)
// seeded from `seed`, and fits the background picture when it is shown. The session's ray-kernel scene must
// be built from the scene. Every draw of the render comes from `seed` (the light sub-paths of each pass
// included), so one thread renders the same picture for the same seed; with
// several, which thread takes which pixels depends on timing. With
// `continueBuffers` the sums, counts and pass count already in the film are
// kept when they are of that size, and the passes add to them.
class THeadlessRender
{
  public:
    THeadlessRender(TDocument& doc, int32_t width, int32_t height, int32_t threads, uint32_t seed,
                    bool continueBuffers = false);
    // The document's settings and camera over a scene and a session of the
    // caller's.
    THeadlessRender(TDocument& doc, TRenderSession& session, TScene& scene, int32_t width, int32_t height,
                    int32_t threads, uint32_t seed, bool continueBuffers = false);
    int32_t Threads() const { return threads_; }
    // Adds `passes` progressive passes (ending early when the session's
    // control aborts) and reports them: seconds, rays and samples of these
    // passes only.
    THeadlessRenderResult Run(int32_t passes);
    // A develop-only pass: the picture from the film as it is.
    void Develop();

  private:
    TDocument& doc_;
    TRenderSession& session_;
    TScene& scene_;
    int32_t pixels_ = 0;
    int32_t threads_ = 1;
    uint32_t seed_ = 1;
    int32_t passesDone_ = 0;
};

// The seed of the light sub-paths of pass `pass` (0 the first) of a headless
// render seeded with `seed`.
uint32_t HeadlessLightSeed(uint32_t seed, int32_t pass);

// A render begun and run: `passes` passes, or without passes the picture
// developed from the film as it is.
THeadlessRenderResult RenderPassesHeadless(TDocument& doc, int32_t width, int32_t height, int32_t passes,
                                           int32_t threads, uint32_t seed = 1, bool continueBuffers = false);
// The same with the document's settings and camera over a scene and a
// session of the caller's.
THeadlessRenderResult RenderPassesHeadless(TDocument& doc, TRenderSession& session, TScene& scene,
                                           int32_t width, int32_t height, int32_t passes, int32_t threads,
                                           uint32_t seed = 1, bool continueBuffers = false);

// Writes the film's linear accumulated radiance (sum / samples per pixel,
// before development) as a float picture (PFM, or any float format the image
// class writes). Throws the image class's error on failure.
void SaveAccumulatedRadiance(const TFilm& film, const std::string& fileName);

} // namespace cx
