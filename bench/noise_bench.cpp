// How fast the noise goes: renders the model's reference picture once (many
// passes on every processor, kept beside the model and used again while it
// is newer than the model), then renders afresh pass by pass on T threads and
// measures the picture against the reference after every pass. Reports the
// passes and the tracing time needed to reach a relative mean squared error
// of E, and the error reached after 2 and 8 seconds of tracing.
//
//   noise_bench MODEL --width W --height H --threads T --target E
//               [--reference-passes N] [--seed N] [--max-seconds S]
//
// Without arguments it measures the bundled sample at 160 x 120 on every
// processor against a reference of 1024 passes (640 x 480, every processor,
// 0.002 and 4096 passes are the defaults otherwise).
//
// The relative mean squared error of a picture v against the reference r is
// the mean over all pixels and the three colour channels of
// (v - r)^2 / (r^2 + 0.01), on the linear radiance (sum / samples). The time
// is the tracing time of the passes (the error is measured between passes,
// off the clock). The reference is MODEL.noise-ref-WxH-N.pfm; its seed and
// the run's differ, so their noise is independent. The last line is
//   threads=T target=E passes=P seconds=S rel_mse_at_2s=A rel_mse_at_8s=B
// with P and S the first pass at which the error was at most E (-1 when it was
// not reached within the time allowed, by default 120 s) and A and B the
// error after the last pass finished within 2 and 8 seconds (nan when the
// run ended before that time).

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "bench/BenchDocument.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/HeadlessRender.h"
#include "control/Illumination.h"
#include "control/MainLifeCycle.h"
#include "control/ModelLoad.h"
#include "control/WindowPorts.h"
#include "control/ZoomExtents.h"
#include "formats/mxStorage.h"
#include "render/Renderer.h"
#include "scene/Ports.h"

#ifndef CX_SAMPLE_MODEL
#define CX_SAMPLE_MODEL "samples/sample.cmz"
#endif

using namespace cx;

