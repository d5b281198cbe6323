/*
 * Builds an in-memory host model from a JSON description, so the export can run against it without
 * the host application. LoadFile reads the file within a size limit, LoadText parses it, and Load
 * hands the tree to a TReader. The reader checks every member and builds, in order, options,
 * materials, layers, component definitions, the top-level entity list and scenes, because later
 * parts name earlier ones. Each failure throws EHostModelError naming the member's path, such as
 * "entities.faces[2].points". The built objects implement the host interfaces, and a shared
 * TJsonHostFaults record can make parts of them answer nothing. Textures are checked and either
 * copied or handed to an installed converter.
 */
#include "extension/export/JsonHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/AtomicFile.h"
#include "store/FileOps.h"
#include "text/AsciiText.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace cx::host {

namespace {

// Entity lists nest no deeper than this (groups in groups, components in
// components): the export walks them recursively.
constexpr int MaxNesting = 200;

// Guards Converter. SetTextureConverter may replace it while WriteTexture takes a copy, so the
// copy is made under the lock and the conversion itself runs outside it.
std::mutex ConverterLock;
// Empty until SetTextureConverter installs one; until then WriteTexture reports any image it
// cannot copy unchanged as unreadable.
TTextureConverter Converter;

// --- small geometry ---------------------------------------------------------------------

THostPoint Sub(const THostPoint& a, const THostPoint& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
// Right-handed cross product. Face uses it for the V axis as normal × U, so normal (0,0,1) with U
// (1,0,0) gives V (0,1,0).
THostPoint Cross(const THostPoint& a, const THostPoint& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const THostPoint& a, const THostPoint& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
double Length(const THostPoint& a)
{
    return std::sqrt(Dot(a, a));
}
THostPoint Scaled(const THostPoint& a, double s)
{
    return {a.x * s, a.y * s, a.z * s};
}

// --- the model's objects --------------------------------------------------------------------

class TJsonMaterial : public IMaterial
{
  public:
    // Uses the host's layout, with red in the lowest byte (see ColorInteger); white unless the
    // JSON gives "color".
    std::string name;
    uint32_t color = 0xFFFFFF;
    std::string textureSource; // full path of the image; empty without texture
    std::string textureName;   // its file name as the model gives it
    // Materials checks that the opacity lies between 0 and 1. There usesOpacity defaults to
    // opacity < 1 unless "use_opacity" overrides it.
    double opacity = 1;
    bool usesOpacity = false;

    std::string Name() override { return name; }
    // A material counts as textured only when Materials resolved a texture file, so HasTexture and
    // TextureFileName always agree.
    bool HasTexture() override { return !textureSource.empty(); }
    uint32_t Color() override { return color; }
    std::optional<std::string> TextureFileName() override
    {
        if (textureSource.empty()) return std::nullopt;
        return textureName;
    }
    double Opacity() override { return opacity; }
    bool UsesOpacity() override { return usesOpacity; }
};

// A layer as Layers builds it. "Layer0" always exists and is the layer of every element that names
// none.
class TJsonLayer : public ILayer
{
  public:
    std::string name;
    bool visible = true;
    std::shared_ptr<IMaterial> material;

    // Always answers a name, never nothing.
    std::optional<std::string> Name() override { return name; }
    bool Visible() override { return visible; }
    std::shared_ptr<IMaterial> Material() override { return material; }
};

// Option values keyed by name. A key missing from the map answers nothing, so callers can tell an
// absent key from an empty value.
class TJsonOptions : public IOptionsProvider
{
  public:
    // Starts from DefaultOptions and is overwritten key by key by the model's "options".
    std::map<std::string, THostVariant> values;

    std::optional<THostVariant> Value(const std::string& key) override
    {
        auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
};

// Keeps the keys in the file's order in a vector; Value scans it and returns the first match.
class TJsonDictionary : public IAttributeDictionary
{
  public:
    std::string name;
    std::vector<std::pair<std::string, THostVariant>> values;

    std::string Name() override { return name; }
    std::optional<THostVariant> Value(const std::string& key) override
    {
        for (auto& [k, v] : values)
            if (k == key) return v;
        return std::nullopt;
    }
};

// The part that faces, groups and instances share, filled by TReader::Element. It is visible by
// default. Once read, its layer is never empty (Layer0 at least). Its own material may be empty.
struct TElement
{
    bool visible = true;
    std::shared_ptr<ILayer> layer;
    std::shared_ptr<IMaterial> material;
};

class TJsonFace;

// Holds its face through shared_from_this, so the helper stays valid even after the entity list
// drops the face.
class TJsonUVHelper : public IUVHelper
{
  public:
    explicit TJsonUVHelper(std::shared_ptr<TJsonFace> face) : face_(std::move(face)) {}
    THostPoint FrontUVQ(const THostPoint& point) override;
    THostPoint BackUVQ(const THostPoint& point) override;

  private:
    THostPoint Map(const std::vector<std::array<double, 2>>& uvs, const THostPoint& point);
    std::shared_ptr<TJsonFace> face_;
};

// Exposes the face's triangles as the host's polygon mesh, counted from 1, with three corners per
// polygon.
class TJsonMesh : public IPolygonMesh
{
  public:
    explicit TJsonMesh(std::shared_ptr<TJsonFace> face) : face_(std::move(face)) {}
    int32_t PolygonCount() override;
    int32_t CornerCount(int32_t polygon) override;
    THostPoint Point(int32_t polygon, int32_t corner) override;
    int32_t PointIndex(int32_t polygon, int32_t corner) override;
    THostPoint Normal(int32_t pointIndex) override;

  private:
    std::shared_ptr<TJsonFace> face_;
};

// Holds the parsed points, the Newell normal, optional per-point texture coordinates for each
// side, and the triangles cut by Triangulate. The mesh and UV helper it hands out share the face
// itself.
class TJsonFace : public IFace, public std::enable_shared_from_this<TJsonFace>
{
  public:
    TElement element;
    std::shared_ptr<IMaterial> front, back;
    std::vector<THostPoint> points;
    // Either empty or exactly one pair per point (checked by UVs). Empty means the default flat
    // mapping in TJsonUVHelper::Map.
    std::vector<std::array<double, 2>> uvFront, uvBack;
    // Unit length, computed once from all points in Face.
    THostPoint normal;
    THostPoint axisU, axisV;                       // the face's plane, for default texture positions
    std::vector<std::array<int32_t, 3>> triangles; // indices into points
    // Shared with the whole document. Its noMeshes flag makes Mesh answer nothing.
    std::shared_ptr<TJsonHostFaults> faults;

    bool Visible() override { return element.visible; }
    std::shared_ptr<ILayer> Layer() override { return element.layer; }
    // Answers the front material, not element.material, although Element also reads a face's
    // "material" into element.material.
    std::shared_ptr<IMaterial> Material() override { return front; }
    std::shared_ptr<IMaterial> FrontMaterial() override { return front; }
    std::shared_ptr<IMaterial> BackMaterial() override { return back; }
    // Ignores the sides, the writer and the handle: one helper maps both sides from the face's own
    // stored data.
    std::shared_ptr<IUVHelper> UVHelper(bool, bool, ITextureWriter*, int32_t) override
    {
        return std::make_shared<TJsonUVHelper>(shared_from_this());
    }
    // Ignores the flags and the helper. The mesh answers only points and the face normal; texture
    // coordinates come from the helper.
    std::shared_ptr<IPolygonMesh> Mesh(int32_t, IUVHelper*) override
    {
        if (faults && faults->noMeshes) return nullptr;
        return std::make_shared<TJsonMesh>(shared_from_this());
    }
};

// Answers the pair stored for the face point nearest the queried one, by squared distance, with
// the first point winning a tie. So a mesh corner gets exactly its own pair, and q is always 1.
THostPoint TJsonUVHelper::Map(const std::vector<std::array<double, 2>>& uvs, const THostPoint& point)
{
    const TJsonFace& f = *face_;
    if (!uvs.empty()) {
        size_t best = 0;
        double bestDistance = INFINITY;
        for (size_t i = 0; i < f.points.size(); ++i) {
            const double d = Dot(Sub(f.points[i], point), Sub(f.points[i], point));
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        return {uvs[best][0], uvs[best][1], 1};
    }
    // The texture laid flat on the face, one repeat per 100 inches.
    const THostPoint d = Sub(point, f.points[0]);
    // Example: a point 50 inches along axisU and 200 along axisV from the first point maps to u
    // 0.5, v 2.
    return {Dot(d, f.axisU) / 100.0, Dot(d, f.axisV) / 100.0, 1};
}

THostPoint TJsonUVHelper::FrontUVQ(const THostPoint& point)
{
    return Map(face_->uvFront, point);
}
THostPoint TJsonUVHelper::BackUVQ(const THostPoint& point)
{
    return Map(face_->uvBack, point);
}

int32_t TJsonMesh::PolygonCount()
{
    return static_cast<int32_t>(face_->triangles.size());
}
int32_t TJsonMesh::CornerCount(int32_t polygon)
{
    // An out-of-range polygon has no corners rather than failing.
    return polygon >= 1 && polygon <= PolygonCount() ? 3 : 0;
}
THostPoint TJsonMesh::Point(int32_t polygon, int32_t corner)
{
    const int32_t i = PointIndex(polygon, corner);
    // Index 0 marks an invalid polygon or corner and yields the origin.
    return i >= 1 ? face_->points[static_cast<size_t>(i - 1)] : THostPoint{};
}
int32_t TJsonMesh::PointIndex(int32_t polygon, int32_t corner)
{
    if (polygon < 1 || polygon > PolygonCount() || corner < 1 || corner > 3) return 0;
    // Triangles store indices from 0 while the mesh counts from 1, so triangle {0,1,2} gives point
    // indices 1, 2, 3.
    return face_->triangles[static_cast<size_t>(polygon - 1)][static_cast<size_t>(corner - 1)] + 1;
}
// Flat shading: every point index answers the one face normal.
THostPoint TJsonMesh::Normal(int32_t)
{
    return face_->normal;
}

class TJsonEntities;

// Made empty by Definitions before any body is read, so an instance in any definition can name any
// other; entities is filled in the second pass.
class TJsonDefinition : public IComponentDefinition
{
  public:
    std::string name, name2;
    TDictionaries dictionaries;
    std::shared_ptr<TJsonEntities> entities;

    std::string Name() override { return name; }
    std::string Name2() override { return name2; }
    TDictionaries Dictionaries() override { return dictionaries; }
    std::shared_ptr<IEntityProvider> Entities() override;
};

class TJsonInstance : public IComponentInstance
{
  public:
    TElement element;
    std::shared_ptr<TJsonDefinition> definition;
    // Identity unless the instance gives "transform", so Transform never answers nothing.
    THostTransform transform = IdentityTransform;

    bool Visible() override { return element.visible; }
    std::shared_ptr<ILayer> Layer() override { return element.layer; }
    std::shared_ptr<IMaterial> Material() override { return element.material; }
    std::shared_ptr<IComponentDefinition> Definition() override { return definition; }
    std::optional<THostTransform> Transform() override { return transform; }
};

class TJsonGroup : public IGroup
{
  public:
    TElement element;
    std::string name, name2;
    THostTransform transform = IdentityTransform;
    TDictionaries dictionaries;
    std::shared_ptr<TJsonEntities> entities;

    bool Visible() override { return element.visible; }
    std::shared_ptr<ILayer> Layer() override { return element.layer; }
    std::shared_ptr<IMaterial> Material() override { return element.material; }
    std::string Name() override { return name; }
    std::string Name2() override { return name2; }
    std::optional<THostTransform> Transform() override { return transform; }
    TDictionaries Dictionaries() override { return dictionaries; }
    std::shared_ptr<IEntityProvider> Entities() override;
};

// Lists in file order. Every lookup by position answers nothing outside 0 to count − 1 rather than
// failing.
class TJsonEntities : public IEntityProvider
{
  public:
    std::vector<std::shared_ptr<TJsonFace>> faces;
    std::vector<std::shared_ptr<TJsonGroup>> groups;
    std::vector<std::shared_ptr<TJsonInstance>> instances;
    std::vector<std::array<double, 4>> planes;

    int32_t FaceCount() override { return static_cast<int32_t>(faces.size()); }
    std::shared_ptr<IFace> Face(int32_t i) override { return At(faces, i); }
    int32_t GroupCount() override { return static_cast<int32_t>(groups.size()); }
    std::shared_ptr<IGroup> Group(int32_t i) override { return At(groups, i); }
    int32_t InstanceCount() override { return static_cast<int32_t>(instances.size()); }
    std::shared_ptr<IComponentInstance> Instance(int32_t i) override { return At(instances, i); }
    int32_t SectionPlaneCount() override { return static_cast<int32_t>(planes.size()); }
    std::optional<std::array<double, 4>> SectionPlane(int32_t i) override
    {
        if (i < 0 || static_cast<size_t>(i) >= planes.size()) return std::nullopt;
        return planes[static_cast<size_t>(i)];
    }

  private:
    template <class T> static std::shared_ptr<T> At(const std::vector<std::shared_ptr<T>>& v, int32_t i)
    {
        if (i < 0 || static_cast<size_t>(i) >= v.size()) return nullptr;
        return v[static_cast<size_t>(i)];
    }
};

std::shared_ptr<IEntityProvider> TJsonDefinition::Entities()
{
    return entities;
}
std::shared_ptr<IEntityProvider> TJsonGroup::Entities()
{
    return entities;
}

// Numbers texture images by their resolved source path. The first material with a given file gets
// handle 1 and the next distinct file 2, and materials that share a file share a handle. A
// material without texture, or one not built by this reader, gets 0.
class TJsonTextureWriter : public ITextureWriter
{
  public:
    int32_t HandleForFace(IFace& face, bool front) override
    {
        return HandleOf(front ? face.FrontMaterial() : face.BackMaterial());
    }
    int32_t HandleForInstance(IComponentInstance& instance) override { return HandleOf(instance.Material()); }
    int32_t HandleForGroup(IGroup& group) override { return HandleOf(group.Material()); }
    int32_t HandleForLayer(ILayer& layer) override { return HandleOf(layer.Material()); }

    TTextureWrite WriteTexture(int32_t handle, const std::string& path) override;

  private:
    int32_t HandleOf(const std::shared_ptr<IMaterial>& material)
    {
        auto* m = dynamic_cast<TJsonMaterial*>(material.get());
        if (!m || m->textureSource.empty()) return 0;
        auto it = handles_.find(m->textureSource);
        if (it != handles_.end()) return it->second;
        // images_[handle − 1] is the source of each handle, and handles_ maps back, so a repeated
        // lookup adds nothing.
        images_.push_back(m->textureSource);
        const int32_t handle = static_cast<int32_t>(images_.size());
        handles_.emplace(m->textureSource, handle);
        return handle;
    }

    std::unordered_map<std::string, int32_t> handles_;
    std::vector<std::string> images_;
};

// The image format of a file by its first bytes, or of a name by its extension.
enum class TImageKind { Png, Jpeg, Other };

// Identifies the format by content, not name: a PNG when the first eight bytes equal the table, a
// JPEG when the first three are FF D8 FF. Anything shorter or different is Other.
TImageKind KindOfBytes(const std::string& bytes)
{
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const auto* head = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() >= 8 && std::memcmp(head, png, 8) == 0) return TImageKind::Png;
    if (bytes.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return TImageKind::Jpeg;
    return TImageKind::Other;
}

// Why bytes that begin as a PNG or a JPEG are no whole picture of that kind
// (empty when they are): a file with the right first bytes may be cut short
// or be zeros after them. A PNG's chunks must follow each other to its
// end with their checksums, its header first; a JPEG must reach its end
// marker after its frame and scan.
std::string BrokenPicture(const std::string& bytes, TImageKind kind)
{
    const auto* d = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    if (kind == TImageKind::Png) {
        // The checksum table, built once on first use; call_once keeps concurrent first calls from
        // racing on it.
        static uint32_t table[256];
        static std::once_flag made;
        std::call_once(made, [] {
            for (uint32_t i = 0; i < 256; ++i) {
                uint32_t c = i;
                for (int k = 0; k < 8; ++k)
                    c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                table[i] = c;
            }
        });
        // Reads a big-endian 32-bit value. It is only called where the bounds checks below leave
        // four bytes.
        auto be32 = [&](size_t at) {
            return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
        };
        bool data = false;
        // Walks the chunks from just past the eight signature bytes. Each chunk is length (4),
        // type (4), data (length) and checksum (4), hence the 12 extra bytes.
        for (size_t at = 8, chunk = 0;; ++chunk) {
            // Bytes run out before an IEND chunk: the file is cut short.
            if (n - at < 12) return "it ends before its last part";
            const uint32_t length = be32(at);
            // Written as n − at − 12 so that a huge declared length cannot overflow a sum.
            if (length > n - at - 12) return "it ends inside a part";
            const std::string_view type(bytes.data() + at + 4, 4);
            for (char c : type)
                if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return "it holds a damaged part";
            uint32_t crc = 0xFFFFFFFFu;
            // The checksum covers the type and the data, not the length field.
            for (size_t i = at + 4; i < at + 8 + length; ++i)
                crc = table[(crc ^ d[i]) & 0xFF] ^ (crc >> 8);
            if ((crc ^ 0xFFFFFFFFu) != be32(at + 8 + length)) return "a part of it is damaged";
            // The first chunk must be a 13-byte IHDR whose width and height are not zero.
            if (chunk == 0 && (type != "IHDR" || length != 13 || be32(at + 8) == 0 || be32(at + 12) == 0))
                return "it has no picture header";
            data = data || type == "IDAT";
            at += 12 + length;
            // IEND ends the walk, and the picture is whole only if an IDAT came before it. Bytes
            // after IEND are not examined.
            if (type == "IEND") return data ? std::string() : "it holds no picture data";
        }
    }
    if (kind == TImageKind::Jpeg) {
        bool frame = false;
        // Walks marker segments from just after the two start bytes. Each segment is FF, the
        // marker, and a big-endian length that counts itself but not the marker.
        for (size_t at = 2; at + 4 <= n;) {
            if (d[at] != 0xFF) return "it holds a damaged part";
            const unsigned marker = d[at + 1];
            // Fill bytes of FF before a marker are skipped one at a time.
            if (marker == 0xFF) {
                ++at;
                continue;
            }
            // An end marker before any scan means there is no picture data.
            if (marker == 0xD9) return "it ends before its picture data";
            const size_t length = size_t(d[at + 2]) << 8 | d[at + 3];
            if (length < 2 || length > n - at - 2) return "it ends inside a part";
            // Notes a frame header. C4, C8 and CC lie in that range but are not counted as frames.
            if ((marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC))
                frame = true;
            // At the first scan, a frame must already have been seen. The scan data is not parsed,
            // only searched for an FF D9 end marker anywhere after the scan header.
            if (marker == 0xDA) {
                if (!frame) return "it has no picture header";
                // the scans run on to the end marker
                for (size_t i = at + 2 + length; i + 1 < n; ++i)
                    if (d[i] == 0xFF && d[i + 1] == 0xD9) return std::string();
                return "it is cut short";
            }
            at += 2 + length;
        }
        // Bytes ran out before any scan.
        return "it is cut short";
    }
    // Other formats are not checked here; WriteTexture decides about them by the target's kind and
    // the converter.
    return std::string();
}

// Case-insensitive, so "Wood.JPG" is a JPEG target; a name without an extension is Other.
TImageKind KindOfName(const std::string& path)
{
    const std::string ext = LowerAscii(fs::path(path).extension().string());
    if (ext == ".png") return TImageKind::Png;
    if (ext == ".jpg" || ext == ".jpeg") return TImageKind::Jpeg;
    return TImageKind::Other;
}

// A texture image of the host is a file of a picture's size, not more.
constexpr std::uintmax_t MaxTextureFileBytes = std::uintmax_t(1) << 30;
// A model description no larger than a host's model could be.
constexpr std::uintmax_t MaxModelFileBytes = std::uintmax_t(1) << 31;

// Checks the source in stages, each answering Unreadable with a reason so the export can skip the
// texture. The stages are a known handle, an existing regular file within 1 GiB, a successful
// read, and whole PNG or JPEG content. The bytes are then copied unchanged when the target's
// extension names the same format. Otherwise the conversion is left to the installed converter.
TTextureWrite TJsonTextureWriter::WriteTexture(int32_t handle, const std::string& path)
{
    TTextureWrite r;
    // Handles come only from HandleOf, so 0 (no texture) or a handle from another writer ends up
    // here.
    if (handle < 1 || static_cast<size_t>(handle) > images_.size()) {
        r.Unreadable = true;
        r.Reason = "the host has no image of it";
        return r;
    }
    const std::string& source = images_[static_cast<size_t>(handle - 1)];
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(source, ec);
    // A missing file sets ec and is reported with the system's message. A file over the limit, or
    // one that is not regular, leaves ec clear and gets "is no picture".
    if (ec || !fs::is_regular_file(source, ec) || size > MaxTextureFileBytes) {
        r.Unreadable = true;
        r.Reason = ec ? "its file \"" + source + "\" cannot be read: " + ec.message()
                      : "its file \"" + source + "\" is no picture";
        return r;
    }
    std::string bytes;
    try {
        const TReadingAs reading("the texture");
        // Read with the same limit again. Any failure here counts as unreadable rather than ending
        // the export.
        const std::vector<uint8_t> read = ReadWholeFileLimited(source, MaxTextureFileBytes);
        bytes.assign(read.begin(), read.end());
    } catch (const std::exception&) {
        r.Unreadable = true;
        r.Reason = "its file \"" + source + "\" cannot be read";
        return r;
    }
    const TImageKind kind = KindOfBytes(bytes);
    // Only PNG and JPEG content is checked; any other bytes pass this step with an empty reason.
    if (const std::string broken = BrokenPicture(bytes, kind); !broken.empty()) {
        r.Unreadable = true;
        r.Reason = "its file \"" + source + "\" is a damaged picture: " + broken;
        return r;
    }
    const TImageKind target = KindOfName(path);
    // Same format on both sides: the bytes are written as they are. A write failure comes back
    // with Unreadable false, which ends the export. Example: a JPEG source to "t.jpg" is copied,
    // while to "t.png" it goes to the converter.
    if (target != TImageKind::Other && kind == target) {
        r.Reason = FsWriteNewFile(path, bytes.data(), bytes.size());
        r.Written = r.Reason.empty();
        return r;
    }
    // Copies the converter under the lock and calls it outside, so a long conversion never holds
    // ConverterLock, and a replacement made meanwhile does not affect this call.
    TTextureConverter convert;
    {
        std::lock_guard<std::mutex> lock(ConverterLock);
        convert = Converter;
    }
    // The converter's answer is returned as it is, including its own Unreadable flag.
    if (convert) return convert(source, bytes, path);
    r.Unreadable = true;
    // Without a converter, unknown content is "no picture" and a PNG or JPEG with the wrong
    // extension "cannot be converted"; both count as unreadable.
    r.Reason = kind == TImageKind::Other ? "its file \"" + source + "\" is no picture"
                                         : "its file \"" + source + "\" cannot be converted";
    return r;
}

class TJsonCamera : public ICamera
{
  public:
    THostPoint eye, direction;
    // 35 degrees unless the JSON gives "fov". TReader::Camera sets the defaults for the eye and
    // direction.
    double fov = 35;

    THostPoint Eye() override { return eye; }
    THostPoint Direction() override { return direction; }
    double FieldOfView() override { return fov; }
};

class TJsonPage : public IPage
{
  public:
    std::optional<std::string> name;
    std::shared_ptr<TJsonCamera> camera;
    std::shared_ptr<TJsonOptions> shadow;

    std::optional<std::string> Name() override { return name; }
    std::shared_ptr<ICamera> Camera() override { return camera; }
    // A scene stores shadow settings exactly when its JSON has a "shadow" object.
    bool StoresShadowSettings() override { return shadow != nullptr; }
    std::shared_ptr<IOptionsProvider> ShadowOptions() override { return shadow; }
};

class TJsonPages : public IPages
{
  public:
    std::vector<std::shared_ptr<TJsonPage>> pages;

    int32_t Count() override { return static_cast<int32_t>(pages.size()); }
    std::shared_ptr<IPage> Page(int32_t i) override
    {
        if (i < 0 || static_cast<size_t>(i) >= pages.size()) return nullptr;
        return pages[static_cast<size_t>(i)];
    }
};

} // namespace

class TJsonHostModel : public IHostModel
{
  public:
    // Holds the four default providers plus any the JSON adds; an unknown name answers nothing.
    std::map<std::string, std::shared_ptr<TJsonOptions>> options;
    std::shared_ptr<TJsonEntities> entities;
    std::shared_ptr<TJsonPages> pages;
    std::shared_ptr<TJsonHostFaults> faults;

    std::shared_ptr<IOptionsProvider> Options(const std::string& name) override
    {
        auto it = options.find(name);
        return it == options.end() ? nullptr : it->second;
    }
    std::shared_ptr<IEntityProvider> Entities() override
    {
        // Read always sets faults. Its noEntities flag makes the top-level list answer nothing.
        if (faults->noEntities) return nullptr;
        return entities;
    }
    // Empty when the JSON has no "pages".
    std::shared_ptr<IPages> Pages() override { return pages; }
};

namespace {

class TJsonDocument : public IHostDocument
{
  public:
    std::shared_ptr<TJsonHostModel> model;
    // One writer per document, so texture handles stay the same across every call the export
    // makes.
    std::shared_ptr<TJsonTextureWriter> writer = std::make_shared<TJsonTextureWriter>();
    std::optional<TViewSize> view;
    std::shared_ptr<TJsonHostFaults> faults;

    std::shared_ptr<IHostModel> Model() override
    {
        if (faults->noModel) return nullptr;
        return model;
    }
    std::shared_ptr<ITextureWriter> TextureWriter() override
    {
        if (faults->noTextureWriter) return nullptr;
        return writer;
    }
    std::optional<TViewSize> View() override
    {
        if (faults->noView) return std::nullopt;
        return view;
    }
};

class TJsonApplication : public IHostApplication
{
  public:
    std::shared_ptr<TJsonDocument> document;
    std::shared_ptr<TJsonHostFaults> faults;

    std::shared_ptr<IHostDocument> Document() override
    {
        if (faults->noDocument) return nullptr;
        return document;
    }
};

// --- reading the JSON form ------------------------------------------------------------------

uint32_t ColorInteger(int r, int g, int b)
{
    // Packs red into the lowest byte, as IMaterial::Color expects: (255, 0, 0) gives 255 and (0,
    // 0, 255) gives 16711680.
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16;
}

// The host's defaults of its four option providers.
std::map<std::string, std::map<std::string, THostVariant>> DefaultOptions()
{
    using V = THostVariant;
    // Read starts every model from these and then overwrites single keys from "options", so a file
    // need only give what differs.
    return {
        {"UnitsOptions", {{"LengthUnit", V::Integer(0)}}},
        {"ShadowOptions",
         {{"DisplayShadows", V::Bool(false)},
          {"DaylightSavings", V::Bool(false)},
          {"ShadowTime_time_t", V::Integer(1036762200)}, // 8 November 2002, 13:30
          {"TZOffset", V::Double(-7)},
          {"Latitude", V::Double(40.01)},
          {"Longitude", V::Double(-105.28)}}},
        {"RenderingOptions",
         {{"BackgroundColor", V::Integer(ColorInteger(255, 255, 255))},
          {"HorizonColor", V::Integer(ColorInteger(228, 236, 245))},
          {"GroundColor", V::Integer(ColorInteger(210, 208, 185))},
          {"DrawGround", V::Bool(false)},
          {"SkyColor", V::Integer(ColorInteger(203, 224, 236))},
          {"DrawHorizon", V::Bool(true)},
          {"DisplayFog", V::Bool(false)},
          {"FogColor", V::Integer(ColorInteger(255, 255, 255))},
          {"FogStartDist", V::Double(0)},
          {"FogEndDist", V::Double(4000)},
          {"DisplayColorByLayer", V::Bool(false)},
          {"FaceFrontColor", V::Integer(ColorInteger(255, 255, 255))},
          {"FaceBackColor", V::Integer(ColorInteger(164, 178, 187))}}},
        {"PageOptions", {{"TransitionTime", V::Integer(2)}}},
    };
}

// Reads one JSON model and keeps the materials, layers and definitions it has built by name, so
// later members can refer to earlier ones. Each failure names the file and the member path.
class TReader
{
  public:
    TReader(std::string name, std::string folder, std::shared_ptr<TJsonHostFaults> faults)
        : name_(std::move(name)), folder_(std::move(folder)), faults_(std::move(faults))
    {
    }

    std::shared_ptr<TJsonDocument> Read(const Json& root, THostModelInfo& info);

  private:
    [[noreturn]] void Fail(const std::string& where, const std::string& what) const
    {
        // Messages read "name: where: what", for example "house.json: materials.Wood.opacity: the
        // opacity lies between 0 and 1"; the where part is left out when empty.
        throw EHostModelError(name_ + ": " + (where.empty() ? std::string() : where + ": ") + what);
    }

    const Json* Member(const Json& object, const char* key, const std::string& where) const
    {
        // Members are read only from objects; a non-object where one is expected fails here with
        // its path.
        if (!object.is_object()) Fail(where, "an object is expected");
        auto it = object.find(key);
        // A JSON null counts as absent, so "texture": null is the same as leaving it out.
        if (it == object.end() || it->is_null()) return nullptr;
        return &*it;
    }
    double Number(const Json& v, const std::string& where) const
    {
        if (!v.is_number()) Fail(where, "a number is expected");
        const double d = v.get<double>();
        if (!std::isfinite(d)) Fail(where, "a finite number is expected");
        return d;
    }
    bool Boolean(const Json& v, const std::string& where) const
    {
        if (!v.is_boolean()) Fail(where, "true or false is expected");
        return v.get<bool>();
    }
    std::string Text(const Json& v, const std::string& where) const
    {
        if (!v.is_string()) Fail(where, "a text is expected");
        return v.get<std::string>();
    }
    THostPoint Point(const Json& v, const std::string& where) const
    {
        if (!v.is_array() || v.size() != 3) Fail(where, "three numbers [x, y, z] are expected");
        return {Number(v[0], where), Number(v[1], where), Number(v[2], where)};
    }
    uint32_t Colour(const Json& v, const std::string& where) const
    {
        if (!v.is_array() || v.size() != 3) Fail(where, "a colour [r, g, b] is expected");
        // Only JSON integers are accepted: [255, 128.0, 0] fails, although 128.0 is whole.
        int c[3];
        for (int i = 0; i < 3; ++i) {
            if (!v[static_cast<size_t>(i)].is_number_integer())
                Fail(where, "colour components are whole numbers 0 to 255");
            const int64_t n = v[static_cast<size_t>(i)].get<int64_t>();
            if (n < 0 || n > 255) Fail(where, "colour components are whole numbers 0 to 255");
            c[i] = static_cast<int>(n);
        }
        return ColorInteger(c[0], c[1], c[2]);
    }
    THostTransform Transform(const Json& v, const std::string& where) const
    {
        if (!v.is_array() || v.size() != 16) Fail(where, "a transform is 16 numbers in column order");
        THostTransform t{};
        for (size_t i = 0; i < 16; ++i)
            t[i] = Number(v[i], where);
        return t;
    }
    // Maps JSON to variants one for one; arrays and objects become Other, which has no text form.
    THostVariant Value(const Json& v) const
    {
        if (v.is_null()) return THostVariant();
        if (v.is_boolean()) return THostVariant::Bool(v.get<bool>());
        if (v.is_number_integer()) return THostVariant::Integer(v.get<int64_t>());
        if (v.is_number()) return THostVariant::Double(v.get<double>());
        if (v.is_string()) return THostVariant::Text(v.get<std::string>());
        return THostVariant::Other();
    }
    // An option value: colours [r, g, b] become the host's colour integer.
    THostVariant OptionValue(const Json& v, const std::string& where) const
    {
        // Only a three-element array starting with a number is taken for a colour, and it must
        // then pass Colour's checks. For example, [10, 20, 30] becomes 10 + 20·256 + 30·65536 =
        // 1971210. Other arrays become Other.
        if (v.is_array() && v.size() == 3 && v[0].is_number()) return THostVariant::Integer(Colour(v, where));
        return Value(v);
    }

    std::shared_ptr<IMaterial> MaterialRef(const Json& object, const char* key,
                                           const std::string& where) const
    {
        const Json* v = Member(object, key, where);
        if (!v) return nullptr;
        // A reference must name a material under "materials"; an unknown name fails rather than
        // leaving the element unpainted.
        const std::string n = Text(*v, where + "." + key);
        auto it = materials_.find(n);
        if (it == materials_.end()) Fail(where + "." + key, "unknown material \"" + n + "\"");
        return it->second;
    }
    std::shared_ptr<ILayer> LayerRef(const Json& object, const std::string& where)
    {
        const Json* v = Member(object, "layer", where);
        // An element without "layer" is on Layer0, which Layers always creates, so the default
        // lookup cannot fail once Layers has run.
        const std::string n = v ? Text(*v, where + ".layer") : std::string("Layer0");
        auto it = layers_.find(n);
        if (it == layers_.end()) Fail(where + ".layer", "unknown layer \"" + n + "\"");
        return it->second;
    }
    // References resolve at once, so Materials and Layers must have run before any element is
    // read.
    TElement Element(const Json& object, const std::string& where)
    {
        TElement e;
        if (const Json* v = Member(object, "visible", where)) e.visible = Boolean(*v, where + ".visible");
        e.layer = LayerRef(object, where);
        e.material = MaterialRef(object, "material", where);
        return e;
    }
    TDictionaries Dictionaries(const Json& object, const std::string& where) const;

    void Materials(const Json& root);
    void Layers(const Json& root);
    void Definitions(const Json& root);
    std::shared_ptr<TJsonEntities> Entities(const Json* v, const std::string& where, int depth);
    std::shared_ptr<TJsonFace> Face(const Json& v, const std::string& where);
    std::vector<std::array<double, 2>> UVs(const Json& face, const char* key, size_t count,
                                           const std::string& where) const;
    std::shared_ptr<TJsonCamera> Camera(const Json& v, const std::string& where) const;
    void CheckNesting();
    int64_t FaceCount(const TJsonEntities& list);

    std::string name_, folder_;
    std::shared_ptr<TJsonHostFaults> faults_;
    std::map<std::string, std::shared_ptr<TJsonMaterial>> materials_;
    std::map<std::string, std::shared_ptr<TJsonLayer>> layers_;
    std::map<std::string, std::shared_ptr<TJsonDefinition>> definitions_;
    std::vector<std::pair<std::string, const Json*>> definitionBodies_;
    std::unordered_map<const TJsonEntities*, int64_t> faceCounts_;
};

// Each key of "attributes" becomes a dictionary in the file's order, which ordered_json keeps.
// Values are stored as read, with no colour conversion.
TDictionaries TReader::Dictionaries(const Json& object, const std::string& where) const
{
    TDictionaries result;
    const Json* v = Member(object, "attributes", where);
    if (!v) return result;
    if (!v->is_object()) Fail(where + ".attributes", "an object of dictionaries is expected");
    for (auto& [dictName, dict] : v->items()) {
        if (!dict.is_object())
            Fail(where + ".attributes." + dictName, "an object of keys and values is expected");
        auto d = std::make_shared<TJsonDictionary>();
        d->name = dictName;
        for (auto& [key, value] : dict.items())
            d->values.emplace_back(key, Value(value));
        result.push_back(std::move(d));
    }
    return result;
}

void TReader::Materials(const Json& root)
{
    const Json* all = Member(root, "materials", "");
    if (!all) return;
    if (!all->is_object()) Fail("materials", "an object of materials is expected");
    for (auto& [n, m] : all->items()) {
        const std::string where = "materials." + n;
        auto mat = std::make_shared<TJsonMaterial>();
        mat->name = n;
        if (const Json* c = Member(m, "color", where)) mat->color = Colour(*c, where + ".color");
        if (const Json* t = Member(m, "texture", where)) {
            const std::string file = Text(*t, where + ".texture");
            // A relative texture path is taken from the model file's folder, not the working
            // directory.
            fs::path p = fs::path(file).is_absolute() ? fs::path(file) : fs::path(folder_) / file;
            std::error_code ec;
            // A missing texture file fails the whole model here, whereas WriteTexture later only
            // skips an image it cannot read.
            if (!fs::is_regular_file(p, ec))
                Fail(where + ".texture", "no texture file \"" + p.string() + "\"");
            // Absolute and normalised, so materials naming "a/../t.png" and "t.png" get the same
            // source and share one handle in the texture writer.
            mat->textureSource = fs::absolute(p, ec).lexically_normal().string();
            mat->textureName = p.filename().string();
        }
        if (const Json* o = Member(m, "opacity", where)) {
            mat->opacity = Number(*o, where + ".opacity");
            if (mat->opacity < 0 || mat->opacity > 1)
                Fail(where + ".opacity", "the opacity lies between 0 and 1");
        }
        // Example: opacity 0.5 without "use_opacity" uses opacity, and opacity 1 with
        // "use_opacity": true uses it as well.
        mat->usesOpacity = mat->opacity < 1;
        if (const Json* u = Member(m, "use_opacity", where))
            mat->usesOpacity = Boolean(*u, where + ".use_opacity");
        materials_[n] = std::move(mat);
    }
}

void TReader::Layers(const Json& root)
{
    // Layer0 is made before the JSON's layers, so a JSON entry named "Layer0" replaces it with its
    // own settings.
    auto layer0 = std::make_shared<TJsonLayer>();
    layer0->name = "Layer0";
    layers_["Layer0"] = layer0;
    const Json* all = Member(root, "layers", "");
    if (!all) return;
    if (!all->is_object()) Fail("layers", "an object of layers is expected");
    for (auto& [n, l] : all->items()) {
        const std::string where = "layers." + n;
        auto layer = std::make_shared<TJsonLayer>();
        layer->name = n;
        if (const Json* v = Member(l, "visible", where)) layer->visible = Boolean(*v, where + ".visible");
        // Layer materials resolve against the materials already read, so Materials must run before
        // Layers.
        layer->material = MaterialRef(l, "material", where);
        layers_[n] = std::move(layer);
    }
}

void TReader::Definitions(const Json& root)
{
    const Json* all = Member(root, "definitions", "");
    if (!all) return;
    if (!all->is_object()) Fail("definitions", "an object of component definitions is expected");
    // Made first and filled afterwards, so that definitions can place each other.
    for (auto& [n, d] : all->items()) {
        auto def = std::make_shared<TJsonDefinition>();
        def->name = n;
        definitions_[n] = def;
        // Keeps a pointer into the JSON tree, which stays alive for the whole of Read.
        definitionBodies_.emplace_back(n, &d);
    }
    for (auto& [n, d] : definitionBodies_) {
        const std::string where = "definitions." + n;
        auto& def = definitions_[n];
        if (const Json* v = Member(*d, "name2", where)) def->name2 = Text(*v, where + ".name2");
        def->dictionaries = Dictionaries(*d, where);
        // Each definition's list starts at depth 1. Nesting across definitions is checked
        // afterwards by CheckNesting, because instances are only linked to definitions here.
        def->entities = Entities(Member(*d, "entities", where), where + ".entities", 1);
    }
    CheckNesting();
}

// A definition may not place itself, directly or through others, and the
// lists may not nest deeper than the export walks.
void TReader::CheckNesting()
{
    // Height of each definition's nesting, -1 while it is being walked; the
    // walk stops as soon as it goes deeper than the export would.
    std::map<const TJsonDefinition*, int> height;
    // Declared first so that the two lambdas can call each other.
    std::function<int(const TJsonEntities&, int)> listHeight;
    std::function<int(const TJsonDefinition&, int)> defHeight = [&](const TJsonDefinition& d,
                                                                    int level) -> int {
        // level counts the lists above; beyond MaxNesting the structure is deeper than the
        // export's recursion may go.
        if (level > MaxNesting) Fail("definitions." + d.name, "components and groups nest too deeply");
        auto it = height.find(&d);
        if (it != height.end()) {
            // A definition still marked −1 was reached again through its own contents, which is a
            // cycle, for example A placing B while B places A.
            if (it->second < 0) Fail("definitions." + d.name, "the component places itself");
            // A definition walked before is not walked again. Its stored height added to the
            // current level still bounds the depth, so a shared deep definition placed far down is
            // caught.
            if (level + it->second > MaxNesting)
                Fail("definitions." + d.name, "components and groups nest too deeply");
            return it->second;
        }
        height[&d] = -1;
        // A definition sits one level above its deepest content.
        const int n = 1 + listHeight(*d.entities, level + 1);
        height[&d] = n;
        return n;
    };
    listHeight = [&](const TJsonEntities& list, int level) -> int {
        if (level > MaxNesting) Fail("definitions", "components and groups nest too deeply");
        int deepest = 0;
        for (auto& g : list.groups)
            deepest = std::max(deepest, 1 + listHeight(*g->entities, level + 1));
        for (auto& i : list.instances)
            deepest = std::max(deepest, defHeight(*i->definition, level));
        return deepest;
    };
    // Every definition is checked from level 1, including those that no instance places.
    for (auto& [n, d] : definitions_)
        defHeight(*d, 1);
}

// Absent coordinates give an empty list (the flat default mapping). Present ones must be exactly
// one finite pair per point, so a four-point face needs four pairs.
std::vector<std::array<double, 2>> TReader::UVs(const Json& face, const char* key, size_t count,
                                                const std::string& where) const
{
    std::vector<std::array<double, 2>> uvs;
    const Json* v = Member(face, key, where);
    if (!v) return uvs;
    if (!v->is_array() || v->size() != count)
        Fail(where + "." + key, "one pair [u, v] per point is expected");
    for (auto& uv : *v) {
        if (!uv.is_array() || uv.size() != 2)
            Fail(where + "." + key, "one pair [u, v] per point is expected");
        uvs.push_back({Number(uv[0], where + "." + key), Number(uv[1], where + "." + key)});
    }
    return uvs;
}

// Cuts a planar polygon into triangles by clipping ears in the plane of its
// normal; collinear and repeated points give no triangle of their own.
std::vector<std::array<int32_t, 3>> Triangulate(const std::vector<THostPoint>& p, const THostPoint& normal)
{
    std::vector<std::array<int32_t, 3>> result;
    const size_t n = p.size();
    // A triangle is kept as it is, even when flat.
    if (n == 3) {
        result.push_back({0, 1, 2});
        return result;
    }
    // Plane coordinates with the normal pointing towards the viewer.
    THostPoint u = Sub(p[1], p[0]);
    // Finds the first point distinct from p[0] for the u axis. One exists, because Face already
    // checked that the points span a plane.
    for (size_t i = 2; Length(u) == 0 && i < n; ++i)
        u = Sub(p[i], p[0]);
    u = Scaled(u, 1.0 / Length(u));
    // v completes a right-handed frame with the normal, so the front turn runs counter-clockwise
    // in (u, v) and convex corners have a positive cross.
    const THostPoint v = Cross(normal, u);
    std::vector<std::array<double, 2>> q(n);
    for (size_t i = 0; i < n; ++i) {
        const THostPoint d = Sub(p[i], p[0]);
        q[i] = {Dot(d, u), Dot(d, v)};
    }
    // Twice the signed area of triangle a b c in plane coordinates; positive when a, b, c turn
    // left.
    auto cross = [&](int32_t a, int32_t b, int32_t c) {
        return (q[b][0] - q[a][0]) * (q[c][1] - q[a][1]) - (q[b][1] - q[a][1]) * (q[c][0] - q[a][0]);
    };
    // "Flat" is measured against a corner's own edges: one far corner (a
    // point at 1e30) once made every triangle of its face count as flat, and
    // the face vanished from the export without a word.
    auto tolerance = [&](int32_t a, int32_t b, int32_t c) {
        // Example: edges of lengths 2 and 3 from corner a give a tolerance of 6e-12.
        return 1e-12 * std::hypot(q[b][0] - q[a][0], q[b][1] - q[a][1]) *
               std::hypot(q[c][0] - q[a][0], q[c][1] - q[a][1]);
    };
    // Points on the triangle's edges count as inside, so an ear touching another corner is
    // rejected.
    auto inside = [&](int32_t a, int32_t b, int32_t c, int32_t x) {
        const double eps = tolerance(a, b, c);
        return cross(a, b, x) >= -eps && cross(b, c, x) >= -eps && cross(c, a, x) >= -eps;
    };
    // Exact duplicates of a corner are skipped in the inside test, so a repeated point does not
    // block its own ear.
    auto same = [&](int32_t a, int32_t b) { return q[a][0] == q[b][0] && q[a][1] == q[b][1]; };

    std::vector<int32_t> ring(n);
    for (size_t i = 0; i < n; ++i)
        ring[i] = static_cast<int32_t>(i);
    // Each pass removes one corner, so a ring of n points gives at most n − 2 triangles.
    while (ring.size() > 3) {
        const size_t m = ring.size();
        size_t ear = m;
        // Takes the first convex corner whose triangle holds no other point; a corner within the
        // tolerance of flat is no ear.
        for (size_t i = 0; i < m && ear == m; ++i) {
            const int32_t a = ring[(i + m - 1) % m], b = ring[i], c = ring[(i + 1) % m];
            if (cross(a, b, c) <= tolerance(a, b, c)) continue;
            bool clear = true;
            for (size_t j = 0; j < m && clear; ++j) {
                const int32_t x = ring[j];
                if (x == a || x == b || x == c || same(x, a) || same(x, b) || same(x, c)) continue;
                clear = !inside(a, b, c, x);
            }
            if (clear) ear = i;
        }
        if (ear == m) {
            // No clean ear (collinear runs, or a polygon that crosses itself):
            // take off the flattest corner; its triangle is dropped below when
            // it has no area.
            double flattest = INFINITY;
            for (size_t i = 0; i < m; ++i) {
                const double c = std::fabs(cross(ring[(i + m - 1) % m], ring[i], ring[(i + 1) % m]));
                if (c < flattest) {
                    flattest = c;
                    ear = i;
                }
            }
        }
        const int32_t a = ring[(ear + m - 1) % m], b = ring[ear], c = ring[(ear + 1) % m];
        // The triangle cut off is kept only when it has area, but the corner leaves the ring
        // either way, so the loop always ends.
        if (std::fabs(cross(a, b, c)) > tolerance(a, b, c)) result.push_back({a, b, c});
        ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(ear));
    }
    if (std::fabs(cross(ring[0], ring[1], ring[2])) > tolerance(ring[0], ring[1], ring[2]))
        result.push_back({ring[0], ring[1], ring[2]});
    return result;
}

std::shared_ptr<TJsonFace> TReader::Face(const Json& v, const std::string& where)
{
    auto face = std::make_shared<TJsonFace>();
    face->faults = faults_;
    // Reads visibility, layer and the "material" member like groups and instances do; the sides
    // come from "front" and "back".
    face->element = Element(v, where);
    face->front = MaterialRef(v, "front", where);
    face->back = MaterialRef(v, "back", where);
    const Json* points = Member(v, "points", where);
    if (!points || !points->is_array() || points->size() < 3)
        Fail(where + ".points", "a face has at least three points");
    for (size_t i = 0; i < points->size(); ++i)
        face->points.push_back(Point((*points)[i], where + ".points[" + std::to_string(i) + "]"));
    // Newell's normal: the right-hand turn of the points is the front.
    THostPoint n;
    const auto& p = face->points;
    // Newell's sum over all edges is robust to a slightly uneven polygon. Example: the square
    // (0,0,0), (1,0,0), (1,1,0), (0,1,0) gives n = (0, 0, 2), normalised to (0, 0, 1).
    for (size_t i = 0; i < p.size(); ++i) {
        const THostPoint& a = p[i];
        const THostPoint& b = p[(i + 1) % p.size()];
        n.x += (a.y - b.y) * (a.z + b.z);
        n.y += (a.z - b.z) * (a.x + b.x);
        n.z += (a.x - b.x) * (a.y + b.y);
    }
    const double len = Length(n);
    // Points all on one line give a zero length and fail here, and so do coordinates so large that
    // the sum stops being finite.
    if (!(len > 0) || !std::isfinite(len)) Fail(where + ".points", "the points of a face must span a plane");
    face->normal = Scaled(n, 1.0 / len);
    // Read after the points so that their count is known.
    face->uvFront = UVs(v, "uv_front", p.size(), where);
    face->uvBack = UVs(v, "uv_back", p.size(), where);
    face->triangles = Triangulate(p, face->normal);
    // Axes of the default texture placement: along the first edge and across it.
    THostPoint u = Sub(p[1], p[0]);
    for (size_t i = 2; Length(u) == 0 && i < p.size(); ++i)
        u = Sub(p[i], p[0]);
    face->axisU = Scaled(u, 1.0 / Length(u));
    face->axisV = Cross(face->normal, face->axisU);
    return face;
}

std::shared_ptr<TJsonCamera> TReader::Camera(const Json& v, const std::string& where) const
{
    auto cam = std::make_shared<TJsonCamera>();
    // Defaults for absent members: eye (0, −600, 200), looking along +y, with the 35-degree field
    // of view of TJsonCamera. The field of view is not range-checked.
    cam->eye = {0, -600, 200};
    cam->direction = {0, 1, 0};
    if (const Json* f = Member(v, "fov", where)) cam->fov = Number(*f, where + ".fov");
    if (const Json* e = Member(v, "eye", where)) cam->eye = Point(*e, where + ".eye");
    if (const Json* d = Member(v, "direction", where)) cam->direction = Point(*d, where + ".direction");
    return cam;
}

std::shared_ptr<TJsonEntities> TReader::Entities(const Json* v, const std::string& where, int depth)
{
    auto list = std::make_shared<TJsonEntities>();
    // An absent list is an empty one. The depth check comes after this, so an empty group never
    // fails for depth.
    if (!v) return list;
    // depth counts group nesting inside one list tree; definition bodies start again at 1 and are
    // bounded by CheckNesting.
    if (depth > MaxNesting) Fail(where, "groups nest too deeply");
    if (!v->is_object()) Fail(where, "an object of faces, groups, instances and section planes is expected");
    auto array = [&](const char* key) -> const Json* {
        const Json* a = Member(*v, key, where);
        if (a && !a->is_array()) Fail(where + "." + key, "a list is expected");
        return a;
    };
    if (const Json* faces = array("faces"))
        for (size_t i = 0; i < faces->size(); ++i)
            list->faces.push_back(Face((*faces)[i], where + ".faces[" + std::to_string(i) + "]"));
    if (const Json* groups = array("groups"))
        for (size_t i = 0; i < groups->size(); ++i) {
            const std::string w = where + ".groups[" + std::to_string(i) + "]";
            const Json& g = (*groups)[i];
            auto group = std::make_shared<TJsonGroup>();
            group->element = Element(g, w);
            if (const Json* n = Member(g, "name", w)) group->name = Text(*n, w + ".name");
            if (const Json* n = Member(g, "name2", w)) group->name2 = Text(*n, w + ".name2");
            if (const Json* t = Member(g, "transform", w)) group->transform = Transform(*t, w + ".transform");
            group->dictionaries = Dictionaries(g, w);
            group->entities = Entities(Member(g, "entities", w), w + ".entities", depth + 1);
            list->groups.push_back(std::move(group));
        }
    if (const Json* instances = array("instances"))
        for (size_t i = 0; i < instances->size(); ++i) {
            const std::string w = where + ".instances[" + std::to_string(i) + "]";
            const Json& in = (*instances)[i];
            auto instance = std::make_shared<TJsonInstance>();
            instance->element = Element(in, w);
            const Json* d = Member(in, "definition", w);
            // An instance must name a definition; Definitions ran first, so every definition of
            // the file is known by now.
            if (!d) Fail(w, "an instance names its definition");
            const std::string n = Text(*d, w + ".definition");
            auto it = definitions_.find(n);
            if (it == definitions_.end()) Fail(w + ".definition", "unknown definition \"" + n + "\"");
            instance->definition = it->second;
            if (const Json* t = Member(in, "transform", w))
                instance->transform = Transform(*t, w + ".transform");
            list->instances.push_back(std::move(instance));
        }
    if (const Json* planes = array("section_planes"))
        for (size_t i = 0; i < planes->size(); ++i) {
            const std::string w = where + ".section_planes[" + std::to_string(i) + "]";
            const Json& pl = (*planes)[i];
            if (!pl.is_array() || pl.size() != 4) Fail(w, "a section plane is four numbers [a, b, c, d]");
            list->planes.push_back({Number(pl[0], w), Number(pl[1], w), Number(pl[2], w), Number(pl[3], w)});
        }
    return list;
}

// Totals the faces the export meets: each group's faces, plus each instance's definition faces
// once per placement. Results are memoised per list, so a definition placed many times is walked
// once. Example: two own faces plus a ten-face definition placed three times gives 32.
int64_t TReader::FaceCount(const TJsonEntities& list)
{
    auto it = faceCounts_.find(&list);
    if (it != faceCounts_.end()) return it->second;
    int64_t n = static_cast<int64_t>(list.faces.size());
    for (auto& g : list.groups)
        n += FaceCount(*g->entities);
    for (auto& i : list.instances)
        n += FaceCount(*i->definition->entities);
    // Capped at a quarter of the int64 range, so the sums above stay far from overflow even for
    // heavily shared definitions.
    n = std::min<int64_t>(n, INT64_MAX / 4);
    faceCounts_[&list] = n;
    return n;
}

// The order matters: options, materials, layers, definitions, top-level entities, then scenes,
// since each later part refers to earlier ones.
std::shared_ptr<TJsonDocument> TReader::Read(const Json& root, THostModelInfo& info)
{
    if (!root.is_object()) Fail("", "the model is a JSON object");
    if (const Json* p = Member(root, "path", "")) info.path = Text(*p, "path");

    auto doc = std::make_shared<TJsonDocument>();
    doc->faults = faults_;
    if (const Json* view = Member(root, "view", "")) {
        TViewSize size;
        const Json* w = Member(*view, "width", "view");
        const Json* h = Member(*view, "height", "view");
        if (!w || !h || !w->is_number_integer() || !h->is_number_integer())
            Fail("view", "a width and a height in whole pixels are expected");
        // Negative sizes become 0 and sizes beyond int32 are clipped.
        size.width = static_cast<int32_t>(std::clamp<int64_t>(w->get<int64_t>(), 0, INT32_MAX));
        size.height = static_cast<int32_t>(std::clamp<int64_t>(h->get<int64_t>(), 0, INT32_MAX));
        doc->view = size;
    }

    // Without "camera", Camera's defaults are used. info.camera receives them as floats in the
    // order field of view, eye x y z, direction x y z.
    auto cam = Camera(Member(root, "camera", "") ? *Member(root, "camera", "") : Json::object(), "camera");
    info.camera = {static_cast<float>(cam->fov),         static_cast<float>(cam->eye.x),
                   static_cast<float>(cam->eye.y),       static_cast<float>(cam->eye.z),
                   static_cast<float>(cam->direction.x), static_cast<float>(cam->direction.y),
                   static_cast<float>(cam->direction.z)};

    auto model = std::make_shared<TJsonHostModel>();
    model->faults = faults_;
    for (auto& [provider, values] : DefaultOptions()) {
        auto o = std::make_shared<TJsonOptions>();
        o->values = values;
        model->options[provider] = std::move(o);
    }
    if (const Json* opts = Member(root, "options", "")) {
        if (!opts->is_object()) Fail("options", "an object of option providers is expected");
        for (auto& [provider, values] : opts->items()) {
            if (!values.is_object()) Fail("options." + provider, "an object of keys and values is expected");
            auto& o = model->options[provider];
            // A provider other than the four defaults is added as a new one.
            if (!o) o = std::make_shared<TJsonOptions>();
            for (auto& [key, value] : values.items())
                o->values[key] = OptionValue(value, "options." + provider + "." + key);
        }
    }

    Materials(root);
    Layers(root);
    Definitions(root);
    model->entities = Entities(Member(root, "entities", ""), "entities", 1);

    if (const Json* pages = Member(root, "pages", "")) {
        if (!pages->is_array()) Fail("pages", "a list of scenes is expected");
        model->pages = std::make_shared<TJsonPages>();
        for (size_t i = 0; i < pages->size(); ++i) {
            const std::string w = "pages[" + std::to_string(i) + "]";
            const Json& pj = (*pages)[i];
            auto page = std::make_shared<TJsonPage>();
            if (const Json* n = Member(pj, "name", w)) page->name = Text(*n, w + ".name");
            if (const Json* c = Member(pj, "camera", w)) page->camera = Camera(*c, w + ".camera");
            if (const Json* s = Member(pj, "shadow", w)) {
                if (!s->is_object()) Fail(w + ".shadow", "an object of shadow settings is expected");
                page->shadow = std::make_shared<TJsonOptions>();
                // A scene's shadow settings start from the model's ShadowOptions after the file's
                // overrides, then take the scene's own keys.
                page->shadow->values = model->options["ShadowOptions"]->values;
                for (auto& [key, value] : s->items())
                    page->shadow->values[key] = OptionValue(value, w + ".shadow." + key);
            }
            model->pages->pages.push_back(std::move(page));
        }
    }

    doc->model = model;
    info.faceCount = FaceCount(*model->entities);
    return doc;
}

} // namespace

std::shared_ptr<TJsonHost> TJsonHost::Load(const Json& model, const std::string& folder,
                                           const std::string& name)
{
    // The faults record is made here and shared by the reader, application, document, model and
    // faces, so setting one of its flags affects the loaded model at once.
    auto host = std::make_shared<TJsonHost>();
    host->faults_ = std::make_shared<TJsonHostFaults>();
    TReader reader(name, folder, host->faults_);
    auto app = std::make_shared<TJsonApplication>();
    app->faults = host->faults_;
    // Read throws EHostModelError on the first bad member, so no half-built host is returned.
    app->document = reader.Read(model, host->info_);
    host->application_ = app;
    return host;
}

std::shared_ptr<TJsonHost> TJsonHost::LoadText(const std::string& text, const std::string& folder,
                                               const std::string& name)
{
    Json model;
    try {
        model = Json::parse(text);
    } catch (const Json::exception& e) {
        // Parse errors get the same "name: " prefix as the reader's own errors.
        throw EHostModelError(name + ": " + e.what());
    }
    return Load(model, folder, name);
}

std::shared_ptr<TJsonHost> TJsonHost::LoadFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    try {
        const TReadingAs reading("the host model's description");
        bytes = ReadWholeFileLimited(path, MaxModelFileBytes);
    } catch (const std::exception&) {
        // Every read failure, including a file over the size limit, becomes one EHostModelError
        // naming the path.
        throw EHostModelError("Cannot open the model \"" + path + "\".");
    }
    fs::path p(path);
    // Relative texture paths resolve against the file's folder, which is "." for a bare file name.
    return LoadText(std::string(bytes.begin(), bytes.end()),
                    p.parent_path().empty() ? std::string(".") : p.parent_path().string(),
                    p.filename().string());
}

void SetTextureConverter(TTextureConverter converter)
{
    std::lock_guard<std::mutex> lock(ConverterLock);
    // Takes effect for the next WriteTexture; a conversion already running keeps its own copy. An
    // empty converter makes WriteTexture report images it cannot copy as unreadable.
    Converter = std::move(converter);
}

} // namespace cx::host
