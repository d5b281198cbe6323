/*
 * Reads and installs the background picture and answers the background frame's questions. The read
 * checks the file, decodes it and limits its pixel count before the document's picture is touched;
 * installing copies it into the shown image and keeps the decoded source, so a placement can refit
 * from the source without reading the file again.
 */
#include "editors/core/StaticBgndValues.h"

#include <filesystem>
#include <memory>

#include "codecs/VecImage.h"
#include "control/Background.h"
#include "render/RenderSession.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "store/RunInputs.h"

namespace cx {

int32_t PreviewHeight(int32_t panelWidth, int32_t pictureWidth, int32_t pictureHeight)
{
    if (pictureWidth <= 0 || pictureHeight <= 0 || panelWidth <= 0) return 0;
    // Widened to 64 bits before multiplying; a 300 wide panel and a 1200 x 800 picture give 300 x
    // 800 / 1200 = 200.
    return int32_t(int64_t(panelWidth) * pictureHeight / pictureWidth);
}

bool ReadBackgroundPicture(const TDocument& doc, const std::string& fileName, TXKTSingleImage& picture,
                           std::string& error)
{
    std::error_code ec;
    // Checked before decoding, so a missing path or a folder gets this message rather than a
    // decoder error.
    if (!std::filesystem::is_regular_file(fileName, ec)) {
        error = "The file is not there or is no picture file.";
        return false;
    }
    try {
        TXKTSingleImage img;
        const TReadingAs reading("the background picture");
        img.LoadFromFile(fileName, doc.Session().Control);
        if (img.Empty()) {
            error = "The picture has no pixels.";
            return false;
        }
        // The product is taken in 64 bits so large dimensions cannot wrap.
        if (int64_t(img.Width()) * img.Height() > MaxBackgroundPixels) {
            error = "The picture is too large (" + std::to_string(img.Width()) + " x " +
                    std::to_string(img.Height()) + " pixels).";
            return false;
        }
        // picture changes only on success; on every failure the caller's picture is left as it
        // was.
        picture = std::move(img);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

void SetBackgroundPicture(TDocument& doc, const std::string& fileName, TXKTSingleImage&& picture)
{
    if (!doc.WatermarkSource) doc.WatermarkSource = std::make_unique<TXKTSingleImage>();
    if (!doc.WatermarkImage) doc.WatermarkImage = std::make_unique<TXKTSingleImage>();
    *doc.WatermarkImage = picture;
    *doc.WatermarkSource = std::move(picture);
    doc.Settings.WatermarkFileName = fileName;
    doc.Settings.ShowWatermark = true;
}

bool ApplyBackgroundPlacement(TDocument& doc, int32_t placement, std::string& error)
{
    // the picture as loaded is kept, so a placement needs no new read of a
    // file that may have gone since
    if (!doc.WatermarkSource || doc.WatermarkSource->Empty()) {
        TXKTSingleImage picture;
        // The stored file name is read again; if that fails, the placement and restart below do
        // not happen.
        if (!ReadBackgroundPicture(doc, doc.Settings.WatermarkFileName, picture, error)) return false;
        SetBackgroundPicture(doc, doc.Settings.WatermarkFileName, std::move(picture));
    }
    doc.Settings.WatermarkProp = placement;
    FitWatermarkImage(doc, true);
    // The refit picture only appears after the render starts again.
    doc.State.RestartPending = 1;
    return true;
}

void UnloadBackground(TDocument& doc)
{
    // Only the flag is cleared; the file name and both images stay, so a later placement can reuse
    // the source without a read.
    doc.Settings.ShowWatermark = false;
}

std::string BeginPositioningRefusal(bool rendering, bool cameraLocked, bool previewShown)
{
    // When neither rendering nor locked, only the preview matters; otherwise the camera lock is
    // reported before the render.
    if (!rendering && !cameraLocked)
        return previewShown ? "Please switch back to render mode first." : std::string();
    return cameraLocked ? "You must unlock the camera first." : "You must stop the render first.";
}

} // namespace cx
