#pragma once
// The static background frame's values, without widgets: loading a picture
// (checked before it replaces the shown one), its placement, unloading it,
// and when the interactive positioning may begin.

#include <cstdint>
#include <string>

namespace cx {

struct TDocument;

class TXKTSingleImage;

// Pictures larger than this are refused (both copies of a picture are held).
inline constexpr int64_t MaxBackgroundPixels = int64_t(64) * 1024 * 1024;

// Height of a preview of the given width that keeps the picture's aspect.
int32_t PreviewHeight(int32_t panelWidth, int32_t pictureWidth, int32_t pictureHeight);

// Reads a picture for the background: a regular file whose picture has at
// least one pixel and at most MaxBackgroundPixels. On failure `error` says
// why and nothing else changes. The stop of the document's render ends the read.
bool ReadBackgroundPicture(const TDocument& doc, const std::string& fileName, TXKTSingleImage& picture,
                           std::string& error);
// Makes a read picture the background (the caller holds the pause): the
// source and the shown picture, the file name, shown.
void SetBackgroundPicture(TDocument& doc, const std::string& fileName, TXKTSingleImage&& picture);
// Placement 0 stretch, 1 fit, 2 original size: the shown picture refitted to
// the render size, a restart asked for (the caller holds the pause).
// Returns false, changing nothing, when the source picture cannot be had.
bool ApplyBackgroundPlacement(TDocument& doc, int32_t placement, std::string& error);
// The picture is no longer shown; the file name stays for the next load.
void UnloadBackground(TDocument& doc);

// The message that refuses "Begin positioning", or empty when it may begin.
std::string BeginPositioningRefusal(bool rendering, bool cameraLocked, bool previewShown);

} // namespace cx
