// The texture table (a scene's Textures, scene/Scene.h): one loaded picture
// per file, shared by every material that uses the file, and the loading of
// textures, normal maps and Base64 picture data into a scene's materials.
//
// The table is written on the worker or on the main thread while no draw
// thread runs; draw threads only read pictures. Entries are only appended
// (and the table emptied as a whole), and each picture lives at a fixed
// address until ClearTextures, so materials may hold TextureImage pointers.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/VecImage.h"
#include "maths/XKTVectors.h"
#include "scene/Material.h"

namespace cx {

struct TScene;
struct TEnvironmentMapState;
struct TDocumentState;

inline constexpr int32_t GLNameNotUploaded = 999999;

struct TTextureRec
{
    std::unique_ptr<TXKTSingleImage> Image; // owned by the entry
    std::string FileName;                   // the key: the path in lower case
    int32_t GLName = GLNameNotUploaded;
    int32_t TableIndex = 0; // 1-based position, set by the preview's upload
};

// The table key of a file name: ASCII lower case, '/' read as '\'.
std::string TextureKey(std::string_view fileName);

// Index of the file's entry, or -1 (unknown extension; not present and add
// false; the file could not be read or decoded, `why` then says why: the
// decoder's reason). With reload the entry's picture is read again; when
// that fails the entry keeps its old picture.
int32_t FindOrAddTexture(TScene& scene, const TPassControl& control, const std::string& fileName, bool add,
                         bool reload, std::string* why = nullptr);

// Loads the file as the material's texture. On failure error holds
// "Error loading image file...\r\n" + path (not found, also not in the
// scene's TexturesPath) or "Unable to load image file...\r\n" + path, with
// the decoder's reason on a line of its own (a picture too large for the
// memory, a format no decoder reads).
bool LoadTexture(TScene& scene, const TPassControl& control, TMaterial& m, const std::string& fileName,
                 std::string& error, bool reload);
// Writes the decoded Base64 bytes to fileName (which must be a name the
// program made: NewTextureFileName or a temporary name), then LoadTexture.
// A file that cannot be written whole is removed, and `why` says so.
bool LoadTextureData(TScene& scene, const TPassControl& control, TMaterial& m, const std::string& fileName,
                     std::string_view base64, std::string* why = nullptr);
// Loads the file as the material's normal map; with makeTexture a material
// without texture gets the stored plain picture tinted with its colour.
bool LoadNormalMap(TScene& scene, const TPassControl& control, TMaterial& m, const std::string& fileName,
                   std::string& error, bool makeTexture);
bool LoadNormalMapData(TScene& scene, const TPassControl& control, TMaterial& m, const std::string& fileName,
                       std::string_view base64, bool makeTexture, std::string* why = nullptr);
// Whether m's texture is that plain picture (made again whenever its normal
// map is loaded so): no texture of the material's own.
bool HasPlainNormalMapTexture(const TMaterial& m);
// Decodes a Base64 picture into the material's IconImage.
bool LoadIconData(TMaterial& m, std::string_view base64);

// The picture as a PNG file in standard Base64 (RFC 4648, '=' padding, no
// line breaks).
std::string ImageToBase64Png(const TXKTSingleImage& picture);
// Standard Base64; blanks and line breaks are skipped. Throws
// std::runtime_error on any other character or a bad length.
std::vector<std::uint8_t> Base64Decode(std::string_view text);
std::string Base64Encode(const std::uint8_t* data, std::size_t size);
// Decodes Base64 and writes the bytes at the start of the stream.
void Base64ToStream(std::string_view text, std::ostream& out);

// R, G, B of the texel at (x, y) wrapped into the picture; black for a
// picture without pixels.
TVec3 FetchTexelWrapped(int32_t x, int32_t y, const TXKTSingleImage& picture);
// GetTexel of the material's texture: (R, G, B, 1 - alpha); zeros without one.
inline TVec4 MaterialTexel(const TMaterial& m, int32_t x, int32_t y)
{
    return m.TextureImage ? m.TextureImage->GetTexel(x, y) : TVec4{};
}

// The map's Type from the shape of its picture: 1 square, 3 wider than 2.1 x
// its height, else 0.
void DetectEnvironmentMapType(TEnvironmentMapState& environment);

// Frees every picture of the scene's table and empties it. It makes no
// OpenGL call (it runs on the worker too): uploaded names are handed to the
// preview through TakeTexturesToDelete.
void ClearTextures(TScene& scene);

// ---- seam to the OpenGL preview --------------------------------------------
// The preview (on the GUI thread, context current) owns everything OpenGL:
// uploading the table, UploadMaterialTexture's work, and deleting names.
class ITexturePreview
{
  public:
    virtual ~ITexturePreview() = default;
    // Send the material's texture picture to its uploaded entry `entry`.
    virtual void UploadMaterialTexture(const TMaterial& m, TTextureRec& entry) = 0;
};
// nullptr removes the preview (headless: nothing is uploaded).
void InstallTexturePreview(ITexturePreview* preview);
// Finds the uploaded entry of the material's texture in the scene's table and
// hands it to the preview; with none, asks the preview to rebuild its
// textures (the document's GLUpdateMask, `state`).
void UploadMaterialTexture(TScene& scene, const TMaterial& m, TDocumentState& state);
// GL names ClearTextures dropped while uploaded; the preview deletes them at
// its next paint.
std::vector<int32_t> TakeTexturesToDelete();

// No pending deletes (for tests).
void ResetTextures();

} // namespace cx