namespace {

constexpr uint32_t kReferenceSeed = 0x9E3779B9u;

struct Options
{
    std::string model;
    int32_t width = 640;
    int32_t height = 480;
    int32_t threads = 0;
    double target = 0.002;
    int32_t referencePasses = 4096;
    uint32_t seed = 1;
    double maxSeconds = 120;
};

// The linear radiance of every pixel, RGB.
std::vector<float> CurrentRadiance(const TFilm& film)
{
    std::vector<float> out(3 * film.AccumBuffer.size());
    for (size_t p = 0; p < film.AccumBuffer.size(); ++p) {
        const float inv = film.SampleCounts[p] > 0 ? 1.0f / static_cast<float>(film.SampleCounts[p]) : 0.0f;
        out[3 * p] = film.AccumBuffer[p].x * inv;
        out[3 * p + 1] = film.AccumBuffer[p].y * inv;
        out[3 * p + 2] = film.AccumBuffer[p].z * inv;
    }
    return out;
}

double RelativeMse(const TFilm& film, const std::vector<float>& reference)
{
    double sum = 0;
    size_t n = 0;
    for (size_t p = 0; p < film.AccumBuffer.size(); ++p) {
        const float inv = film.SampleCounts[p] > 0 ? 1.0f / static_cast<float>(film.SampleCounts[p]) : 0.0f;
        const float v[3] = {film.AccumBuffer[p].x * inv, film.AccumBuffer[p].y * inv,
                            film.AccumBuffer[p].z * inv};
        for (int c = 0; c < 3; ++c) {
            const double r = reference[3 * p + size_t(c)];
            const double d = double(v[c]) - r;
            sum += d * d / (r * r + 0.01);
            ++n;
        }
    }
    return n ? sum / double(n) : 0.0;
}

// Portable float map, little endian, rows from the bottom.
bool WritePfm(const std::string& file, int32_t w, int32_t h, const std::vector<float>& rgb)
{
    std::ofstream out(file + ".part", std::ios::binary);
    out << "PF\n" << w << ' ' << h << "\n-1.0\n";
    for (int32_t y = h - 1; y >= 0; --y)
        out.write(reinterpret_cast<const char*>(&rgb[3 * size_t(y) * size_t(w)]),
                  static_cast<std::streamsize>(3 * sizeof(float) * size_t(w)));
    out.close();
    return out && std::rename((file + ".part").c_str(), file.c_str()) == 0;
}

bool ReadPfm(const std::string& file, int32_t w, int32_t h, std::vector<float>& rgb)
{
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int32_t fw = 0, fh = 0;
    double scale = 0;
    if (!(in >> magic >> fw >> fh >> scale) || magic != "PF" || fw != w || fh != h || !(scale < 0))
        return false;
    in.get();
    rgb.assign(3 * size_t(w) * size_t(h), 0.0f);
    for (int32_t y = h - 1; y >= 0; --y)
        in.read(reinterpret_cast<char*>(&rgb[3 * size_t(y) * size_t(w)]),
                static_cast<std::streamsize>(3 * sizeof(float) * size_t(w)));
    return bool(in);
}

bool NewerThan(const std::string& a, const std::string& b)
{
    struct stat sa
    {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_mtim.tv_sec > sb.st_mtim.tv_sec ||
           (sa.st_mtim.tv_sec == sb.st_mtim.tv_sec && sa.st_mtim.tv_nsec >= sb.st_mtim.tv_nsec);
}

template <class T> bool Parse(const char* text, T& value)
{
    const std::string_view t(text);
    const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
    return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

std::string Number(double v)
{
    if (!std::isfinite(v)) return "nan";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

} // namespace

int main(int argc, char** argv)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    InstallResourceStore(&BuiltInResourceStore());
    TakeStartValues(doc);
    TScene& scene = doc.Scene;
    Options o;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        const std::string_view a(argv[i]);
        bool ok = true;
        if (hasValue && a == "--width")
            ok = Parse(argv[++i], o.width) && o.width >= 1 && o.width <= 100000;
        else if (hasValue && a == "--height")
            ok = Parse(argv[++i], o.height) && o.height >= 1 && o.height <= 100000;
        else if (hasValue && a == "--threads")
            ok = Parse(argv[++i], o.threads) && o.threads >= 0 && o.threads <= 4096;
        else if (hasValue && a == "--target")
            ok = Parse(argv[++i], o.target) && o.target > 0;
        else if (hasValue && a == "--reference-passes")
            ok = Parse(argv[++i], o.referencePasses) && o.referencePasses >= 1;
        else if (hasValue && a == "--seed")
            ok = Parse(argv[++i], o.seed);
        else if (hasValue && a == "--max-seconds")
            ok = Parse(argv[++i], o.maxSeconds) && o.maxSeconds > 0;
        else if (a.substr(0, 2) == "--")
            ok = false;
        else
            o.model = argv[i];
        if (!ok) {
            std::fprintf(stderr, "noise_bench: bad or unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (o.model.empty()) {
        if (argc > 1) {
            std::fprintf(stderr, "usage: noise_bench MODEL --width W --height H --threads T --target E\n");
            return 2;
        }
        o.model = CX_SAMPLE_MODEL;
        o.width = 160;
        o.height = 120;
        o.referencePasses = 1024;
    }
    HeadlessWorkerReports().SetEchoToStderr(true);
    if (const TModelLoadResult r = LoadModelToRender(doc, o.model); !r.Error.empty()) {
        std::fprintf(stderr, "%s\n", r.Error.c_str());
        return 1;
    }
    // the path tracer's noise, whatever the settings choose
    doc.Settings.FasterShadows = false;
    if (doc.State.ZoomExtentsOnLoad) {
        UpdateViewGeometry(doc.Camera, o.width, o.height);
        ZoomExtents(doc, doc.Scene, false);
    }
    std::printf("lighting=%s\n", FormatIllumination(doc).c_str());

    const std::string referenceFile = o.model + ".noise-ref-" + std::to_string(o.width) + "x" +
                                      std::to_string(o.height) + "-" + std::to_string(o.referencePasses) +
                                      ".pfm";
    std::vector<float> reference;
    if (NewerThan(referenceFile, o.model) && ReadPfm(referenceFile, o.width, o.height, reference)) {
        std::printf("reference: %s\n", referenceFile.c_str());
    } else {
        std::printf("rendering the reference: %d passes on every processor\n", o.referencePasses);
        std::fflush(stdout);
        const THeadlessRenderResult r = RenderPassesHeadless(doc, doc.Session(), scene, o.width, o.height,
                                                             o.referencePasses, 0, kReferenceSeed);
        reference = CurrentRadiance(doc.Session().Film);
        std::printf("reference: %d passes in %.1f s, %s\n", o.referencePasses, r.seconds,
                    WritePfm(referenceFile, o.width, o.height, reference) ? referenceFile.c_str()
                                                                          : "(could not be kept)");
    }

    THeadlessRender render(doc, doc.Session(), scene, o.width, o.height, o.threads,
                           o.seed == kReferenceSeed ? o.seed + 1 : o.seed);
    const int32_t threads = render.Threads();
    double seconds = 0;
    int32_t passes = 0;
    int32_t passesToTarget = -1;
    double secondsToTarget = -1;
    double at2 = std::numeric_limits<double>::quiet_NaN(), at8 = at2;
    while (seconds < o.maxSeconds && (passesToTarget < 0 || seconds < 8)) {
        const THeadlessRenderResult r = render.Run(1);
        seconds += r.seconds;
        ++passes;
        const double e = RelativeMse(doc.Session().Film, reference);
        if (seconds <= 2) at2 = e;
        if (seconds <= 8) at8 = e;
        if (passesToTarget < 0 && e <= o.target) {
            passesToTarget = passes;
            secondsToTarget = seconds;
        }
        if ((passes & (passes - 1)) == 0)
            std::printf("pass %d: %.3f s, rel_mse %s\n", passes, seconds, Number(e).c_str());
    }
    // an error "at" a time the run did not pass would be an earlier one
    if (seconds < 2) at2 = std::numeric_limits<double>::quiet_NaN();
    if (seconds < 8) at8 = std::numeric_limits<double>::quiet_NaN();
    doc.Session().Rays.Free();
    std::printf("threads=%d target=%s passes=%d seconds=%s rel_mse_at_2s=%s rel_mse_at_8s=%s\n", threads,
                Number(o.target).c_str(), passesToTarget,
                passesToTarget < 0 ? "-1" : Number(secondsToTarget).c_str(), Number(at2).c_str(),
                Number(at8).c_str());
    return 0;
}
