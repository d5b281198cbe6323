#include "online/net/NetUpdate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
#include "online/net/SharedFiles.h"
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

// The length of an update of `n` pixels.
uint64_t UpdateLength(int64_t n, bool photonTraceMode)
{
    return 8 + (photonTraceMode ? 16 : 20) * uint64_t(n) + (photonTraceMode ? 8 : 0);
}

// An update's bytes taken as they come, a piece at a time, into the update
// they lay out, nothing checked: the header, then each pixel's sum (and
// count), then the photon pass total. Room is made for `n` pixels at once.
class TUpdateLayout
{
  public:
    TUpdateLayout(int64_t n, bool photonTraceMode)
        : photon_(photonTraceMode), record_(photonTraceMode ? 16 : 20)
    {
        u_.Sums.resize(size_t(n));
        if (!photon_) u_.Counts.resize(size_t(n));
    }
    void Take(const uint8_t* data, size_t size)
    {
        while (size > 0) {
            if (held_ == 0 && at_ == 8 && pixel_ < u_.Sums.size()) {
                // whole pixels straight from the piece
                const size_t whole = std::min(size / record_, u_.Sums.size() - pixel_);
                for (size_t k = 0; k < whole; ++k, data += record_) {
                    std::memcpy(&u_.Sums[pixel_ + k], data, 16);
                    if (!photon_) std::memcpy(&u_.Counts[pixel_ + k], data + 16, 4);
                }
                pixel_ += whole;
                size -= whole * record_;
                if (whole > 0) continue;
            }
            part_[held_++] = *data++;
            --size;
            const size_t want = at_ < 8 ? 8 : pixel_ < u_.Sums.size() ? record_ : 8;
            if (held_ < want) continue;
            held_ = 0;
            const uint8_t* p = part_.data();
            if (at_ < 8) {
                u_.Passes = GetRaw<int32_t>(p);
                pixels_ = GetRaw<int32_t>(p);
                at_ = 8;
            } else if (pixel_ < u_.Sums.size()) {
                std::memcpy(&u_.Sums[pixel_], p, 16);
                if (!photon_) std::memcpy(&u_.Counts[pixel_], p + 16, 4);
                ++pixel_;
            } else {
                u_.PhotonPassTotal = GetRaw<int64_t>(p);
            }
        }
    }
    // The pixel count the header names.
    int32_t Pixels() const { return pixels_; }
    TRenderUpdate& Update() { return u_; }

  private:
    bool photon_;
    size_t record_;
    std::array<uint8_t, 20> part_{};
    size_t held_ = 0, at_ = 0, pixel_ = 0;
    int32_t pixels_ = 0;
    TRenderUpdate u_;
};

// The header's checks: its pixel count against the job's render size
// (`jobPixels`) before its pixels are read or room is made for them, and
// `size`, the update's length, against that count.
void CheckHeader(int32_t passes, int32_t n, uint64_t size, bool photonTraceMode, int64_t jobPixels)
{
    if (passes < 0) throw ERenderUpdateError("The render update has a negative pass count.");
    if (n < 0 || n > MaxUpdatePixels)
        throw ERenderUpdateError("The render update has an impossible pixel count.");
    if (jobPixels != AnyUpdatePixels && n != jobPixels)
        throw ERenderUpdateError("The render update holds " + std::to_string(n) + " pixels, the job " +
                                 std::to_string(jobPixels) + ".");
    if (size != UpdateLength(n, photonTraceMode))
        throw ERenderUpdateError("The render update's length does not match its pixel count.");
}

// The checks of an update laid out whole: per pixel no more samples than its
// passes and a sum those samples can make (render/FilmLimits.h); a pass
// count that its sample counts carry.
void CheckPixels(const TRenderUpdate& u, bool photonTraceMode)
{
    int32_t mostSamples = 0;
    for (size_t i = 0; i < u.Sums.size(); ++i) {
        if (!AllFinite(u.Sums[i]))
            throw ERenderUpdateError("The render update holds a sum that is not a number.");
        // without counts every pixel has a sample of every pass
        int32_t samples = u.Passes;
        if (!photonTraceMode) {
            samples = u.Counts[i];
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
    // every pass gives every pixel a sample: more passes than the fullest
    // pixel holds samples were never rendered
    if (!photonTraceMode && u.Passes > mostSamples)
        throw ERenderUpdateError("The render update claims " + std::to_string(u.Passes) +
                                 " passes, but no pixel of it holds more than " +
                                 std::to_string(mostSamples) + " samples.");
    if (photonTraceMode && u.PhotonPassTotal < 0)
        throw ERenderUpdateError("The render update has a negative photon pass total.");
}

} // namespace

TRenderUpdate DecodeRenderUpdate(std::span<const uint8_t> bytes, bool photonTraceMode, int64_t jobPixels)
{
    if (bytes.size() < 8) throw ERenderUpdateError("The render update is shorter than its header.");
    const uint8_t* p = bytes.data();
    const int32_t passes = GetRaw<int32_t>(p);
    const int32_t n = GetRaw<int32_t>(p);
    CheckHeader(passes, n, bytes.size(), photonTraceMode, jobPixels);
    TUpdateLayout layout(n, photonTraceMode);
    layout.Take(bytes.data(), bytes.size());
    CheckPixels(layout.Update(), photonTraceMode);
    return std::move(layout.Update());
}

TRenderUpdate ReadRenderUpdate(const std::string& fileName, const TFileSeal& seal, bool photonTraceMode,
                               int64_t jobPixels)
{
    // Only the bytes the slave sealed: no length but the job's is read, and
    // nothing of the file is looked at before its digest is the sealed one
    // (a file put in its place tells nothing of its own).
    if (jobPixels < 0 || jobPixels > MaxUpdatePixels || seal.Size != UpdateLength(jobPixels, photonTraceMode))
        throw ERenderUpdateError("The render update's length is not that of an update of the job.");
    TUpdateLayout layout(jobPixels, photonTraceMode);
    const std::string why = ReadSealedFile(fileName, seal, [&layout](const uint8_t* data, size_t size) {
        layout.Take(data, size);
        return std::string();
    });
    if (!why.empty()) throw ERenderUpdateError("The render update cannot be used: " + why + ".");
    CheckHeader(layout.Update().Passes, layout.Pixels(), seal.Size, photonTraceMode, jobPixels);
    CheckPixels(layout.Update(), photonTraceMode);
    return std::move(layout.Update());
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

std::optional<TFileSeal> SaveSlaveUpdate(TDocument& doc, const std::string& fileName)
{
    TFilm& film = doc.Session().Film;
    TPassControl& control = doc.Session().Control;
    if (control.StopRequested || control.AbortRequested) return std::nullopt;
    std::unique_lock lock(film.RenderBufferLock);
    const std::vector<uint8_t> bytes = EncodeSlaveUpdate(doc);
    // in the shared folder: replaced whole, never written through a link,
    // and sealed as written
    TFileSeal seal;
    if (!WriteUpdateFile(fileName, bytes, seal).empty()) return std::nullopt;
    // sent: the next update carries only what comes after it
    std::fill(film.AccumBuffer.begin(), film.AccumBuffer.end(), TVec4{});
    if (!doc.Settings.PhotonTraceMode) std::fill(film.SampleCounts.begin(), film.SampleCounts.end(), 0);
    doc.State.PassThreadsDone = 0;
    doc.State.PassCount = 0;
    return seal;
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
