// The walk over the host's entity lists: section planes, component instances
// and groups (recursively), the instancing lines, and the face lines with the
// material and texture tables they fill.

#include <charconv>
#include <climits>
#include <cmath>

#include "extension/export/ExportForm.h"
#include "extension/export/Extension.h"
#include "text/AsciiText.h"

namespace cx::ext {

using host::THostPoint;
using host::THostTransform;

namespace {

// Returns an owned copy of what TrimControls leaves, so the result outlives the text it was cut
// from.
std::string Trimmed(std::string_view s)
{
    return std::string(TrimControls(s));
}

// A number as the host's attribute texts hold them: optional sign, digits
// with one decimal point, optional exponent; nothing else, not even blanks.
bool StrictNumber(const std::string& token, double& value)
{
    // An empty token is no number. Otherwise, from_chars must consume the whole token, so "2.5 "
    // and "1.5x" fail, while "+2.5" gives 2.5.
    if (token.empty()) return false;
    const char* first = token.data();
    const char* last = first + token.size();
    // from_chars rejects a leading '+', so it is stepped over here; a leading '-' is left for
    // from_chars to read.
    if (*first == '+') ++first;
    auto r = std::from_chars(first, last, value, std::chars_format::general);
    // Out-of-range input fails through ec. The finiteness test turns away "inf" and "nan", which
    // from_chars would otherwise accept.
    return r.ec == std::errc() && r.ptr == last && std::isfinite(value);
}

// The text split at every single blank.
std::vector<std::string> SplitAtBlanks(const std::string& text)
{
    // Consecutive blanks give empty parts and a trailing blank gives an empty last part: "1  2 "
    // splits into "1", "", "2", "". An empty text gives one empty part.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t blank = text.find(' ', start);
        parts.push_back(text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos) return parts;
        start = blank + 1;
    }
}

// The matrix that carries normals: the inverse transpose of the linear part,
// so that normals stay normal to their faces under any scale (for rotations
// it is the linear part itself). A singular part carries them as it is.
std::array<double, 9> NormalMatrix(const THostTransform& m)
{
    // Linear part L(r, c) = m[c * 4 + r].
    const double a = m[0], b = m[4], c = m[8];
    const double d = m[1], e = m[5], f = m[9];
    const double g = m[2], h = m[6], i = m[10];
    // Cofactors: cof(L) = det(L) L^-T.
    const double A = e * i - f * h, B = f * g - d * i, C = d * h - e * g;
    // The result is laid out row by row, as L is at the singular return, and the caller multiplies
    // a normal by each row. Normals come out unnormalized: a scale of 2 along x gives diag(0.5, 1,
    // 1), so (1, 0, 0) becomes (0.5, 0, 0).
    const double D = c * h - b * i, E = a * i - c * g, F = b * g - a * h;
    const double G = b * f - c * e, H = c * d - a * f, I = a * e - b * d;
    // The determinant is expanded along the first row with the cofactors just computed.
    const double det = a * A + b * B + c * C;
    // A zero or non-finite determinant has no inverse, so L itself, row by row, is returned
    // instead.
    if (det == 0 || !std::isfinite(det)) return {a, b, c, d, e, f, g, h, i};
    const double r = 1.0 / det;
    return {r * A, r * B, r * C, r * D, r * E, r * F, r * G, r * H, r * I};
}

// Three numbers of a face line, or the export stops naming the list they
// belong to and the values: `notFinite` when one is no number, `beyond` when
// one is too large for the file (the renderer would read it as infinite).
void CheckCorner(const THostPoint& p, const std::string& entity, const char* subject, const char* notFinite,
                 const char* beyond)
{
    // This only throws when a coordinate fails FitsTheFile; the finiteness test below only chooses
    // which message to give.
    if (FitsTheFile(p.x) && FitsTheFile(p.y) && FitsTheFile(p.z)) [[likely]]
        return;
    const bool finite = std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    throw EModelWriteError(subject + entity + (finite ? beyond : notFinite) + " (" + NumberForMessage(p.x) +
                           ", " + NumberForMessage(p.y) + ", " + NumberForMessage(p.z) + ")");
}

// Appends "x/y/z" of a host point turned to the renderer's axes (x, z, -y).
inline void AppendAxes(std::string& out, double x, double y, double z)
{
    // Host (1, 2, 3) is written as the values 1, 3 and -2.
    AppendG6(out, x);
    out += '/';
    AppendG6(out, z);
    out += '/';
    AppendG6(out, -y);
}

// This writes the three values in the host's own order, with no axis change; it is used for
// texture coordinates.
inline void AppendTriple(std::string& out, const THostPoint& p)
{
    AppendG6(out, p.x);
    out += '/';
    AppendG6(out, p.y);
    out += '/';
    AppendG6(out, p.z);
}

// An attribute's text; a value without one stops the export, naming it.
std::string AttributeText(const host::THostVariant& value, const char* key, const std::string& entity)
{
    // A trimmed value means " 0 " compares equal to "0" for Fill. AsText throws EHostValueError
    // for a value that is neither text nor number, and that is rethrown naming the key and the
    // entity.
    try {
        return Trimmed(value.AsText());
    } catch (const host::EHostValueError&) {
        throw EModelWriteError("the attribute \"" + std::string(key) + "\" of " + entity +
                               " is neither a text nor a number");
    }
}

} // namespace

