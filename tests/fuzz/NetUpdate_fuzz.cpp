// A slave's render update file as the master receives it (after any check of
// who sent it): read from memory and from the file alike, written back by the
// slave's own writer byte for byte, and merged into render buffers that are
// fresh, nearly full (counts close to their limit, sums close to the largest
// single) or of another size. A refused update leaves the buffers as they
// were; a merged one never overflows a sample count or a sum.
//
// The first byte chooses: bit 0 photon-trace mode, bits 1 and 2 the buffers
// it is merged into. The update's bytes follow.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "control/Document.h"
#include "control/RenderData.h"
#include "online/net/NetUpdate.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "tests/common/TestDocument.h"
#include "tests/fuzz/FuzzCommon.h"

namespace {

using namespace cx;

bool SameUpdate(const TRenderUpdate& a, const TRenderUpdate& b)
{
    return a.Passes == b.Passes && a.Counts == b.Counts && a.PhotonPassTotal == b.PhotonPassTotal &&
           fuzz::SameBits(a.Sums, b.Sums);
}

std::optional<TRenderUpdate> Decoded(std::span<const uint8_t> bytes, bool photon)
{
    try {
        return DecodeRenderUpdate(bytes, photon);
    } catch (const ERenderUpdateError&) {
        return std::nullopt;
    }
}

std::optional<TRenderUpdate> ReadFromFile(const std::string& path, const TFileSeal& seal, bool photon,
                                          int64_t jobPixels)
{
    try {
        return ReadRenderUpdate(path, seal, photon, jobPixels);
    } catch (const ERenderUpdateError&) {
        return std::nullopt;
    }
}

// Render buffers of n pixels as the scenario has them.
void FillBuffers(TDocument& doc, size_t n, int scenario)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    doc.Session().Film.AccumBuffer.assign(n, TVec4{});
    doc.Session().Film.SampleCounts.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const float f = float(i % 5);
        switch (scenario) {
        case 1: // counts at their limit
            doc.Session().Film.AccumBuffer[i] = TVec4{f, 1, 2, 1};
            doc.Session().Film.SampleCounts[i] = kMax - int32_t(i % 3);
            break;
        case 2: // sums at the largest single
            doc.Session().Film.AccumBuffer[i] = TVec4{3.4e38f, -3.4e38f, f, 3.0e38f};
            doc.Session().Film.SampleCounts[i] = int32_t(i % 4);
            break;
        default:
            doc.Session().Film.AccumBuffer[i] = TVec4{f, f * 0.5f, 0.25f, 1};
            doc.Session().Film.SampleCounts[i] = int32_t(i % 3);
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    using fuzz::Require;
    fuzz::WorkFolder();
    fuzz::TInputBytes in(data, size);
    const uint8_t flags = in.Byte();
    const bool photon = flags & 1;
    const int scenario = (flags >> 1) & 3;
    const std::span<const uint8_t> bytes = in.Rest();

    const std::optional<TRenderUpdate> update = Decoded(bytes, photon);
    const std::string file = fuzz::WriteInput("$upd001.tmp", bytes.data(), bytes.size());
    const TFileSeal seal =
        SealOfBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // the pixel count its header claims, as a job's
    int32_t claimed = 0;
    if (bytes.size() >= 8) std::memcpy(&claimed, bytes.data() + 4, 4);
    const std::optional<TRenderUpdate> fromFile =
        ReadFromFile(file, seal, photon, std::max<int64_t>(claimed, 0));
    Require(update.has_value() == fromFile.has_value() && (!update || SameUpdate(*update, *fromFile)),
            "an update reads the same from memory and from its sealed file");
    if (!update) return 0;
    const TRenderUpdate& u = *update;
    // the job's render size is checked before the rest is read
    const int64_t pixels = int64_t(u.Sums.size());
    Require(!ReadFromFile(file, seal, photon, pixels + 1),
            "an update of another size than the job's is refused");
    // its bytes are those sealed, or it is refused
    TFileSeal other = seal;
    other.Digest[0] = other.Digest[0] == '0' ? '1' : '0';
    Require(!ReadFromFile(file, other, photon, pixels), "an update that is not as sealed is refused");
    Require(u.Passes >= 0 && u.PhotonPassTotal >= 0, "an update's totals are not negative");
    Require(photon ? u.Counts.empty() : u.Counts.size() == u.Sums.size(), "an update has a count per pixel");
    for (size_t i = 0; i < u.Sums.size(); ++i)
        Require(std::isfinite(u.Sums[i].x) && std::isfinite(u.Sums[i].y) && std::isfinite(u.Sums[i].z) &&
                    std::isfinite(u.Sums[i].w) && (photon || u.Counts[i] >= 0),
                "an update's sums are numbers and its counts not negative");

    // written back by the slave's writer: the same bytes
    doc.Settings.PhotonTraceMode = photon;
    doc.Session().Film.AccumBuffer = u.Sums;
    doc.Session().Film.SampleCounts = photon ? std::vector<int32_t>(u.Sums.size(), 7) : u.Counts;
    doc.State.PassCount = u.Passes;
    PhotonPassTotal = photon ? u.PhotonPassTotal : 0;
    const std::vector<uint8_t> again = EncodeSlaveUpdate(doc);
    Require(again.size() == bytes.size() && std::memcmp(again.data(), bytes.data(), bytes.size()) == 0,
            "an update written back is the update read");

    // merged into the buffers
    const size_t n = u.Sums.size() + (scenario == 3 ? 1 : 0);
    FillBuffers(doc, n, scenario);
    const std::vector<TVec4> sums = doc.Session().Film.AccumBuffer;
    const std::vector<int32_t> counts = doc.Session().Film.SampleCounts;
    const bool merged = MergeRenderUpdate(doc, u);
    if (!merged) {
        Require(fuzz::SameBits(doc.Session().Film.AccumBuffer, sums) &&
                    doc.Session().Film.SampleCounts == counts,
                "a refused update changes nothing");
    } else {
        Require(scenario != 3, "an update of another render size is refused");
        for (size_t i = 0; i < n; ++i) {
            const int64_t expected = int64_t(counts[i]) + (photon ? 0 : int64_t(u.Counts[i]));
            Require(expected <= std::numeric_limits<int32_t>::max() &&
                        doc.Session().Film.SampleCounts[i] == expected,
                    "a merged count is the sum of both counts and never overflows");
            const TVec4& s = doc.Session().Film.AccumBuffer[i];
            Require(std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.z) && std::isfinite(s.w),
                    "a merged sum stays a number");
        }
    }
    doc.Session().Film.AccumBuffer.clear();
    doc.Session().Film.SampleCounts.clear();
    doc.State.PassCount = 0;
    PhotonPassTotal = 0;
    doc.Settings.PhotonTraceMode = false;
    return 0;
}
