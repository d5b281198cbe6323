/*
 * Builds the drag preview of the background picture. BuildBackgroundPreview refuses while
 * rendering is active or no background is shown. Otherwise it refits WatermarkImage with the
 * offsets kept as they are, and ComposeOver lays the developed display image over it. ComposeOver
 * brings both images to 32-bit pixels, copies the background in opaque, then blends the picture on
 * top by its alpha, each clipped to the output size.
 */
#include "control/BackgroundPreview.h"

#include <algorithm>

#include "codecs/VecImage.h"
#include "control/Background.h"
#include "render/RenderSession.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "scene/Global.h"

namespace cx {

namespace {

// 32-bit pixels of a picture, converted when it holds another format.
const TXKTSingleImage& As32Bit(const TXKTSingleImage& image, TXKTSingleImage& converted)
{
    // An empty or already 32-bit image is returned itself with no copy; otherwise the returned
    // reference points into the caller's `converted`, so it lives only as long as that object.
    if (image.Empty() || image.Format() == TImageFormat::A8R8G8B8) return image;
    converted = image;
    converted.ConvertTo(TImageFormat::A8R8G8B8);
    return converted;
}

inline uint32_t Blend(uint32_t over, uint32_t under)
{
    const uint32_t a = over >> 24;
    uint32_t result = 0xff000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t o = (over >> shift) & 0xffu;
        const uint32_t u = (under >> shift) & 0xffu;
        // Blue, green and red (shifts 0, 8, 16) are mixed as o·a + u·(255−a), rounded by adding
        // 127 before dividing by 255. For example a 128, o 255, u 0 gives 32767/255 = 128. The
        // alpha byte of the result is always 255.
        result |= ((o * a + u * (255u - a) + 127u) / 255u) << shift;
    }
    return result;
}

} // namespace

void ComposeOver(const TXKTSingleImage& picture, const TXKTSingleImage& background, int32_t width,
                 int32_t height, std::vector<uint32_t>& out)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    out.assign(size_t(width) * size_t(height), 0xff000000u);
    TXKTSingleImage convertedPicture, convertedBackground;
    const TXKTSingleImage& over = As32Bit(picture, convertedPicture);
    const TXKTSingleImage& under = As32Bit(background, convertedBackground);
    // Each image is clipped to its own size and to the output, so pixels that neither image
    // reaches keep the opaque black fill.
    const int32_t underW = std::min(under.Width(), width), underH = std::min(under.Height(), height);
    const int32_t overW = std::min(over.Width(), width), overH = std::min(over.Height(), height);
    for (int32_t y = 0; y < underH; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(under.ScanLine(y));
        uint32_t* dst = out.data() + size_t(y) * size_t(width);
        for (int32_t x = 0; x < underW; ++x)
            dst[x] = row[x] | 0xff000000u;
    }
    for (int32_t y = 0; y < overH; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(over.ScanLine(y));
        uint32_t* dst = out.data() + size_t(y) * size_t(width);
        for (int32_t x = 0; x < overW; ++x)
            dst[x] = Blend(row[x], dst[x]);
    }
}

bool BuildBackgroundPreview(TDocument& doc, TBackgroundPreview& out)
{
    // The draw threads and consecutive passes read the display image composed below.
    if (RunState.ContinueRendering.load() || RunState.DrawThreadsRunning.load(std::memory_order_acquire) != 0)
        return false;
    if (!doc.Settings.ShowWatermark || !doc.WatermarkImage || !doc.WatermarkSource ||
        doc.WatermarkSource->Empty())
        return false;
    if (doc.Camera.ViewWidth <= 0 || doc.Camera.ViewHeight <= 0) return false;
    // With false the offsets are not recomputed, so the position the user has dragged to is the
    // one shown.
    FitWatermarkImage(doc, false);
    out.Width = doc.Camera.ViewWidth;
    out.Height = doc.Camera.ViewHeight;
    ComposeOver(doc.Session().Film.DisplayImage, *doc.WatermarkImage, out.Width, out.Height, out.Pixels);
    return true;
}

} // namespace cx