// Each of the first three parts gives the reciprocal of its number. A missing part, a non-number,
// zero, or a reciprocal that overflows leaves 1, and further parts are ignored. For example, "2
// 4" splits into "2", "", "4" and gives {0.5, 1, 0.25}.
std::array<double, 3> ParseReciprocalScale(const std::string& text)
{
    std::array<double, 3> scale{1, 1, 1};
    const std::vector<std::string> parts = SplitAtBlanks(text);
    for (size_t k = 0; k < 3 && k < parts.size(); ++k) {
        double v = 0;
        if (StrictNumber(parts[k], v) && v != 0) {
            const double r = 1.0 / v;
            if (std::isfinite(r)) scale[k] = r;
        }
    }
    return scale;
}

// ChildContext passes an element's own transform as local and the enclosing world as parent, so
// the result carries a point through local first and then parent.
THostTransform MultiplyMatrix4x4(const THostTransform& local, const THostTransform& parent)
{
    // The row-order product local x parent of the stored arrays, which in the
    // host's column order is parent x local.
    THostTransform r{};
    // r[row][col] is the sum over k of local[row][k] times parent[k][col], indexing both arrays as
    // four rows of four.
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += local[static_cast<size_t>(row * 4 + k)] * parent[static_cast<size_t>(k * 4 + col)];
            r[static_cast<size_t>(row * 4 + col)] = s;
        }
    return r;
}

// The array is read in column order, with the translation in m[12..14]. The point is divided by w,
// so a w of 0 yields non-finite values that CheckCorner later stops on.
THostPoint TransformPoint4x4(const THostTransform& m, const THostPoint& p)
{
    const double x = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
    const double y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
    const double z = p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14];
    const double w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
    return {x / w, y / w, z / w};
}

// --- the tables ------------------------------------------------------------------------

int32_t TfrmMatEditor::AddExportMaterial(const std::shared_ptr<host::IMaterial>& material, int32_t texture,
                                         const std::string& name)
{
    // The returned position is the material's entry number; face lines write it plus one.
    TMaterial m;
    m.skpMat = material;
    m.matName = name;
    m.texRec = texture;
    materials_.push_back(std::move(m));
    const int32_t position = static_cast<int32_t>(materials_.size() - 1);
    // This records the material's position in firstEntry_, from which FindExportMaterial starts
    // its scan for the material's entries.
    firstEntry_.emplace(material.get(), position);
    return position;
}

