#include "online/net/NetUpdate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>

#include "control/MainWindowCore.h"
#include "control/PassValue.h"
#include "control/RenderData.h"
#include "formats/RawBytes.h"
#include "online/net/JobFolder.h"
#include "render/FilmLimits.h"
#include "render/RenderSession.h"
#include "render/Renderer.h"
#include "render/TraceMath.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "scene/Global.h"

static_assert(std::endian::native == std::endian::little, "render updates are little-endian");

namespace cx {

namespace {

// The update's bytes in memory: handed out in place.
struct TBytesSource
{
    std::span<const uint8_t> bytes;
    size_t at = 0;
    const uint8_t* Take(size_t n)
    {
        const uint8_t* p = bytes.data() + at;
        at += n;
        return p;
    }
};

// The update's file: read a block at a time, so that the master never holds
// the whole file beside the update it becomes.
struct TFileSource
{
    int fd = -1;
    std::vector<uint8_t> block;
    ~TFileSource()
    {
        if (fd >= 0) ::close(fd);
    }
    const uint8_t* Take(size_t n)
    {
        block.resize(n);
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(fd, block.data() + got, n - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) throw ERenderUpdateError("The render update cannot be read.");
            got += size_t(r);
        }
        return block.data();
    }
};

// Decodes an update of `size` bytes; `source.Take(n)` gives the next n bytes
// (never past `size`, which is checked against the header first).
template <class TSource>
TRenderUpdate Decode(TSource& source, uint64_t size, bool photonTraceMode, int64_t jobPixels)
{
    if (size < 8) throw ERenderUpdateError("The render update is shorter than its header.");
    const uint8_t* p = source.Take(8);
    TRenderUpdate u;
    u.Passes = GetRaw<int32_t>(p);
    const int32_t n = GetRaw<int32_t>(p);
    if (u.Passes < 0) throw ERenderUpdateError("The render update has a negative pass count.");
    if (n < 0 || n > MaxUpdatePixels)
        throw ERenderUpdateError("The render update has an impossible pixel count.");
    // of another render size: refused before its pixels are read or room is
    // made for them
    if (jobPixels != AnyUpdatePixels && n != jobPixels)
        throw ERenderUpdateError("The render update holds " + std::to_string(n) + " pixels, the job " +
                                 std::to_string(jobPixels) + ".");
    const size_t record = photonTraceMode ? 16 : 20;
    const uint64_t expected = 8 + record * uint64_t(n) + (photonTraceMode ? 8 : 0);
    if (size != expected)
        throw ERenderUpdateError("The render update's length does not match its pixel count.");
    u.Sums.resize(size_t(n));
    if (!photonTraceMode) u.Counts.resize(size_t(n));
    constexpr size_t kBlock = 4096; // pixels taken at a time
    int32_t mostSamples = 0;
    for (size_t first = 0; first < size_t(n); first += kBlock) {
        const size_t last = std::min(size_t(n), first + kBlock);
        p = source.Take((last - first) * record);
        for (size_t i = first; i < last; ++i) {
            std::memcpy(&u.Sums[i], p, 16);
            p += 16;
            if (!AllFinite(u.Sums[i]))
                throw ERenderUpdateError("The render update holds a sum that is not a number.");
            // without counts every pixel has a sample of every pass
            int32_t samples = u.Passes;
            if (!photonTraceMode) {
                samples = u.Counts[i] = GetRaw<int32_t>(p);
                if (samples < 0) throw ERenderUpdateError("The render update holds a negative sample count.");
                // a pass gives a pixel one sample
                if (samples > u.Passes)
                    throw ERenderUpdateError("The render update gives a pixel " + std::to_string(samples) +
                                             " samples in " + std::to_string(u.Passes) + " passes.");
                mostSamples = std::max(mostSamples, samples);
            }
            if (!SumOfSamples(u.Sums[i], samples))
                throw ERenderUpdateError("The render update holds a sum that its " + std::to_string(samples) +
                                         " samples cannot make.");
        }
    }
    // every pass gives every pixel a sample: more passes than the fullest
    // pixel holds samples were never rendered
    if (!photonTraceMode && u.Passes > mostSamples)
        throw ERenderUpdateError("The render update claims " + std::to_string(u.Passes) +
                                 " passes, but no pixel of it holds more than " +
                                 std::to_string(mostSamples) + " samples.");
    if (photonTraceMode) {
        p = source.Take(8);
        u.PhotonPassTotal = GetRaw<int64_t>(p);
        if (u.PhotonPassTotal < 0)
            throw ERenderUpdateError("The render update has a negative photon pass total.");
    }
    return u;
}

} // namespace

TRenderUpdate DecodeRenderUpdate(std::span<const uint8_t> bytes, bool photonTraceMode, int64_t jobPixels)
{
    TBytesSource source{bytes};
    return Decode(source, bytes.size(), photonTraceMode, jobPixels);
}

TRenderUpdate ReadRenderUpdate(const std::string& fileName, bool photonTraceMode, int64_t jobPixels)
{
    // in the shared folder: never through a link a peer put there
    std::string why;
    TFileSource source{OpenSharedFile(fileName, why), {}};
    struct stat st
    {
    };
    if (source.fd < 0) throw ERenderUpdateError("The render update cannot be read: " + why + ".");
    if (::fstat(source.fd, &st) != 0) throw ERenderUpdateError("The render update cannot be read.");
    return Decode(source, uint64_t(st.st_size), photonTraceMode, jobPixels);
}

