// "Save image as...": the rendered picture as the view shows it, in any
// format the image class writes (optionally with its alpha channel as a
// transparent background), or the linear average radiance of every pixel as
// a Radiance HDR file of our own writer. A render region saves the region.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/VecImage.h"
#include "control/FileUi.h"

namespace cx {

struct TDocument;

// The type entries of the save dialog, the HDR entry last.
const std::vector<TFileFilter>& ImageSaveFilters();
// The entry selected at first ("Portable Network Graphics").
int32_t DefaultImageFilter();
// An entry's type: its first pattern lower-cased without "*." ("jpg").
std::string FilterType(const TFileFilter& filter);
// The model file's path without its extension: the name proposed.
std::string ImageNameProposal(const std::string& modelFileName);
// Whether the type's format keeps an alpha channel.
bool TypeKeepsAlpha(const std::string& type);

// The rectangle of the document's render saved: the render region (its
// bounds are inclusive) clipped to the render, or the whole render.
struct TImageRect
{
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
};
TImageRect ExportRect(const TDocument& doc);

// The Radiance HDR file of the rectangle of the document's render buffers:
// the header, then every pixel's average (sum / count; 0 without samples) in
// RGBE, rows from the top, without run-length coding.
std::vector<uint8_t> EncodeRadianceHdr(const TDocument& doc, const TImageRect& rect);
// The picture to save: the rectangle of the developed picture (or of the
// OpenGL preview when it is the view shown); opaque unless `transparent`.
TXKTSingleImage ExportPicture(const TDocument& doc, const TImageRect& rect, bool transparent,
                              bool fromPreview);

// What a file name whose extension names no image type is told, with the
// types that are written.
std::string UnknownImageTypeText(const std::string& extension);

// The action: pauses the passes, asks for the file (and the transparency),
// writes it and resumes. Main thread.
// The question before a picture replaces an existing file.
std::string ReplaceImageText(const std::string& fileName);
void acSaveImageExecute(TDocument& doc);

} // namespace cx