// This sets `first` to the material's first entry, or -1, even on a miss. SideEntry relies on that
// to tell a new material from a known one seen with another texture.
int32_t TfrmMatEditor::FindExportMaterial(const host::IMaterial* material, int32_t handle,
                                          int32_t& first) const
{
    auto it = firstEntry_.find(material);
    first = it == firstEntry_.end() ? -1 : it->second;
    if (first < 0) return -1;
    // A handle below 1 means an untextured side, which always uses the material's first entry.
    if (handle < 1) return first;
    // Entries from `first` on are searched for one of the same material whose texture has this
    // handle. No match returns -1 while `first` stays set.
    for (size_t i = static_cast<size_t>(first); i < materials_.size(); ++i) {
        const TMaterial& m = materials_[i];
        if (m.skpMat.get() == material && m.texRec >= 0 &&
            textures_[static_cast<size_t>(m.texRec)].texHdl == handle)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Textures are keyed by handle alone, so two materials with the same handle share one texture
// entry and file.
int32_t TfrmMatEditor::AddExportTexture(int32_t handle, const std::string& fileName)
{
    TTexture t;
    t.texHdl = handle;
    t.FileName = fileName;
    textures_.push_back(std::move(t));
    const int32_t position = static_cast<int32_t>(textures_.size() - 1);
    textureOfHandle_.emplace(handle, position);
    return position;
}

// Returns the handle's texture entry, or -1 for a handle not yet added.
int32_t TfrmMatEditor::FindExportTexture(int32_t handle) const
{
    auto it = textureOfHandle_.find(handle);
    return it == textureOfHandle_.end() ? -1 : it->second;
}

// --- the walk -------------------------------------------------------------------------------

void TfrmMatEditor::WriteSectionPlane(const std::array<double, 4>& p, int32_t counter,
                                      const std::string& entity)
{
    // All four coefficients are checked before anything of the plane is written. The g field is
    // the counter that this list's own face group would get if written now.
    for (double v : p)
        CheckFinite(v, "a section plane of " + entity);
    // a x + b y + c z + d = 0 in the renderer's axes: a, c, -b, d.
    OutFile.Line("# SectionPlane = x:" + G6(p[0]) + " y:" + G6(p[2]) + " z:" + G6(-p[1]) + " w:" + G6(p[3]) +
                 " g:" + std::to_string(counter));
}

// This returns false, leaving the export to skip the element, when the element is hidden, has no
// layer, its layer is hidden, or it has no transform. The dictionary pass runs before the layer
// visibility test.
bool TfrmMatEditor::ChildContext(const TListContext& parent, host::IDrawingElement& element,
                                 const std::string& name, const std::string& name2,
                                 const host::TDictionaries& dictionaries,
                                 const std::optional<THostTransform>& transform, bool isGroup,
                                 TListContext& child)
{
    child.mode = parent.mode;
    child.instanceName = parent.instanceName;
    // The name is used unless it trims to nothing, in which case name2 is used.
    child.listName = Trimmed(name).empty() ? name2 : name;
    child.entity = std::string(isGroup ? "group '" : "component '") + TrimmedField(child.listName) + "'";
    child.gc = parent.gc;
    // A list that is an instance object only through an enclosing one keeps
    // that one's scale.
    child.scale = parent.scale;

    if (!element.Visible()) return false;
    std::shared_ptr<host::ILayer> layer = element.Layer();
    if (!layer) return false;

    // Only the first dictionary named Candelorix is read; the break ends the loop whether or not
    // it holds either key.
    for (const auto& dictionary : dictionaries) {
        if (!dictionary || dictionary->Name() != "Candelorix") continue;
        child.dictionary = dictionary;
        // When both keys are present, InstanceTemplate wins. Setting LastWrittenMode to -1 makes
        // the next face group of this list write its instancing lines.
        if (std::optional<host::THostVariant> v = dictionary->Value("InstanceTemplate")) {
            child.instanceName = AttributeText(*v, "InstanceTemplate", child.entity);
            child.mode = 1;
            LastWrittenMode = -1;
        } else if (std::optional<host::THostVariant> o = dictionary->Value("InstanceObject")) {
            child.instanceName = AttributeText(*o, "InstanceObject", child.entity);
            std::optional<host::THostVariant> s = dictionary->Value("Scale");
            // A missing Scale reads as "1 1 1", which gives {1, 1, 1}.
            child.scale =
                ParseReciprocalScale(s ? AttributeText(*s, "Scale", child.entity) : std::string("1 1 1"));
            std::optional<host::THostVariant> fill = dictionary->Value("Fill");
            // With no Fill, or a Fill whose text is "0", the mode is 2; any other Fill text, such
            // as "1", gives 3.
            child.mode = !fill || AttributeText(*fill, "Fill", child.entity) == "0" ? 2 : 3;
            LastWrittenMode = -1;
        }
        break;
    }

    if (!layer->Visible()) return false;

    // The child starts from the parent's materials and handles. An own or layer material replaces
    // both sides, but a handle is replaced only when the texture writer returns a positive one.
    child.frontMat = parent.frontMat;
    child.backMat = parent.backMat;
    child.frontHandle = parent.frontHandle;
    child.backHandle = parent.backHandle;
    if (DisplayColorByLayer == 0) {
        if (std::shared_ptr<host::IMaterial> own = element.Material()) {
            child.frontMat = child.backMat = own;
            if (pTextureWriter) {
                // The static casts require isGroup to match the element's real type, as both
                // callers pass it.
                const int32_t h =
                    isGroup
                        ? pTextureWriter->HandleForGroup(static_cast<host::IGroup&>(element))
                        : pTextureWriter->HandleForInstance(static_cast<host::IComponentInstance&>(element));
                if (h > 0) child.frontHandle = child.backHandle = h;
            }
        }
    } else if (std::shared_ptr<host::IMaterial> layerMaterial = layer->Material()) {
        child.frontMat = child.backMat = layerMaterial;
        if (pTextureWriter) {
            const int32_t h = pTextureWriter->HandleForLayer(*layer);
            if (h > 0) child.frontHandle = child.backHandle = h;
        }
    }

    // The context is filled before the transform test, but a missing transform still skips the
    // child. The world carries the element's own transform first, then the parent's world.
    if (!transform) return false;
    child.world = MultiplyMatrix4x4(*transform, parent.world);
    return true;
}

// A name key is held in instanceKeys_, so the same name gets the same number throughout the
// export.
std::string TfrmMatEditor::InstanceKey(const std::string& name)
{
    // The renderer matches templates and their placements by a whole number:
    // a name that is one is written as it is, any other gets a number of its
    // own, counted down from the largest, the same for the same name.
    bool digits = !name.empty() && name.size() <= 10;
    for (char c : name)
        digits = digits && c >= '0' && c <= '9';
    // Names of up to 10 digits that fit int32 pass unchanged, leading zeros included, so "007"
    // stays "007". "3000000000" and "12345678901" get counted numbers, as does "door". stoll
    // cannot overflow on at most 10 digits.
    if (digits && std::stoll(name) <= INT32_MAX) return name;
    auto it = instanceKeys_.find(name);
    if (it == instanceKeys_.end()) it = instanceKeys_.emplace(name, nextInstanceKey_--).first;
    return std::to_string(it->second);
}

void TfrmMatEditor::WriteInstancingLines(const TListContext& context)
{
    // An empty instance name is written as key 0 without passing through InstanceKey.
    OutFile.Line("gt " + std::to_string(context.mode) + " " +
                 (context.instanceName.empty() ? std::string("0") : InstanceKey(context.instanceName)));
    if (context.mode == 1) {
        OutFile.Line("gc " + G6(context.gc.x) + " " + G6(context.gc.y) + " " + G6(context.gc.z));
        return;
    }
    // Modes other than 1, 2 and 3 get only the gt line.
    if (context.mode != 2 && context.mode != 3) return;
    const THostTransform& w = context.world;
    std::string gm = "gm";
    // The nine entries are the linear part in the host's stored column order; the translation in
    // 12..14 is not written.
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10}) {
        gm += ' ';
        AppendG6(gm, CheckFinite(w[static_cast<size_t>(i)], "the transform of " + context.entity));
    }
    OutFile.Line(gm);
    OutFile.Line("gl " + G6(context.scale[0]) + " " + G6(context.scale[1]) + " " + G6(context.scale[2]));
    if (!context.dictionary) return;
    std::optional<host::THostVariant> rot = context.dictionary->Value("rotmtx");
    if (!rot) return;
    const std::string text = AttributeText(*rot, "rotmtx", context.entity);
    // An empty rotmtx writes no go line.
    if (text.empty()) return;
    std::string go = "go";
    const std::vector<std::string> tokens = SplitAtBlanks(text);
    for (const std::string& token : tokens) {
        double v = 0;
        // Any token that fails StrictNumber throws, whatever the count, so a double blank (an
        // empty token) stops the export.
        if (!StrictNumber(token, v))
            throw EModelWriteError("the rotation of " + context.entity + " is not a number: \"" +
                                   OneLine(text) + "\"");
        go += ' ';
        AppendG6(go, v);
    }
    // The go line is only written for exactly nine numbers, such as "1 0 0 0 1 0 0 0 1"; other
    // counts are dropped silently.
    if (tokens.size() == 9) OutFile.Line(go);
}

