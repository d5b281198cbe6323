/*
 * Writes material definitions for the library. It builds the text lines of a definition file for a
 * standard, emitter or grass material, as a save choice selects them, and turns a material name
 * into a safe file name and into the library paths of its definition and pictures.
 * SaveLibraryMaterial first encodes every picture in memory, then makes the missing folders, then
 * writes the definition and its pictures as one atomic file set. If that write fails, it removes
 * the folders it made. With an upload choice the pictures go into the definition as Base64 PNG
 * lines instead of separate files.
 */
#include "formats/MaterialWriter.h"

#include <sys/stat.h>

#include <filesystem>

#include "codecs/VecImage.h"
#include "formats/MaterialFile.h"
#include "scene/Global.h"
#include "scene/KeyValue.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/Paths.h"
#include "scene/Textures.h"
#include "store/AtomicFile.h"
#include "store/FileOps.h"
#include "text/AsciiText.h"

namespace cx {

namespace fs = std::filesystem;

namespace {

// "Key =" for an empty value: the line ends after the sign.
std::string KeyText(std::string_view key, std::string_view value)
{
    if (value.empty()) return std::string(key) + " =";
    return FormatString(key, value);
}

// Adds a '/' only when the folder is non-empty and does not already end in a separator, so "lib"
// and "lib/" both give "lib/a.txt", and an empty folder gives the bare name.
std::string FolderJoin(const std::string& folder, std::string_view name)
{
    std::string out = folder;
    if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
    out += name;
    return out;
}

// The file name a texture line names: none for no texture, nor for the plain
// picture a normal map was given (a reader makes it again).
std::string TextureFile(const TMaterial& m)
{
    if (!m.TextureImage || HasPlainNormalMapTexture(m)) return {};
    // The line holds only a plain file name, in a format the picture can be saved in, so it
    // matches the file LibraryPictures writes.
    return LibraryPictureFileName(m.TextureFileName);
}

void TextureLines(std::vector<std::string>& lines, const TMaterial& m, const TMaterialSaveChoice& c)
{
    const std::string file = TextureFile(m);
    lines.push_back(KeyText("Texture", file));
    // The embedded data follows only a named texture line, so the reader always has a file name to
    // give the picture.
    if (c.Upload && !file.empty()) lines.push_back("Texture Data = " + ImageToBase64Png(*m.TextureImage));
}

void IconLine(std::vector<std::string>& lines, const TMaterialSaveChoice& c)
{
    if (c.Icon && !c.Icon->Empty()) lines.push_back("Icon = " + ImageToBase64Png(*c.Icon));
}

// A grass length in inches, with the digits it takes to read back as held.
std::string Inches(const char* key, float length, TModelUnit unit)
{
    // The length is held in the model's unit and is converted to inches for the file.
    return FormatString(key, LengthInInchesText(length, unit));
}

} // namespace

TMaterialKind MaterialKindOf(const TMaterial& m)
{
    // Emitting is tested first, so a material that both emits and is grass is saved as an emitter.
    if (m.Emitting) return mkEmitter;
    if (m.IsGrass) return mkGrass;
    return mkStandard;
}

std::string LibraryPictureFileName(const std::string& fileName)
{
    std::string name = LibraryPictureName(fileName);
    if (name.empty()) return {};
    // A name whose format cannot be saved keeps its stem and takes ".png" ("wood.xyz" gives
    // "wood.png"). Its bytes are later encoded by this extension, so the name and the content
    // agree.
    if (!TXKTSingleImage::IsSaveFormatSupported(name)) name = fs::path(name).stem().string() + ".png";
    return name;
}

std::vector<std::string> MaterialDefinitionLines(const TMaterial& m, TMaterialKind kind,
                                                 const TMaterialSaveChoice& c, TModelUnit unit)
{
    std::vector<std::string> lines;
    switch (kind) {
    case mkStandard:
        lines.push_back("# Standard material");
        lines.push_back("# Author: " + c.Author);
        if (c.Diffuse) lines.push_back(FormatFloat("Diffuse", m.Glossiness));
        if (c.Shininess) lines.push_back(FormatFloat("Shininess", m.Shininess));
        if (c.Reflection) lines.push_back(FormatFloat("Reflection", m.Reflection));
        if (c.Transparency) lines.push_back(FormatFloat("Transparency", m.Transparency));
        if (c.Refraction) lines.push_back(FormatFloat("Refraction", m.Refraction));
        if (c.BumpDepth) lines.push_back(FormatFloat("BumpLevel", m.BumpLevel));
        if (c.Color) {
            lines.push_back(FormatRGB("Color", m.Color));
            // With a normal map's plain picture the material is written as it
            // was before the picture was made (the true colour moved into the
            // colour then): read again, it makes the same picture and colours.
            lines.push_back(FormatRGB("True Color", HasPlainNormalMapTexture(m) ? m.Color : m.TrueColor));
        }
        if (c.TextureImage) TextureLines(lines, m, c);
        if (c.NormalMap) {
            const std::string file =
                m.NormalMapImage ? LibraryPictureFileName(m.NormalFileName) : std::string();
            lines.push_back(KeyText("Normal Map", file));
            if (c.Upload && !file.empty())
                lines.push_back("Normal Map Data = " + ImageToBase64Png(*m.NormalMapImage));
        }
        if (c.TextureManipulation) {
            lines.push_back(FormatFloat("Width Mult", m.TextureWidthMult));
            lines.push_back(FormatFloat("Height Mult", m.TextureHeightMult));
            lines.push_back(FormatFloat("Texture Rotation", m.TextureRotation));
            lines.push_back(FormatFloat("Texture Pos X", m.TexturePosX));
            lines.push_back(FormatFloat("Texture Pos Y", m.TexturePosY));
            // The line is written as the negation of IsBgnd: a background material is written as
            // casting no shadows.
            lines.push_back(FormatBool("Cast Shadows", !m.IsBgnd));
        }
        // Written for every standard material, from the save choice rather than from the material.
        lines.push_back(FormatBool("Recreate UV", c.RecreateUV));
        break;
    case mkEmitter:
        lines.push_back("# Emitter material");
        lines.push_back("# Author: " + c.Author);
        lines.push_back(FormatBool("isPortal", m.IsPortal));
        lines.push_back(FormatBool("isLight", true));
        lines.push_back(FormatBool("LowPower", m.LowPower));
        lines.push_back(FormatFloat("EmitterBrightness", m.EmitterBrightness));
        lines.push_back(FormatFloat("ProjAngle", m.ProjAngle));
        lines.push_back(FormatBool("ON", m.EmitterEnabled));
        lines.push_back(FormatFloat("Transparency", m.Transparency));
        lines.push_back(FormatFloat("Power", m.EmitterPower));
        lines.push_back(FormatInt("BeamKind", m.EmitterBeamKind));
        lines.push_back(FormatInt("EmittingFace", m.EmittingFace));
        if (c.Color) {
            lines.push_back(FormatRGB("Color", m.Color));
            lines.push_back(FormatRGB("TrueColor", m.TrueColor));
        }
        if (c.TextureImage) TextureLines(lines, m, c);
        // Emitter and grass definitions always name no normal map, and LibraryPictures writes a
        // normal-map file only for standard materials.
        lines.push_back("Normal Map =");
        break;
    case mkGrass: {
        // A grass material without its own settings is written with default-constructed settings.
        static const TGrassSettings defaults{};
        const TGrassSettings& g = m.GrassSettings ? *m.GrassSettings : defaults;
        lines.push_back("# Grass/Fur material");
        lines.push_back("# Author: " + c.Author);
        lines.push_back(FormatBool("IsGrass", true));
        lines.push_back(FormatInt("BladeLengthRnd", g.BladeLengthRnd));
        lines.push_back(Inches("BladeLengthMin", g.BladeLengthMin, unit));
        lines.push_back(Inches("BladeLengthMax", g.BladeLengthMax, unit));
        lines.push_back(Inches("BaseWidthMin", g.BaseWidthMin, unit));
        lines.push_back(Inches("BaseWidthMax", g.BaseWidthMax, unit));
        lines.push_back(FormatFloat("TiltMin", g.TiltMin));
        lines.push_back(FormatFloat("TiltMax", g.TiltMax));
        lines.push_back(FormatFloat("GravityMinX", g.GravityMinX));
        lines.push_back(FormatFloat("GravityMaxX", g.GravityMaxX));
        lines.push_back(FormatFloat("GravityMinY", g.GravityMinY));
        lines.push_back(FormatFloat("GravityMaxY", g.GravityMaxY));
        lines.push_back(FormatFloat("GravityMinZ", g.GravityMinZ));
        lines.push_back(FormatFloat("GravityMaxZ", g.GravityMaxZ));
        lines.push_back(FormatFloat("TipCutOff", g.TipCutOff));
        lines.push_back(FormatInt("Sections", g.Sections));
        // The density is converted from the model's unit to a per-square-foot text.
        lines.push_back(FormatString("BladesPerSqFt", DensityPerSquareFootText(g.BladesPerSqFt, unit)));
        lines.push_back(FormatBool("GravityPull", g.GravityPull));
        if (c.Color) {
            // both lines carry the material colour: a grass texture is not re-tinted
            lines.push_back(FormatRGB("Color", m.Color));
            lines.push_back(FormatRGB("TrueColor", m.Color));
        }
        if (c.TextureImage) TextureLines(lines, m, c);
        lines.push_back("Normal Map =");
        break;
    }
    }
    // The icon line, when there is one, comes last for every kind.
    IconLine(lines, c);
    return lines;
}

std::string SafeMaterialFileName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    // Separators, ':' and control bytes become '_' after the ends are trimmed of control
    // characters, so "a/b:c" gives "a_b_c" and the name cannot reach another folder.
    for (char ch : TrimControls(name)) {
        const unsigned char u = static_cast<unsigned char>(ch);
        if (ch == '/' || ch == '\\' || ch == ':' || u < 0x20 || u == 0x7F)
            out += '_';
        else
            out += ch;
    }
    // a leading dot would hide the file (and "." or ".." name no file at all)
    size_t start = 0;
    // Leading dots and spaces are dropped, then trailing spaces, so "..x " gives "x" and ".."
    // gives "", which callers treat as no usable name.
    while (start < out.size() && (out[start] == '.' || out[start] == ' '))
        ++start;
    out.erase(0, start);
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string MaterialDefinitionPath(const std::string& folder, std::string_view name)
{
    const std::string safe = SafeMaterialFileName(name);
    // An empty path means the name has no safe form; SaveLibraryMaterial reports that to the user.
    if (safe.empty()) return {};
    return FolderJoin(folder, safe + ".txt");
}

std::string LibraryTexturePath(const TRenderSettings& settings, std::string_view name,
                               const std::string& pictureFile)
{
    // Each material's pictures sit in a subfolder named by its safe name. LibraryPictures builds
    // no such path when that name is empty.
    return FolderJoin(FolderJoin(settings.MaterialTexturesFolder, SafeMaterialFileName(name)), pictureFile);
}

std::string LibraryNormalMapPath(const TRenderSettings& settings, std::string_view name,
                                 const std::string& pictureFile)
{
    return FolderJoin(FolderJoin(settings.MaterialNormalMapsFolder, SafeMaterialFileName(name)), pictureFile);
}

namespace {

// The pictures a saved material's lines name, each with its library file.
std::vector<std::pair<std::string, const TXKTSingleImage*>>
LibraryPictures(const TRenderSettings& settings, const TMaterial& m, TMaterialKind kind,
                const TMaterialSaveChoice& c, std::string_view name)
{
    std::vector<std::pair<std::string, const TXKTSingleImage*>> pictures;
    // No picture files are made when uploading, because the data is inside the definition. None
    // are made either when the name has no safe form, since its subfolder would be the textures
    // folder itself.
    if (c.Upload || SafeMaterialFileName(name).empty()) return pictures;
    // a library picture that is the very file the material shows (a library
    // material saved again) holds it already: it is neither written over
    // nor encoded anew
    auto isSource = [](const std::string& path, const std::string& source) {
        struct stat a
        {
        }, b{};
        return !source.empty() && ::stat(path.c_str(), &a) == 0 &&
               ::stat(ResolveModelPath(source).c_str(), &b) == 0 && a.st_dev == b.st_dev &&
               a.st_ino == b.st_ino;
    };
    if (c.TextureImage && m.TextureImage) {
        const std::string file = TextureFile(m);
        const std::string path = file.empty() ? file : LibraryTexturePath(settings, name, file);
        if (!file.empty() && !isSource(path, m.TextureFileName)) pictures.emplace_back(path, m.TextureImage);
    }
    // Only a standard material's normal map is saved, which matches the definition lines.
    if (kind == mkStandard && c.NormalMap && m.NormalMapImage) {
        const std::string file = LibraryPictureFileName(m.NormalFileName);
        const std::string path = file.empty() ? file : LibraryNormalMapPath(settings, name, file);
        if (!file.empty() && !isSource(path, m.NormalFileName)) pictures.emplace_back(path, m.NormalMapImage);
    }
    return pictures;
}

std::string ExtensionOfFile(const std::string& path)
{
    const std::string ext = fs::path(path).extension().string();
    // The extension without its dot ("a.png" gives "png"), or empty when there is none. It chooses
    // the encoding in SaveToMemory.
    return ext.empty() ? std::string() : ext.substr(1);
}

// Makes the folders of `path` that are missing, noting them in `made` (the
// deepest last).
bool MakeFoldersFor(const std::string& path, std::vector<std::string>& made)
{
    return FsMakeFolders(fs::path(path).parent_path().string(), 0777, &made);
}

// Removes the folders a failed save made, the deepest first.
void RemoveFolders(const std::vector<std::string>& made)
{
    // The deepest folder is removed first, so each parent is emptied of the folders made inside it
    // before its own turn.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        FsRemove(*it);
}

} // namespace

bool SaveMaterialPictures(const TRenderSettings& settings, const TMaterial& m, TMaterialKind kind,
                          const TMaterialSaveChoice& c, std::string_view name, std::string& failed)
{
    // Each picture is written directly and on its own. The first failure stops the loop and names
    // its path, and the pictures written before it stay on disk. With no pictures the result is
    // true.
    for (const auto& [path, image] : LibraryPictures(settings, m, kind, c, name)) {
        try {
            image->SaveToFileForceDir(path);
        } catch (const std::exception&) {
            failed = path;
            return false;
        }
    }
    return true;
}

std::string SaveLibraryMaterial(const TRenderSettings& settings, const TMaterial& m, TMaterialKind kind,
                                const TMaterialSaveChoice& c, std::string_view name,
                                const std::string& definitionPath, const std::vector<std::string>& lines)
{
    if (definitionPath.empty()) return "The name \"" + std::string(name) + "\" gives no file name.";
    const auto pictures = LibraryPictures(settings, m, kind, c, name);
    // The definition is index 0, and every bytes entry matches the paths entry at the same index.
    std::vector<std::string> paths{definitionPath};
    std::vector<std::vector<uint8_t>> bytes{};
    const std::string text = JoinDefinitionLines(lines);
    bytes.emplace_back(text.begin(), text.end());
    // Encoding happens before any folder or file is touched, so an encoding failure leaves the
    // disk unchanged. The path is pushed before its encoding, so paths.back() names the picture
    // that failed.
    try {
        for (const auto& [path, image] : pictures) {
            paths.push_back(path);
            bytes.push_back(image->SaveToMemory(ExtensionOfFile(path)));
        }
    } catch (const std::exception& e) {
        return "Cannot save \"" + paths.back() + "\": " + e.what();
    }
    // Folders made for this save go again when it fails.
    std::vector<std::string> made;
    // Folders are made for every file before any write. On the first failure, errno is read at
    // once for the message, and the folders made so far are removed.
    for (const std::string& path : paths)
        if (!MakeFoldersFor(path, made)) {
            const std::string why = "Cannot save \"" + path + "\": " + FsReason(errno) + ".";
            RemoveFolders(made);
            return why;
        }
    try {
        // a definition read from the library is saved again as the user asked
        const TMayReplace again("the material definition");
        // The files are written in order and then committed together. Only EFileWriteError is
        // caught here; the empty string means success.
        TAtomicFileSet files(paths);
        for (size_t i = 0; i < paths.size(); ++i)
            files[i].Write(bytes[i]);
        files.Commit(true);
        return std::string();
    } catch (const EFileWriteError& e) {
        RemoveFolders(made);
        return e.what();
    }
}

std::string JoinDefinitionLines(const std::vector<std::string>& lines)
{
    // Each line is counted with 2 more bytes for its "\r\n", so the text is reserved once. Every
    // line, the last included, ends in CRLF, and no lines give "".
    std::string text;
    size_t size = 0;
    for (const std::string& l : lines)
        size += l.size() + 2;
    text.reserve(size);
    for (const std::string& l : lines) {
        text += l;
        text += "\r\n";
    }
    return text;
}

bool WriteMaterialDefinition(const std::string& path, const std::vector<std::string>& lines,
                             std::string* error)
{
    // The error text is optional. Folders made before a failed make or write are removed, so a
    // failed save leaves no new empty folders.
    std::vector<std::string> made;
    if (!MakeFoldersFor(path, made)) {
        if (error) *error = "Cannot save \"" + path + "\": " + FsReason(errno) + ".";
        RemoveFolders(made);
        return false;
    }
    try {
        const TMayReplace again("the material definition");
        WriteFileAtomic(path, JoinDefinitionLines(lines));
        return true;
    } catch (const EFileWriteError& e) {
        if (error) *error = e.what();
        RemoveFolders(made);
        return false;
    }
}

} // namespace cx
