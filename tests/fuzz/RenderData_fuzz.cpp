// A render data file (".cdz", or an older ".cvz") with the render's settings
// beside it, read into render buffers that hold a render already. A refused
// file leaves the render as it was; a file taken is in the buffers as the
// file holds it, written back it gives the same bytes (a file in the current
// layout: the very bytes read) and reads back the same. The unit and axes
// the settings name are those its own settings, written again, name.
//
// Bytes: flags (bit 0 the older extension, bit 1 the extension in
// capitals), the render data's length (16 bits) and bytes, then the
// settings text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control/Document.h"
#include "control/HeadlessWindow.h"
#include "control/RenderData.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/ModelUnit.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"
#include "tests/fuzz/FuzzCommon.h"

namespace {

using namespace cx;
using fuzz::Require;

struct TRenderState
{
    int32_t width, height, passes;
    int64_t photonPassTotal;
    std::vector<TVec4> sums;
    std::vector<int32_t> counts;
};

TRenderState CurrentRender(TDocument& doc)
{
    return {doc.Camera.ViewWidth,   doc.Camera.ViewHeight,          doc.State.PassCount.load(),
            PhotonPassTotal.load(), doc.Session().Film.AccumBuffer, doc.Session().Film.SampleCounts};
}

bool Same(const TRenderState& a, const TRenderState& b)
{
    return a.width == b.width && a.height == b.height && a.passes == b.passes &&
           a.photonPassTotal == b.photonPassTotal && fuzz::SameBits(a.sums, b.sums) && a.counts == b.counts;
}

std::optional<TRenderData> Decoded(std::span<const uint8_t> bytes, bool older)
{
    try {
        return DecodeRenderData(bytes, older);
    } catch (const ERenderDataError&) {
        return std::nullopt;
    }
}

std::span<const uint8_t> Bytes(const std::string& s)
{
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    fuzz::ResetForInput(doc);
    InstallHeadlessApp(doc);
    fuzz::TInputBytes in(data, size);
    const uint8_t flags = in.Byte();
    const bool older = flags & 1;
    const std::span<const uint8_t> bytes = in.Piece();
    const std::span<const uint8_t> settings = in.Rest();
    std::string ext = older ? ".cvz" : ".cdz";
    if (flags & 2) ext = older ? ".CVZ" : ".CDZ";
    const std::string path = fuzz::WriteInput("render" + ext, bytes.data(), bytes.size());
    const std::string settingsPath =
        fuzz::WriteInput("render" + ext + ".cfg", settings.data(), settings.size());

    // a render of its own in the buffers
    SetRenderSize(doc, 3, 2);
    PrepareRenderPass(doc);
    for (size_t i = 0; i < doc.Session().Film.AccumBuffer.size(); ++i) {
        doc.Session().Film.AccumBuffer[i] = TVec4{float(i), 0.5f, 2.0f, 1.0f};
        doc.Session().Film.SampleCounts[i] = int32_t(i + 1);
    }
    doc.State.PassCount = 5;
    PhotonPassTotal = 11;
    const TRenderState before = CurrentRender(doc);

    const std::optional<TRenderData> d = Decoded(bytes, older);
    RenderDataOpenFileName = path;
    bool read = false;
    try {
        read = ReadRenderData(doc, true);
        Require(read, "a file named without a dialog is read or refused");
    } catch (const ERenderDataError&) {
    }
    Require(read == d.has_value(), "the file is taken as its bytes are");
    if (!read) {
        Require(Same(CurrentRender(doc), before), "a refused file leaves the render as it was");
    } else {
        Require(Same(CurrentRender(doc),
                     {d->Width, d->Height, d->PassCount, d->PhotonPassTotal, d->Sums, d->Counts}),
                "the buffers hold the file's render");
        const std::vector<uint8_t> again = EncodeRenderBuffers(doc);
        Require(again == EncodeRenderData(d->Width, d->Height, d->PassCount, d->PhotonPassTotal, d->Sums,
                                          d->Counts),
                "the buffers are written as read");
        auto digit = [&](size_t i) { return bytes[i] >= '0' && bytes[i] <= '9'; };
        const bool current = !older && bytes.size() >= 6 && (bytes[0] | 0x20) == 'c' &&
                             (bytes[1] | 0x20) == 'd' && (bytes[2] | 0x20) == 'x' && digit(3) && digit(4) &&
                             digit(5);
        if (current)
            Require(again.size() == bytes.size() &&
                        std::memcmp(again.data() + 6, bytes.data() + 6, bytes.size() - 6) == 0,
                    "a file of the current layout is written back as it was");
    }

    // the render's settings: the unit and the axes it was made with
    const TUnitAndAxes named = RenderDataUnitAndAxes(path, "");
    const TUnitAndAxes own = SettingsFileUnitAndAxes(settingsPath);
    Require(named.Unit == own.Unit && named.SwapYZ == own.SwapYZ, "a render's settings are those beside it");
    if (named.Unit) doc.ModelUnit = *named.Unit;
    if (named.SwapYZ) doc.Settings.SwapYZ = *named.SwapYZ;

    // saved as the program saves a render: its data and its settings beside it
    const std::string copy = fuzz::WorkFolder() + "again.cdz";
    WriteRenderDataFile(doc, copy);
    if (read) {
        const std::optional<TRenderData> back = Decoded(Bytes(test_support::ReadAll(copy)), false);
        Require(back && back->Width == d->Width && back->Height == d->Height &&
                    back->PassCount == d->PassCount && back->PhotonPassTotal == d->PhotonPassTotal &&
                    fuzz::SameBits(back->Sums, d->Sums) && back->Counts == d->Counts,
                "a render written back reads back the same");
    }
    const TUnitAndAxes back = SettingsFileUnitAndAxes(RenderSettingsFile(copy));
    Require(back.Unit == (named.Unit ? *named.Unit : muInch) && back.SwapYZ == named.SwapYZ.value_or(false),
            "the unit and axes written are those read");
    return 0;
}