// Section planes come first, then instances and groups, each recursed into depth first, then this
// list's faces. The counter is taken after the children, so a root with one child group writes the
// child's faces as "g 0" and its own as "g 1".
void TfrmMatEditor::WriteEntityList(bool topLevel, host::IEntityProvider& list, const TListContext& context,
                                    int32_t& counter)
{
    if (topLevel) {
        OutFile.BlankLine();
        OutFile.Line("# root sections start");
    }
    const int32_t planes = list.SectionPlaneCount();
    for (int32_t i = 0; i < planes; ++i)
        if (std::optional<std::array<double, 4>> plane = list.SectionPlane(i)) {
            OutFile.BlankLine();
            WriteSectionPlane(*plane, counter, context.entity);
        }
    if (topLevel) {
        OutFile.BlankLine();
        OutFile.Line("# root sections end");
        OutFile.BlankLine();
    }

    const int32_t instances = list.InstanceCount();
    for (int32_t i = 0; i < instances; ++i) {
        // On cancel, the walk returns at once, writing no "ep" and leaving the counter unchanged
        // for this list.
        if (ExtensionState.ExportCancel) return;
        std::shared_ptr<host::IComponentInstance> instance = list.Instance(i);
        if (!instance) continue;
        std::shared_ptr<host::IComponentDefinition> definition = instance->Definition();
        if (!definition) continue;
        TListContext child;
        if (!ChildContext(context, *instance, definition->Name(), definition->Name2(),
                          definition->Dictionaries(), instance->Transform(), false, child))
            continue;
        std::shared_ptr<host::IEntityProvider> entities = definition->Entities();
        if (!entities) continue;
        WriteEntityList(false, *entities, child, counter);
    }

    const int32_t groups = list.GroupCount();
    for (int32_t i = 0; i < groups; ++i) {
        if (ExtensionState.ExportCancel) return;
        std::shared_ptr<host::IGroup> group = list.Group(i);
        if (!group) continue;
        TListContext child;
        if (!ChildContext(context, *group, group->Name(), group->Name2(), group->Dictionaries(),
                          group->Transform(), true, child))
            continue;
        std::shared_ptr<host::IEntityProvider> entities = group->Entities();
        if (!entities) continue;
        WriteEntityList(false, *entities, child, counter);
    }

    const int32_t faces = list.FaceCount();
    if (faces > 0) {
        OutFile.Line("g " + std::to_string(counter) + " " + OneLine(context.listName));
        // Instancing lines are written only when the mode differs from the last one written, or
        // after ChildContext has reset LastWrittenMode to -1.
        if (context.mode != LastWrittenMode) {
            LastWrittenMode = context.mode;
            WriteInstancingLines(context);
        }
        for (int32_t i = 0; i < faces; ++i) {
            if (ExtensionState.ExportCancel) return;
            std::shared_ptr<host::IFace> face = list.Face(i);
            if (!face || !face->Visible()) continue;
            std::shared_ptr<host::ILayer> layer = face->Layer();
            if (!layer) continue;
            std::optional<std::string> layerName = layer->Name();
            // A layer without a name drops the face.
            if (!layerName) continue;
            // Faces on the default layer are always exported.
            if (LowerAscii(Trimmed(*layerName)) != "layer0" && !layer->Visible()) continue;
            // This repeats ChildContext's material choice for each face: the face's own sides, or
            // the layer's material, override what the list inherited.
            std::shared_ptr<host::IMaterial> front = context.frontMat, back = context.backMat;
            int32_t frontHandle = context.frontHandle, backHandle = context.backHandle;
            if (DisplayColorByLayer == 0) {
                if (std::shared_ptr<host::IMaterial> m = face->FrontMaterial()) {
                    front = m;
                    const int32_t h = pTextureWriter ? pTextureWriter->HandleForFace(*face, true) : 0;
                    if (h > 0) frontHandle = h;
                }
                if (std::shared_ptr<host::IMaterial> m = face->BackMaterial()) {
                    back = m;
                    const int32_t h = pTextureWriter ? pTextureWriter->HandleForFace(*face, false) : 0;
                    if (h > 0) backHandle = h;
                }
            } else if (std::shared_ptr<host::IMaterial> m = layer->Material()) {
                front = back = m;
                const int32_t h = pTextureWriter ? pTextureWriter->HandleForLayer(*layer) : 0;
                if (h > 0) frontHandle = backHandle = h;
            }
            WriteFaceLine(*face, frontHandle, backHandle, front, back, context);
        }
    }

    if (planes > 0) {
        OutFile.BlankLine();
        OutFile.Line("ep");
    }
    ++counter;
}

