#pragma once
// The writer of material definition files, the reader's counterpart
// (formats/MaterialFile.h): the lines of a standard, emitter or grass material
// as the save dialog chose them, the library file and picture paths of a
// material name, and the atomic write of the file.
//
// A material name becomes a file name and a folder name of the library, so
// it is made safe first: no folder parts, no control characters.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scene/ModelUnit.h"

namespace cx {

class TMaterial;
class TXKTSingleImage;
struct TRenderSettings;

// The three kinds of a library material (the material frames' kinds).
enum TMaterialKind : int32_t { mkStandard = 0, mkEmitter = 1, mkGrass = 2 };

// What the save dialog decided: which settings go into the file, whether it
// is uploaded (pictures embedded, nothing saved locally), the author text and
// the icon.
struct TMaterialSaveChoice
{
    bool Diffuse = true;
    bool Shininess = true;
    bool Reflection = true;
    bool Transparency = true;
    bool Refraction = true;
    bool BumpDepth = true;
    bool Color = true;
    bool TextureImage = true;
    bool NormalMap = true;
    bool TextureManipulation = true;
    bool RecreateUV = false;
    bool Upload = false;
    std::string Author;
    const TXKTSingleImage* Icon = nullptr; // 128 x 128, or none
};

// The kind a material is saved as: emitter before grass, as the editor shows it.
TMaterialKind MaterialKindOf(const TMaterial& m);

// The picture file name a texture or normal-map line names: the name part of
// the material's file, made a name that the image writer can write (the same
// name with ".png" when its format cannot be written). Empty without a file.
std::string LibraryPictureFileName(const std::string& fileName);

// The definition lines of m (no line endings). Grass lengths are written in
// inches and the density per square foot, from `unit` (the model's). With
// Upload, texture and normal-map data lines embed the pictures.
std::vector<std::string> MaterialDefinitionLines(const TMaterial& m, TMaterialKind kind,
                                                 const TMaterialSaveChoice& choice, TModelUnit unit);

// A material name as a library file name: trimmed; folder separators, ':'
// and control characters become '_'; leading dots and blanks are dropped.
// Empty when nothing is left.
std::string SafeMaterialFileName(std::string_view name);

// The definition file of a material name in a library folder (a folder with
// or without a closing separator): folder + safe name + ".txt"; empty when
// the name has no safe form.
std::string MaterialDefinitionPath(const std::string& folder, std::string_view name);
// The texture and normal-map files of a saved material: the settings'
// MaterialTexturesFolder (MaterialNormalMapsFolder) + safe name + "/" + the
// picture's file name.
std::string LibraryTexturePath(const TRenderSettings& settings, std::string_view name,
                               const std::string& pictureFile);
std::string LibraryNormalMapPath(const TRenderSettings& settings, std::string_view name,
                                 const std::string& pictureFile);

// Saves the texture and normal-map pictures that the lines name into the
// library's picture folders (folders made as needed). False with the path
// that failed in `failed`.
bool SaveMaterialPictures(const TRenderSettings& settings, const TMaterial& m, TMaterialKind kind,
                          const TMaterialSaveChoice& choice, std::string_view name, std::string& failed);

// Saves a material to the library: its definition file (`definitionPath`,
// of MaterialDefinitionPath) with these lines, and the pictures they name,
// all of them or none: a failure at any step keeps every earlier file as it
// was and removes the folders made for it. Empty on success, else what
// failed and what was kept.
std::string SaveLibraryMaterial(const TRenderSettings& settings, const TMaterial& m, TMaterialKind kind,
                                const TMaterialSaveChoice& choice, std::string_view name,
                                const std::string& definitionPath, const std::vector<std::string>& lines);

// UTF-8 text with CR LF after every line.
std::string JoinDefinitionLines(const std::vector<std::string>& lines);

// Writes the lines (joined as above) to path through a temporary file beside
// it that replaces the target, so a failed write leaves the old file whole.
// The folder is made when missing. False, with the reason, on any failure.
bool WriteMaterialDefinition(const std::string& path, const std::vector<std::string>& lines,
                             std::string* error = nullptr);

} // namespace cx
