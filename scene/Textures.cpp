/*
 * Loads texture and normal-map pictures into the scene's shared texture table and points materials
 * at the entries. Entries are keyed by a lower-cased name that uses backslashes. Embedded pictures
 * arrive as Base64, are written to a file, then loaded like any other. A picture that fails to
 * decode leaves the table unchanged, and the material's fields are cleared. Also provides Base64
 * coding, a texture's luminance range and an environment map's shape. It hands off GL texture
 * names too: ClearTextures queues them under a mutex, and TakeTexturesToDelete takes them out;
 * uploads go through a preview installed in an atomic pointer.
 */
#include "scene/Textures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include "runstate/RunState.h"
#include "scene/Helpers.h"
#include "scene/Paths.h"
#include "scene/Ports.h"
#include "scene/Scene.h"
#include "store/AtomicFile.h"
#include "store/FileOps.h"

namespace fs = std::filesystem;

namespace cx {

namespace {

std::mutex PendingLock;
std::vector<int32_t> PendingDeletes; // guarded by PendingLock
// Atomic so that InstallTexturePreview and UploadMaterialTexture may run on different threads.
std::atomic<ITexturePreview*> Preview{nullptr};

bool IsBlankText(std::string_view s)
{
    for (char c : s)
        if (c != ' ' && c != '\t') return false;
    return true;
}

void ClearTextureFields(TMaterial& m)
{
    m.TextureFileName.clear();
    m.TextureImage = nullptr;
    m.TextureIndex = -1;
    m.HasTexture = false;
}

void ClearNormalMapFields(TMaterial& m)
{
    m.NormalFileName.clear();
    m.NormalMapImage = nullptr;
    m.NormalMapIndex = -1;
    m.IsNormalMap = false;
}

// Smallest and largest luminance over all texels, each clamped to 0..1;
// 0 and 0 for a picture without texels.
void ComputeTextureStatistics(TMaterial& m)
{
    const TXKTSingleImage* im = m.TextureImage;
    if (!im || im->Empty()) {
        m.TextureMinLuminance = 0;
        m.TextureMaxLuminance = 0;
        return;
    }
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int y = 0; y < im->Height(); ++y)
        for (int x = 0; x < im->Width(); ++x) {
            const TColorFPRec c = im->GetPixelFP(x, y);
            double l = 0.212671 * double(c.R) + 0.71516 * double(c.G) + 0.072169 * double(c.B);
            // The negated test also maps NaN to 0, not only negative values.
            if (!(l > 0.0)) l = 0.0;
            if (l > 1.0) l = 1.0;
            lo = std::min(lo, l);
            hi = std::max(hi, l);
        }
    m.TextureMinLuminance = float(lo);
    m.TextureMaxLuminance = float(hi);
}

// A picture's bytes into a file of the program's own: a new one (its folder
// made when missing), or the empty file a temporary name reserved, never a
// file that holds anything; a file that cannot be written whole is removed,
// with any folder made for it. Empty, or the reason.
std::string WriteBytes(const std::string& fileName, const std::vector<std::uint8_t>& bytes)
{
    const std::string path = ToNativePath(fileName);
    try {
        WithFoldersOf(path, [&] {
            // errno is read right after each call, before any later call can change it.
            const int fd = FsCreateOrReserved(path, 0666);
            if (fd < 0) throw EFileWriteError(FsReason(errno));
            const bool written = FsWrite(fd, bytes.data(), bytes.size(), path);
            // Saved before FsClose, so a failed write reports its own error and not one from
            // closing.
            const int writeError = errno;
            const bool closed = FsClose(fd, path);
            if (!written || !closed) {
                // If the write succeeded, the failure came from closing, and errno now holds that
                // error.
                const int err = written ? errno : writeError;
                FsRemove(path);
                throw EFileWriteError(FsReason(err));
            }
        });
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::string();
}

// Standard Base64 alphabet; Base64Digit is its inverse and returns -1 for any other character.
constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Digit(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

std::string TextureKey(std::string_view fileName)
{
    // Upper-case ASCII letters become lower case and '/' becomes '\', so "Wood/A.PNG" and
    // "wood\a.png" find the same entry.
    std::string key(fileName);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        else if (c == '/')
            c = '\\';
    }
    return key;
}

int32_t FindOrAddTexture(TScene& scene, const TPassControl& control, const std::string& fileName, bool add,
                         bool reload, std::string* why)
{
    std::vector<TTextureRec>& textures = scene.Textures;
    if (!TXKTSingleImage::IsFileFormatSupported(fileName)) {
        if (why) *why = "Unsupported image format";
        return -1;
    }
    const std::string key = TextureKey(fileName);
    int32_t index = -1;
    for (std::size_t i = 0; i < textures.size(); ++i)
        if (textures[i].FileName == key) {
            index = int32_t(i);
            break;
        }
    // An existing entry is returned as it is unless a reload was asked for. Without add, a missing
    // name gives -1 and nothing is loaded.
    if (index >= 0 && !reload) return index;
    const bool appended = index < 0;
    if (appended) {
        if (!add) return -1;
        // The table must stay indexable by int32_t, since entries are returned as int32_t indices.
        if (textures.size() >= std::size_t(std::numeric_limits<int32_t>::max())) return -1;
    }
    // Decode first: a file that fails to load changes nothing in the table,
    // so no material is left pointing at a freed picture or a dropped entry.
    TXKTSingleImage picture;
    try {
        picture.LoadFromFile(ResolveModelPath(fileName, ModelFolderOf(scene.ModelFile)), control);
    } catch (const std::exception& e) {
        // why receives the decoder's message; the table is not touched.
        if (why) *why = e.what(); // the decoder's reason goes with the file's name
        return -1;
    }
    if (appended) {
        TTextureRec rec;
        rec.Image = std::make_unique<TXKTSingleImage>(std::move(picture));
        rec.FileName = key;
        // an entry appended during a reload starts with 0, like the original
        rec.GLName = reload ? 0 : GLNameNotUploaded;
        textures.push_back(std::move(rec));
        return int32_t(textures.size() - 1);
    }
    TTextureRec& rec = textures[std::size_t(index)];
    // Replace the picture in place: every material sharing it sees the new one.
    *rec.Image = std::move(picture);
    rec.Image->UpdateSize();
    return index;
}

bool LoadTexture(TScene& scene, const TPassControl& control, TMaterial& m, const std::string& fileName,
                 std::string& error, bool reload)
{
    std::string name = fileName;
    const std::string folder = ModelFolderOf(scene.ModelFile);
    // a folder of that name is told as such, with what else is missing
    error = PathMessage("Error loading image file", name,
                        ModelPathIsFolder(name, folder) ? "It is a folder, not a picture." : "");
    // A missing file is looked for again as TexturesPath plus its leaf name. If that also fails,
    // false is returned with the message set above.
    if (!ModelFileExists(name, folder)) {
        // Try the model's textures folder with the same file name.
        const std::string leaf = ModelPathFileName(name);
        if (scene.TexturesPath.empty() || leaf.empty()) return false;
        const std::string there = scene.TexturesPath + leaf;
        if (!ModelFileExists(there, folder)) return false;
        name = there;
    }
    // Worked out after any fallback, so name is the path that was found.
    m.HasTexture = !IsBlankText(name) && ModelFileExists(name, folder);
    if (!m.HasTexture) {
        ClearTextureFields(m);
        return false;
    }
    m.TextureFileName = name;
    std::string why;
    const TReadingAs reading("the texture");
    const int32_t i = FindOrAddTexture(scene, control, name, true, reload, &why);
    m.TextureIndex = i;
    if (i < 0) {
        ClearTextureFields(m);
        error = PathMessage("Unable to load image file", name, why);
        return false;
    }
    m.TextureImage = scene.Textures[std::size_t(i)].Image.get();
    m.TextureWidth = m.TextureImage->Width();
    m.TextureHeight = m.TextureImage->Height();
    // A picture of zero width or height leaves the texture fields set but marks HasTexture false.
    m.HasTexture = m.TextureWidth != 0 && m.TextureHeight != 0;
    ComputeTextureStatistics(m);
    error.clear();
    return true;
}

bool LoadTextureData(TScene& scene, const TPassControl& control, TMaterial& m, const std::string& fileName,
                     std::string_view base64, std::string* why)
{
    try {
        // Base64Decode throws on malformed text; the catch below turns that into false without
        // setting why.
        if (std::string failed = WriteBytes(fileName, Base64Decode(base64)); !failed.empty()) {
            if (why) *why = "the picture could not be written: " + failed;
            return false;
        }
        std::string error;
        return LoadTexture(scene, control, m, fileName, error, false);
    } catch (const std::exception&) {
        return false;
    }
}

bool LoadNormalMap(TScene& scene, const TPassControl& control, TMaterial& m, const std::string& fileName,
                   std::string& error, bool makeTexture)
{
    error.clear();
    // A blank or missing name clears the normal-map fields. Only a name that is a folder gets an
    // error message.
    if (IsBlankText(fileName) || !ModelFileExists(fileName, ModelFolderOf(scene.ModelFile))) {
        if (!IsBlankText(fileName) && ModelPathIsFolder(fileName, ModelFolderOf(scene.ModelFile)))
            error = PathMessage("Unable to load normal map file", fileName, "It is a folder, not a picture.");
        ClearNormalMapFields(m);
        return false;
    }
    std::string why;
    const TReadingAs reading("the normal map");
    const int32_t i = FindOrAddTexture(scene, control, fileName, true, false, &why);
    m.NormalMapIndex = i;
    if (i < 0) {
        ClearNormalMapFields(m);
        error = PathMessage("Unable to load normal map file", fileName, why);
        return false;
    }
    m.NormalMapImage = scene.Textures[std::size_t(i)].Image.get();
    m.NormalFileName = fileName;
    m.IsNormalMap = true;
    if (makeTexture && !m.HasTexture) {
        // A plain picture for the normal map to modulate, tinted with the
        // material's colour.
        const std::string tmp = NewTempPngName();
        const bool made = LoadTextureData(scene, control, m, tmp, ResourceStore().ResourceLine(20));
        // Listed for deletion whether or not the load worked. HasPlainNormalMapTexture recognises
        // this texture by its presence in FilesToDelete.
        FilesToDelete.push_back(tmp);
        // Without the picture there is nothing to tint: the colours stay as
        // they are (moved, the next reading of the material would move them
        // again).
        if (!made) return true;
        // The material's true colour moves into Color and TrueColor becomes white, so the plain
        // picture is tinted with it.
        m.Color = m.TrueColor;
        m.TrueColor = Vec3(1, 1, 1);
        m.NeedsRetint = true;
        try {
            RetintTexture(m, scene.ModelFile, control);
        } catch (const std::exception& e) {
            // A failed retint is reported in error, but the normal map stays loaded and true is
            // returned.
            error = e.what();
        }
    }
    return true;
}

bool LoadNormalMapData(TScene& scene, const TPassControl& control, TMaterial& m, const std::string& fileName,
                       std::string_view base64, bool makeTexture, std::string* why)
{
    try {
        if (std::string failed = WriteBytes(fileName, Base64Decode(base64)); !failed.empty()) {
            if (why) *why = "the picture could not be written: " + failed;
            return false;
        }
        std::string error;
        return LoadNormalMap(scene, control, m, fileName, error, makeTexture);
    } catch (const std::exception&) {
        return false;
    }
}

bool HasPlainNormalMapTexture(const TMaterial& m)
{
    return m.TextureImage && !m.TextureFileName.empty() &&
           std::find(FilesToDelete.begin(), FilesToDelete.end(), m.TextureFileName) != FilesToDelete.end();
}

bool LoadIconData(TMaterial& m, std::string_view base64)
{
    try {
        const std::vector<std::uint8_t> bytes = Base64Decode(base64);
        auto icon = std::make_unique<TXKTSingleImage>();
        // The new icon replaces IconImage only after a successful decode. Any failure leaves
        // IconImage empty.
        icon->LoadFromStream(std::span<const std::uint8_t>(bytes));
        m.IconImage = std::move(icon);
        return true;
    } catch (const std::exception&) {
        m.IconImage.reset();
        return false;
    }
}

std::string Base64Encode(const std::uint8_t* data, std::size_t size)
{
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes reserve (6 / 3) * 4 = 8.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v = std::uint32_t(data[i]) << 16 | std::uint32_t(data[i + 1]) << 8 | data[i + 2];
        out.push_back(Base64Alphabet[(v >> 18) & 63]);
        out.push_back(Base64Alphabet[(v >> 12) & 63]);
        out.push_back(Base64Alphabet[(v >> 6) & 63]);
        out.push_back(Base64Alphabet[v & 63]);
    }
    // One leftover byte gives two characters and "=="; two leftover bytes give three characters
    // and "=".
    if (i < size) {
        std::uint32_t v = std::uint32_t(data[i]) << 16;
        if (i + 1 < size) v |= std::uint32_t(data[i + 1]) << 8;
        out.push_back(Base64Alphabet[(v >> 18) & 63]);
        out.push_back(Base64Alphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < size ? Base64Alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::vector<std::uint8_t> Base64Decode(std::string_view text)
{
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t padding = 0;
    std::size_t symbols = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = Base64Digit(c);
        // A digit after any '=' is rejected, so padding may only end the text. Whitespace is
        // skipped anywhere.
        if (v < 0 || padding > 0) throw std::runtime_error("Invalid Base64 data");
        // acc may wrap past 32 bits. Only its lowest bits + 8 bits are ever read, and those are
        // always intact.
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        ++symbols;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t((acc >> bits) & 0xFF));
        }
    }
    // One symbol in a final group holds only 6 bits, too few for a byte. Unpadded text is
    // accepted. "TWE=" decodes to two bytes, and 3 symbols plus 1 '=' make a group of four.
    if (symbols % 4 == 1 || padding > 2 || (padding > 0 && (symbols + padding) % 4 != 0))
        throw std::runtime_error("Invalid Base64 data");
    return out;
}

void Base64ToStream(std::string_view text, std::ostream& out)
{
    const std::vector<std::uint8_t> bytes = Base64Decode(text);
    // Writes at the start of the stream.
    out.seekp(0);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("Cannot write decoded data");
}

std::string ImageToBase64Png(const TXKTSingleImage& picture)
{
    const std::vector<std::uint8_t> png = picture.SaveToMemory("png");
    return Base64Encode(png.data(), png.size());
}

TVec3 FetchTexelWrapped(int32_t x, int32_t y, const TXKTSingleImage& picture)
{
    const TVec4 t = picture.GetTexel(x, y);
    return TVec3{t.x, t.y, t.z, 0};
}

void DetectEnvironmentMapType(TEnvironmentMapState& environment)
{
    // A square map gives type 1, and one more than 2.1 times as wide as it is high gives 3.
    // Anything else gives 0. 2048 x 1024 gives 0 (2048 < 2150.4), and 4096 x 1024 gives 3.
    const int w = environment.Map.Width(), h = environment.Map.Height();
    if (w == h)
        environment.Type = 1;
    else if (double(w) > 2.1 * double(h))
        environment.Type = 3;
    else
        environment.Type = 0;
}

void ClearTextures(TScene& scene)
{
    // exchange(false) lets only the first call after an upload queue GL names. Names 0 and
    // GLNameNotUploaded are never queued.
    if (scene.TexturesUploaded.exchange(false)) {
        std::lock_guard<std::mutex> hold(PendingLock);
        for (const auto& t : scene.Textures)
            if (t.GLName != GLNameNotUploaded && t.GLName != 0) PendingDeletes.push_back(t.GLName);
    }
    scene.Textures.clear();
    scene.Textures.shrink_to_fit();
}

void InstallTexturePreview(ITexturePreview* preview)
{
    Preview = preview;
}

void UploadMaterialTexture(TScene& scene, const TMaterial& m, TDocumentState& state)
{
    // An entry not uploaded yet has TableIndex 0, which must not match a
    // material without texture (-1).
    for (auto& t : scene.Textures)
        if (m.TextureIndex >= 0 && m.TextureImage && t.TableIndex - 1 == m.TextureIndex) {
            // A matching entry with no preview installed is skipped without setting the update
            // mask.
            if (ITexturePreview* p = Preview.load()) p->UploadMaterialTexture(m, t);
            return;
        }
    // Reached only when no entry's TableIndex matches the material.
    state.GLUpdateMask.fetch_or(glTextures);
}

std::vector<int32_t> TakeTexturesToDelete()
{
    std::lock_guard<std::mutex> hold(PendingLock);
    std::vector<int32_t> out;
    // The swap empties the shared list under one lock, so each name is handed out only once.
    out.swap(PendingDeletes);
    return out;
}

void ResetTextures()
{
    std::lock_guard<std::mutex> hold(PendingLock);
    // Queued names are dropped without being handed out.
    PendingDeletes.clear();
}

} // namespace cx
