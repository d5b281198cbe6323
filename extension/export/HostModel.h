#pragma once
// The host application's object model, as the export sees it.
//
// These are the calls the export makes of the host and what it relies on
// them to return; nothing more. Every call that the host may fail answers
// "nothing" (an empty pointer or an empty optional) rather than throwing, so
// that the export can skip what it cannot read. Objects are shared: the host
// hands out the same object (the same address) for the same material, which is
// how the export tells materials apart.
//
// Lengths are inches, in the host's axes (z up). Transforms are 4 x 4 matrices
// of doubles in column order: elements 0 to 3 are the first column, the
// translation sits in 12, 13, 14.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cx::host {

struct THostPoint
{
    double x = 0, y = 0, z = 0;
};

using THostTransform = std::array<double, 16>;

inline constexpr THostTransform IdentityTransform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A value of an options provider or an attribute dictionary.
class THostVariant
{
  public:
    enum class Kind { Empty, Bool, Integer, Double, Text, Other };

    THostVariant() = default;
    static THostVariant Bool(bool b);
    static THostVariant Integer(int64_t i);
    static THostVariant Double(double d);
    static THostVariant Text(std::string s);
    // A value that has no number or text form (a list, a structure).
    static THostVariant Other();

    Kind GetKind() const { return kind_; }
    bool IsEmpty() const { return kind_ == Kind::Empty; }

    // Number forms: Booleans are 0 and 1, a text is read as a number when it is
    // one, anything else is 0.
    int64_t AsInteger() const;
    double AsDouble() const;
    // True when the value differs from 0.
    bool AsBool() const;
    // Text form: numbers as the host writes them, Booleans "True"/"False", an
    // empty value "". Throws EHostValueError for a value without a text form.
    std::string AsText() const;

  private:
    Kind kind_ = Kind::Empty;
    int64_t integer_ = 0;
    double double_ = 0;
    std::string text_;
};

class EHostValueError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

class IOptionsProvider
{
  public:
    virtual ~IOptionsProvider() = default;
    // The value of a key; nothing when the provider does not know it.
    virtual std::optional<THostVariant> Value(const std::string& key) = 0;
};

class IMaterial
{
  public:
    virtual ~IMaterial() = default;
    virtual std::string Name() = 0;
    virtual bool HasTexture() = 0;
    // Red in the lowest byte, green in the next, blue in the third.
    virtual uint32_t Color() = 0;
    // The file name of the material's texture; nothing when it has none.
    virtual std::optional<std::string> TextureFileName() = 0;
    virtual double Opacity() = 0; // 0 to 1
    virtual bool UsesOpacity() = 0;
};

class ILayer
{
  public:
    virtual ~ILayer() = default;
    virtual std::optional<std::string> Name() = 0;
    virtual bool Visible() = 0;
    virtual std::shared_ptr<IMaterial> Material() = 0; // empty when none
};

// What faces, groups and component instances share.
class IDrawingElement
{
  public:
    virtual ~IDrawingElement() = default;
    virtual bool Visible() = 0;
    virtual std::shared_ptr<ILayer> Layer() = 0;       // empty when none
    virtual std::shared_ptr<IMaterial> Material() = 0; // its own; empty when unpainted
};

class IAttributeDictionary
{
  public:
    virtual ~IAttributeDictionary() = default;
    virtual std::string Name() = 0;
    // Nothing when the key is absent.
    virtual std::optional<THostVariant> Value(const std::string& key) = 0;
};

using TDictionaries = std::vector<std::shared_ptr<IAttributeDictionary>>;

class IEntityProvider;
class ITextureWriter;

// Maps a point of a face (as the face's mesh gives it, untransformed) to the
// texture coordinates u, v, q of each side.
class IUVHelper
{
  public:
    virtual ~IUVHelper() = default;
    virtual THostPoint FrontUVQ(const THostPoint& point) = 0;
    virtual THostPoint BackUVQ(const THostPoint& point) = 0;
};

// A face cut into polygons. Polygons and corners count from 1.
class IPolygonMesh
{
  public:
    virtual ~IPolygonMesh() = default;
    virtual int32_t PolygonCount() = 0;
    virtual int32_t CornerCount(int32_t polygon) = 0;
    virtual THostPoint Point(int32_t polygon, int32_t corner) = 0;
    virtual int32_t PointIndex(int32_t polygon, int32_t corner) = 0;
    virtual THostPoint Normal(int32_t pointIndex) = 0;
};

