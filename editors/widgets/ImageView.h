#pragma once
// Pictures of the scene's image type shown in widgets: textures, normal
// maps, icons and environment-map thumbnails.

#include <QImage>

#include <functional>
#include <string>

class QWidget;

namespace cx {

class TXKTSingleImage;

// The picture as a Qt image, scaled down (nearest texel) so that its longer
// side is at most maxSide (0: full size); float pictures are clamped to 0..1,
// each channel raised to `exponent` first (1: as they are).
QImage ToQImage(const TXKTSingleImage& picture, int maxSide = 0, float exponent = 1.0f);

// The image dialogs' export: the picture saved by the file's extension
// (folders made as needed); ".txt", the "PNG hex data as text" choice, writes
// the PNG's bytes as one line of upper-case hexadecimal digits. Empty, or why
// it failed (what failed, and that an earlier file was kept).
std::string ExportPicture(const TXKTSingleImage& picture, const std::string& fileName);

// The open dialogs' filter of pictures: every kind the decoders read, and
// all files.
QString PictureFilter();

// The image dialogs' text of a failed save: the message, and why.
std::string SaveImageFailureText(const std::string& why);

// Keeps a picture panel's height fitted to its width: `fit` runs, posted and
// once for a burst of changes, whenever the panel's own width changes, the
// width a hidden panel only gets when it is shown again included. (Fitting at
// the frame's resize alone misses a panel laid out after its frame.)
void FitHeightToWidth(QWidget* panel, std::function<void()> fit);

} // namespace cx