// --- faces --------------------------------------------------------------------------------

int32_t TfrmMatEditor::SideEntry(const std::shared_ptr<host::IMaterial>& material, int32_t handle)
{
    // An untextured material is looked up with handle -1, so it always lands on its first entry.
    if (!material->HasTexture()) handle = -1;
    int32_t first = -1;
    const int32_t found = FindExportMaterial(material.get(), handle, first);
    if (found >= 0) return found;
    const std::string base = material->Name();
    std::string name = base;
    // A known material with a new handle gets an entry with a numbered name. If the texture is new
    // as well, the counter advances twice: with DuplicateCounter at 3, this gives "Wood_3" and
    // "Wood_4_.png".
    if (first >= 0) {
        name += '_';
        name += std::to_string(DuplicateCounter++);
    }
    int32_t texture = -1;
    // A handle of 0 or less leaves the entry untextured even if the material has a texture.
    if (handle > 0) {
        texture = FindExportTexture(handle);
        if (texture < 0) {
            std::string fileBase = base;
            if (first >= 0) {
                fileBase += '_';
                fileBase += std::to_string(DuplicateCounter++);
                fileBase += '_';
            }
            std::string extension = ".png";
            if (std::optional<std::string> file = material->TextureFileName()) {
                const size_t dot = file->find_last_of('.');
                // Only an extension of exactly ".jpg" in any case, such as ".JPG", is kept as
                // written; everything else becomes ".png".
                if (dot != std::string::npos && file->size() - dot == 4 &&
                    LowerAscii(file->substr(dot)) == ".jpg")
                    extension = file->substr(dot);
            }
            texture = AddExportTexture(handle, fileBase + extension);
        }
    }
    const int32_t entry = AddExportMaterial(material, texture, name);
    // asMat holds the material's first entry, or -1 when this entry is the first.
    materials_[static_cast<size_t>(entry)].asMat = first;
    return entry;
}

