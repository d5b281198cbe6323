// The software view while the static background picture is dragged into
// place.
#include <QPainter>

#include <cstring>

#include "app/ui/MainWindow.h"
#include "control/BackgroundPreview.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Document.h"

namespace cx {

void TfrmMain::ShowBackgroundPreview()
{
    TBackgroundPreview preview;
    if (!BuildBackgroundPreview(doc_, preview)) return;
    QImage image(preview.Width, preview.Height, QImage::Format_RGB32);
    for (int y = 0; y < preview.Height; ++y)
        std::memcpy(image.scanLine(y), preview.Pixels.data() + size_t(y) * size_t(preview.Width),
                    size_t(preview.Width) * sizeof(uint32_t));
    backgroundPreview_ = std::move(image);
    pbDisp_->repaint();
}

bool TfrmMain::PaintBackgroundPreview(QPainter& painter)
{
    if (backgroundPreview_.isNull()) return false;
    // a pass draws over the old place: the preview is stale from then on
    if (RunState.ContinueRendering.load() || RunState.DrawThreadsRunning.load() != 0 ||
        backgroundPreview_.width() != doc_.Camera.ViewWidth ||
        backgroundPreview_.height() != doc_.Camera.ViewHeight) {
        backgroundPreview_ = QImage();
        return false;
    }
    painter.drawImage(0, 0, backgroundPreview_);
    return true;
}

} // namespace cx
