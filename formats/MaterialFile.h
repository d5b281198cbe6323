#pragma once
// The reader of material definition files (the library's "*.txt" files, also
// inside downloaded materials) and the application of the global library to
// the model's materials after a load.
//
// Definition files come from downloads, so their contents are outside input:
// a "Texture" or "Normal Map" value is reduced to a plain file name inside the
// library's picture folders, and embedded pictures are size-checked before
// anything decodes them.

#include <cstdint>
#include <string>
#include <string_view>

#include "scene/ModelUnit.h"
#include "scene/ReadNotes.h"

namespace cx {

class TMaterial;
struct TPassControl;
struct TRenderSettings;
struct TScene;

// Fills m from the definition file at path; its pictures go to the scene's
// texture table and its coordinates change on the scene's faces that use m.
// False when there is no such file (m unchanged). A line whose value cannot
// be taken (no number, not finite, beyond its type, a fraction in a
// whole-number key) is refused: its setting keeps its value, the lines
// after it are read, and all such lines are one problem in notes, for the
// caller to show. makeTexture is handed to the normal-map loader for
// "Normal Map" lines. Grass lengths are kept in `unit` (the model's, or the
// one a load reads in). Pictures named by file are looked for in the picture
// folders of `settings`; `control`'s stop ends a picture's read.
bool ReadMaterialFile(const TRenderSettings& settings, TScene& scene, const TPassControl& control,
                      TMaterial& m, const std::string& path, bool makeTexture, TReadNotes& notes,
                      TModelUnit unit);
// The same without loading the texture and normal-map pictures (their lines
// are read past, the icon is still taken): a library list's entries, read
// while the draw threads may be reading the texture table.
bool ReadMaterialFileWithoutPictures(const TRenderSettings& settings, TMaterial& m, const std::string& path,
                                     TModelUnit unit);

// After a model load: materials of the scene named like emitters or portals
// become lights, and every material takes the first library file of the
// settings' materials folder whose name begins its own (its grass lengths
// kept in the model's unit).
void ApplyMaterialLibrary(const TRenderSettings& settings, TScene& scene, const TPassControl& control,
                          TModelUnit unit, TReadNotes& notes);

// The file-name part of a picture value from a definition file ('\' and '/'
// both separate); empty when nothing safe is left ("", ".", "..").
std::string LibraryPictureName(std::string_view value);

// Largest embedded picture accepted: decoded bytes and pixels per side.
inline constexpr int64_t MaxEmbeddedPictureBytes = int64_t(64) << 20;
inline constexpr int32_t MaxEmbeddedPictureSide = 16384;

// Checks Base64 picture data before it is decoded: its size, and the width and
// height its header states (PNG, JPEG, GIF or BMP). False, with the reason,
// for anything else.
bool CheckEmbeddedPicture(std::string_view base64, std::string* reason = nullptr);

} // namespace cx