void TfrmMatEditor::WriteFaceLine(host::IFace& face, int32_t frontHandle, int32_t backHandle,
                                  const std::shared_ptr<host::IMaterial>& frontMat,
                                  const std::shared_ptr<host::IMaterial>& backMat,
                                  const TListContext& context)
{
    const THostTransform& world = context.world;
    // A side with no material becomes -1, which the pair writes as 0. Entries 0 and 2 give "1/3".
    const int32_t front = frontMat ? SideEntry(frontMat, frontHandle) : -1;
    const int32_t back = backMat ? SideEntry(backMat, backHandle) : -1;
    const bool frontTextured = front >= 0 && materials_[static_cast<size_t>(front)].texRec >= 0;
    const bool backTextured = back >= 0 && materials_[static_cast<size_t>(back)].texRec >= 0;

    std::shared_ptr<host::IUVHelper> uv;
    if (frontTextured || backTextured) {
        // The UV helper takes the front texture's handle when the front is textured, and the
        // back's otherwise.
        const int32_t entry = frontTextured ? front : back;
        const int32_t handle =
            textures_[static_cast<size_t>(materials_[static_cast<size_t>(entry)].texRec)].texHdl;
        uv = face.UVHelper(frontTextured, backTextured, pTextureWriter.get(), handle);
    }
    std::shared_ptr<host::IPolygonMesh> mesh = face.Mesh(7, uv.get());
    // A face without a mesh writes nothing and is not counted for progress.
    if (!mesh) return;

    // The normal matrix is computed once per face, from the same world transform used for the
    // points.
    const std::array<double, 9> nm = NormalMatrix(world);
    const std::string pair = std::to_string(front + 1) + "/" + std::to_string(back + 1);
    const int32_t polygons = mesh->PolygonCount();
    // The member buffer is reused for every polygon, keeping its strings between faces.
    std::vector<std::string>& corners = corners_;
    // Polygons and corners are numbered from 1. Polygons with fewer than three corners are
    // skipped.
    for (int32_t p = 1; p <= polygons; ++p) {
        const int32_t n = mesh->CornerCount(p);
        if (n < 3) continue;
        corners.resize(static_cast<size_t>(n));
        for (int32_t i = 1; i <= n; ++i) {
            std::string& c = corners[static_cast<size_t>(i - 1)];
            c.clear();
            const THostPoint point = mesh->Point(p, i);
            // Normals are looked up through the corner's point index, not its position in the
            // polygon.
            const THostPoint normal = mesh->Normal(mesh->PointIndex(p, i));
            const THostPoint at = TransformPoint4x4(world, point);
            const THostPoint n{nm[0] * normal.x + nm[1] * normal.y + nm[2] * normal.z,
                               nm[3] * normal.x + nm[4] * normal.y + nm[5] * normal.z,
                               nm[6] * normal.x + nm[7] * normal.y + nm[8] * normal.z};
            // A transform that overflows, or whose homogeneous part is 0 at
            // a corner, has no place in the file to put it.
            CheckCorner(at, context.entity, "a face corner of ", " is no finite point under its transform",
                        " lies beyond the range of the model file's numbers under its transform");
            CheckCorner(n, context.entity, "a face normal of ", " is no finite vector under its transform",
                        " lies beyond the range of the model file's numbers under its transform");
            AppendAxes(c, at.x, at.y, at.z);
            c += ' ';
            AppendAxes(c, n.x, n.y, n.z);
            c += ' ';
            // Each corner ends with the front and then the back texture triple. A side that is
            // untextured, or lacks a helper, gets "0/0/1".
            for (const bool frontSide : {true, false}) {
                if ((frontSide ? frontTextured : backTextured) && uv) {
                    const THostPoint t = frontSide ? uv->FrontUVQ(point) : uv->BackUVQ(point);
                    CheckCorner(t, context.entity,
                                frontSide ? "the front texture coordinates of a face of "
                                          : "the back texture coordinates of a face of ",
                                " are no finite numbers",
                                " lie beyond the range of the model file's numbers");
                    AppendTriple(c, t);
                } else {
                    c += "0/0/1";
                }
                c += ' ';
            }
        }
        // The renderer reads three corners a line: larger polygons become a fan.
        for (int32_t t = 1; t + 1 < n; ++t) {
            std::string& line = OutFile.Text();
            line += "f ";
            line += corners[0];
            line += corners[static_cast<size_t>(t)];
            line += corners[static_cast<size_t>(t + 1)];
            line += pair;
            OutFile.EndLine();
        }
    }
    // This runs once per face, however many triangle lines it produced.
    CountFace();
}

void TfrmMatEditor::CountFace()
{
    // Progress is shown in tenths of a per cent. With 37 of 1200 faces, 37000 / 1200 rounds to 31,
    // shown as "3.1%".
    ++FacesWritten;
    bool pumped = false;
    if (ExtensionState.TotalFaces > 0) {
        // Tenths of a per cent, never beyond 100 when the script counted short.
        double tenths =
            std::nearbyint(static_cast<double>(FacesWritten) * 1000.0 / ExtensionState.TotalFaces);
        if (tenths > 1000) tenths = 1000;
        const double p = tenths / 10;
        // The label and the message pump only run when the shown value rises.
        if (p > LastProgress) {
            LastProgress = p;
            const int64_t t = static_cast<int64_t>(tenths);
            Label("Exporting faces: " + std::to_string(t / 10) + "." + std::to_string(t % 10) + "%");
            ProcessMessages();
            pumped = true;
        }
    }
    // Without a percentage to show the window still answers now and then, so
    // that the cancel button works.
    if (pumped || FacesWritten - lastPumpAt_ >= 1000) {
        if (!pumped) ProcessMessages();
        lastPumpAt_ = FacesWritten;
    }
}

} // namespace cx::ext