namespace {

// A pixel's sum once the update's is added. A pixel without samples holds
// no sum of its own (the passes start a pixel's sum afresh when its count is
// 0).
TVec4 MergedSum(const TRenderUpdate& u, size_t i, TVec4 sum, int32_t count)
{
    const TVec4& s = u.Sums[i];
    if (count <= 0 && !u.Counts.empty()) return u.Counts[i] > 0 ? s : sum;
    return TVec4{sum.x + s.x, sum.y + s.y, sum.z + s.z, sum.w + s.w};
}

bool Refuse(std::string* why, const char* text)
{
    if (why) *why = text;
    return false;
}

} // namespace

bool MergeRenderUpdate(TDocument& doc, const TRenderUpdate& u, std::string* why)
{
    TFilm& film = doc.Session().Film;
    const size_t n = u.Sums.size();
    if (n != film.AccumBuffer.size() || n != film.SampleCounts.size() ||
        (!u.Counts.empty() && u.Counts.size() != n))
        return Refuse(why, "its render size differs");
    if (!u.Counts.empty())
        for (size_t i = 0; i < n; ++i)
            if (!SamplesFit(film.SampleCounts[i], u.Counts[i]))
                return Refuse(why, "its sample counts would overflow");
    // finite sums each can still add up to infinity; the buffers (and the
    // render data file saved from them) must stay finite
    TVec4* sums = film.AccumBuffer.data();
    int32_t* counts = film.SampleCounts.data();
    for (size_t i = 0; i < n; ++i)
        if (!AllFinite(MergedSum(u, i, sums[i], counts[i]))) return Refuse(why, "its sums would overflow");
    for (size_t i = 0; i < n; ++i)
        sums[i] = MergedSum(u, i, sums[i], counts[i]);
    if (!u.Counts.empty())
        for (size_t i = 0; i < n; ++i)
            counts[i] += u.Counts[i];
    DevelopWholePicture(doc);
    return true;
}

std::vector<uint8_t> EncodeSlaveUpdate(const TDocument& doc)
{
    const TFilm& film = doc.Session().Film;
    const bool photon = doc.Settings.PhotonTraceMode;
    const size_t n = film.AccumBuffer.size();
    // sized once: this runs under the buffer lock, the passes waiting
    std::vector<uint8_t> out(8 + (photon ? 16 : 20) * n + (photon ? 8 : 0));
    uint8_t* p = out.data();
    // the passes whose samples it holds: a pass cut short by a pause gave
    // some pixels a sample without being counted
    int32_t passes = doc.State.PassCount.load();
    if (!photon)
        passes = film.SampleCounts.empty()
                     ? 0
                     : *std::max_element(film.SampleCounts.begin(), film.SampleCounts.end());
    PutRaw(p, passes);
    PutRaw(p, int32_t(n));
    for (size_t i = 0; i < n; ++i) {
        PutRaw(p, film.AccumBuffer[i]);
        if (!photon) PutRaw(p, i < film.SampleCounts.size() ? film.SampleCounts[i] : int32_t(0));
    }
    if (photon) PutRaw(p, int64_t(PhotonPassTotal.load()));
    return out;
}

bool SaveSlaveUpdate(TDocument& doc, const std::string& fileName)
{
    TFilm& film = doc.Session().Film;
    TPassControl& control = doc.Session().Control;
    if (control.StopRequested || control.AbortRequested) return false;
    std::unique_lock lock(film.RenderBufferLock);
    const std::vector<uint8_t> bytes = EncodeSlaveUpdate(doc);
    // in the shared folder: replaced whole, never written through a link
    if (!WriteSharedFile(fileName, bytes).empty()) return false;
    // sent: the next update carries only what comes after it
    std::fill(film.AccumBuffer.begin(), film.AccumBuffer.end(), TVec4{});
    if (!doc.Settings.PhotonTraceMode) std::fill(film.SampleCounts.begin(), film.SampleCounts.end(), 0);
    doc.State.PassThreadsDone = 0;
    doc.State.PassCount = 0;
    return true;
}

void DevelopWholePicture(TDocument& doc)
{
    TFilm& film = doc.Session().Film;
    const int32_t width = doc.Camera.ViewWidth, height = doc.Camera.ViewHeight;
    const size_t n = std::min(film.AccumBuffer.size(), film.SampleCounts.size());
    if (film.DisplayImage.Empty() || film.DisplayImage.Format() != TImageFormat::A8R8G8B8 ||
        film.DisplayImage.Width() != width || film.DisplayImage.Height() != height ||
        size_t(width) * size_t(std::max(height, 0)) != n)
        return;
    auto* image = reinterpret_cast<uint32_t*>(film.DisplayImage.Bits());
    TPixelDeveloper develop(CurrentDevelopParams(doc));
    for (size_t i = 0; i < n; ++i)
        image[i] = develop(film.AccumBuffer[i], film.SampleCounts[i]);
}

} // namespace cx
