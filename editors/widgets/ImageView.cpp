/*
 * Converts scene pictures to Qt images, exports them to files, and keeps a panel's height matched
 * to its width. ToQImage samples the nearest texel, taking a direct copy for byte pictures and an
 * exponent-and-clamp path otherwise. ExportPicture either saves through the picture's own saver or
 * writes PNG bytes as hexadecimal text, returning any error as a string. FitHeightToWidth attaches
 * a watcher object that runs the fit callback later, from the event loop.
 */
#include "editors/widgets/ImageView.h"

#include <QEvent>
#include <QObject>
#include <QResizeEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <vector>

#include "codecs/VecImage.h"
#include "store/AtomicFile.h"
#include "text/AsciiText.h"

namespace cx {

QImage ToQImage(const TXKTSingleImage& picture, int maxSide, float exponent)
{
    if (picture.Empty()) return QImage();
    int w = picture.Width(), h = picture.Height();
    // Scales so the longer side equals maxSide. For example, 2000×1000 with maxSide 512 gives a
    // scale of 0.256 and an output of 512×256. The max(1, …) keeps a very thin picture at least
    // one pixel wide or high.
    if (maxSide > 0 && std::max(w, h) > maxSide) {
        const double s = double(maxSide) / std::max(w, h);
        w = std::max(1, int(w * s));
        h = std::max(1, int(h * s));
    }
    const bool bytes = picture.Format() == TImageFormat::A8R8G8B8;
    QImage out(w, h, QImage::Format_ARGB32);
    auto channel = [exponent](float v) {
        // The !(v > 0) test also catches NaN, so NaN and negative values both become 0.
        if (!(v > 0)) return 0;
        if (exponent != 1.0f) v = std::pow(v, exponent);
        return std::min(255, int(v * 255.0f + 0.5f));
    };
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        // The multiplication uses 64-bit arithmetic, so y × height cannot overflow int for large
        // pictures.
        const int sy = int(int64_t(y) * picture.Height() / h);
        for (int x = 0; x < w; ++x) {
            const int sx = int(int64_t(x) * picture.Width() / w);
            // A byte picture with no exponent has its 32-bit pixels copied as they are.
            if (bytes && exponent == 1.0f) {
                row[x] = picture.GetPixel32(sx, sy);
            } else {
                const TColorFPRec c = picture.GetPixelFP(sx, sy);
                // Alpha comes from the picture only for byte formats; float pictures come out
                // opaque.
                row[x] = qRgba(channel(c.R), channel(c.G), channel(c.B), bytes ? int(c.A * 255 + 0.5f) : 255);
            }
        }
    }
    return out;
}

std::string ExportPicture(const TXKTSingleImage& picture, const std::string& fileName)
{
    try {
        // The extension is compared ignoring ASCII case, so ".TXT" also takes the hex path.
        if (!SameTextAscii(std::filesystem::path(fileName).extension().string(), ".txt")) {
            picture.SaveToFileForceDir(fileName);
            return std::string();
        }
        static const char digits[] = "0123456789ABCDEF";
        const std::vector<uint8_t> png = picture.SaveToMemory("png");
        std::string text;
        text.reserve(png.size() * 2);
        for (uint8_t b : png) {
            // The high nibble is written first, so byte 0x8A becomes the two characters "8A".
            text += digits[b >> 4];
            text += digits[b & 15];
        }
        // the folders made when missing, as for the other formats
        WithFoldersOf(fileName, [&] { WriteFileAtomic(fileName, text); });
        return std::string();
    } catch (const std::exception& e) {
        // Any exception turns into its message, so an empty result means the export succeeded.
        return e.what();
    }
}

QString PictureFilter()
{
    return "Pictures (" + QString::fromStdString(TXKTSingleImage::OpenPatterns()) + ");;All files (*)";
}

std::string SaveImageFailureText(const std::string& why)
{
    return "Error saving image to file!" + (why.empty() ? std::string() : "\r\n\r\n" + why);
}

namespace {

// Watches the panel it belongs to (and goes with it).
class TWidthWatcher : public QObject
{
  public:
    TWidthWatcher(QWidget* panel, std::function<void()> fit) : QObject(panel), fit_(std::move(fit))
    {
        panel->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // posted_ merges a burst of resizes into one queued fit. Height-only resizes are ignored,
        // so the fit changing the panel's height does not trigger itself again.
        if (event->type() == QEvent::Resize && !posted_) {
            const auto* r = static_cast<QResizeEvent*>(event);
            if (r->size().width() != r->oldSize().width()) {
                posted_ = true;
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        posted_ = false;
                        fit_();
                    },
                    Qt::QueuedConnection);
            }
        }
        // Returning false lets the panel still handle its own resize.
        return false;
    }

  private:
    std::function<void()> fit_;
    bool posted_ = false;
};

} // namespace

void FitHeightToWidth(QWidget* panel, std::function<void()> fit)
{
    // The watcher's parent is the panel, so it is deleted together with the panel.
    new TWidthWatcher(panel, std::move(fit));
}

} // namespace cx