class IFace : public IDrawingElement
{
  public:
    virtual std::shared_ptr<IMaterial> FrontMaterial() = 0;
    virtual std::shared_ptr<IMaterial> BackMaterial() = 0;
    // The texture-coordinate mapper for the sides that have a texture; the
    // handle is that of the front texture (of the back one when only the back
    // has one). Nothing when the host cannot make one.
    virtual std::shared_ptr<IUVHelper> UVHelper(bool frontHasTexture, bool backHasTexture,
                                                ITextureWriter* writer, int32_t textureHandle) = 0;
    // The face cut into polygons; content flags as the host defines them (7:
    // points, texture coordinates and normals). Nothing when it fails.
    virtual std::shared_ptr<IPolygonMesh> Mesh(int32_t flags, IUVHelper* uvHelper) = 0;
};

class IComponentDefinition
{
  public:
    virtual ~IComponentDefinition() = default;
    virtual std::string Name() = 0;
    virtual std::string Name2() = 0; // the second name
    virtual TDictionaries Dictionaries() = 0;
    virtual std::shared_ptr<IEntityProvider> Entities() = 0;
};

class IComponentInstance : public IDrawingElement
{
  public:
    virtual std::shared_ptr<IComponentDefinition> Definition() = 0;
    virtual std::optional<THostTransform> Transform() = 0;
};

class IGroup : public IDrawingElement
{
  public:
    virtual std::string Name() = 0;
    virtual std::string Name2() = 0;
    virtual std::optional<THostTransform> Transform() = 0;
    virtual TDictionaries Dictionaries() = 0;
    virtual std::shared_ptr<IEntityProvider> Entities() = 0;
};

// One entity list: collections with a count and an item by position from 0.
class IEntityProvider
{
  public:
    virtual ~IEntityProvider() = default;
    virtual int32_t FaceCount() = 0;
    virtual std::shared_ptr<IFace> Face(int32_t index) = 0;
    virtual int32_t GroupCount() = 0;
    virtual std::shared_ptr<IGroup> Group(int32_t index) = 0;
    virtual int32_t InstanceCount() = 0;
    virtual std::shared_ptr<IComponentInstance> Instance(int32_t index) = 0;
    virtual int32_t SectionPlaneCount() = 0;
    // a, b, c, d of a x + b y + c z + d = 0
    virtual std::optional<std::array<double, 4>> SectionPlane(int32_t index) = 0;
};

// What became of one texture image the host was asked to write.
struct TTextureWrite
{
    bool Written = false;
    // The host's image itself could not be read (its file is missing or is
    // no picture): the export can go on without it. Otherwise a failure is
    // the target's (a full disk) and ends the export.
    bool Unreadable = false;
    std::string Reason; // why not, as a clause ("it is no picture")
};

// Texture images of the host: one positive handle per distinct image of a
// textured object, 0 for an object without texture.
class ITextureWriter
{
  public:
    virtual ~ITextureWriter() = default;
    virtual int32_t HandleForFace(IFace& face, bool front) = 0;
    virtual int32_t HandleForInstance(IComponentInstance& instance) = 0;
    virtual int32_t HandleForGroup(IGroup& group) = 0;
    virtual int32_t HandleForLayer(ILayer& layer) = 0;
    // Writes the image of the handle to the path, in the format its extension
    // names.
    virtual TTextureWrite WriteTexture(int32_t handle, const std::string& path) = 0;
};

class ICamera
{
  public:
    virtual ~ICamera() = default;
    virtual THostPoint Eye() = 0;
    virtual THostPoint Direction() = 0;
    virtual double FieldOfView() = 0; // degrees
};

class IPage
{
  public:
    virtual ~IPage() = default;
    virtual std::optional<std::string> Name() = 0;
    virtual std::shared_ptr<ICamera> Camera() = 0; // empty when it has none
    virtual bool StoresShadowSettings() = 0;
    // Answers the keys of the model's "ShadowOptions".
    virtual std::shared_ptr<IOptionsProvider> ShadowOptions() = 0;
};

class IPages
{
  public:
    virtual ~IPages() = default;
    virtual int32_t Count() = 0;
    virtual std::shared_ptr<IPage> Page(int32_t index) = 0;
};

class IHostModel
{
  public:
    virtual ~IHostModel() = default;
    // "UnitsOptions", "ShadowOptions", "RenderingOptions", "PageOptions".
    virtual std::shared_ptr<IOptionsProvider> Options(const std::string& name) = 0;
    virtual std::shared_ptr<IEntityProvider> Entities() = 0; // the top level
    virtual std::shared_ptr<IPages> Pages() = 0;             // empty when none
};

struct TViewSize
{
    int32_t width = 0, height = 0;
};

class IHostDocument
{
  public:
    virtual ~IHostDocument() = default;
    virtual std::shared_ptr<IHostModel> Model() = 0;
    virtual std::shared_ptr<ITextureWriter> TextureWriter() = 0;
    virtual std::optional<TViewSize> View() = 0;
};

class IHostApplication
{
  public:
    virtual ~IHostApplication() = default;
    virtual std::shared_ptr<IHostDocument> Document() = 0;
};

} // namespace cx::host
