// Background picture fitting.
#include "control/Background.h"

#include <algorithm>

#include "codecs/VecImage.h"
#include "control/CameraView.h"
#include "scene/Document.h"
#include "scene/Global.h"

namespace cx {

void FitWatermarkImage(TDocument& doc, bool updateOffsets)
{
    // Without a target image there is nothing to rebuild, and the offsets stay untouched.
    if (!doc.WatermarkImage) return;
    const int W = doc.Camera.ViewWidth;
    const int H = doc.Camera.ViewHeight;
    // A view with no area empties the target instead of building a zero-sized picture.
    if (W <= 0 || H <= 0) {
        doc.WatermarkImage->Clear();
        doc.WatermarkImage->UpdateSize();
        return;
    }
    TXKTSingleImage img = doc.WatermarkSource ? *doc.WatermarkSource : TXKTSingleImage();
    const int sw = img.Width();
    const int sh = img.Height();
    const bool hasPicture = sw > 0 && sh > 0;
    const int prop =
        (doc.Settings.WatermarkProp == 1 || doc.Settings.WatermarkProp == 2) ? doc.Settings.WatermarkProp : 0;
    if (prop == 1) {
        if (hasPicture) {
            const float e = static_cast<float>(static_cast<double>(sh) / static_cast<double>(sw));
            int nw, nh;
            // Cover mode: e is the source's height over its width. A view relatively taller than
            // the source is filled by height and overflows sideways. For example, a 200x100 source
            // (e 0.5) in a 100x100 view becomes 200x100 with WatermarkOffsetX 50, centring it.
            if (static_cast<double>(H) / static_cast<double>(W) > static_cast<double>(e)) {
                nw = TruncToInt(static_cast<double>(H) / static_cast<double>(e));
                nh = H;
                if (updateOffsets) {
                    doc.Settings.WatermarkOffsetY = 0;
                    doc.Settings.WatermarkOffsetX = (nw - W) / 2;
                }
            } else {
                nw = W;
                nh = TruncToInt(static_cast<double>(W) * static_cast<double>(e));
                if (updateOffsets) {
                    doc.Settings.WatermarkOffsetX = 0;
                    doc.Settings.WatermarkOffsetY = (nh - H) / 2;
                }
            }
            // Truncating a very thin aspect ratio can give zero, so each side is kept at least 1.
            img.Resize(std::max(nw, 1), std::max(nh, 1), TResizeFilter::Bilinear);
        }
    } else if (prop == 2) {
        if (updateOffsets) {
            doc.Settings.WatermarkOffsetX = (sw - W) / 2;
            doc.Settings.WatermarkOffsetY = (sh - H) / 2;
        }
    } else {
        if (updateOffsets) {
            doc.Settings.WatermarkOffsetX = 0;
            doc.Settings.WatermarkOffsetY = 0;
        }
        if (hasPicture) img.Resize(W, H, TResizeFilter::Bilinear);
    }

    const TImageFormat format = hasPicture ? img.Format() : TImageFormat::A8R8G8B8;
    TXKTSingleImage t(W, H, format);
    // Copying to minus the offsets makes the offset the picture pixel that lands at the view's
    // top-left corner.
    if (hasPicture)
        t.CopyRect(img, 0, 0, img.Width(), img.Height(), -doc.Settings.WatermarkOffsetX,
                   -doc.Settings.WatermarkOffsetY);
    *doc.WatermarkImage = t;
    // Stereo: columns W/4 to 3W/4 of t fill both halves; with W 800, columns 200..599 go to 0..399
    // and to 400..799. Reading from t rather than the target stops the second copy from reading
    // columns the first has overwritten.
    if (doc.Settings.Stereo) {
        doc.WatermarkImage->CopyRect(t, W / 4, 0, W / 2, H, 0, 0);
        doc.WatermarkImage->CopyRect(t, W / 4, 0, W / 2, H, W / 2, 0);
    }
    doc.WatermarkImage->UpdateSize();
}

} // namespace cx
