/*
 * Gathers the model's materials into a map keyed by lower-cased name, then filters that map three
 * times into the plain, emitting and grass lists, leaving out every material whose AliasOf is not
 * negative. The "Convert this material" list joins built-in entries for the two kinds other than
 * the frame's own, each given an icon from stored items, with the materials of two library folders
 * read from disk without pictures. TEditedMaterial keeps a pointer together with the name it had
 * at Set, and Get hands the pointer back only while both still match an item of the document's
 * Materials.
 */
#include "editors/core/MaterialLists.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "formats/MaterialFile.h"
#include "formats/mxStorage.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/Material.h"
#include "scene/Textures.h"
#include "store/NoFollowFolder.h"
#include "text/AsciiText.h"

namespace cx {

namespace fs = std::filesystem;

namespace {

// Sorted without regard to case; a name seen again keeps its place and takes
// the later material.
using TNameMap = std::map<std::string, TMaterialListEntry>;

void AddByName(TNameMap& names, const std::string& name, TMaterial* m)
{
    // operator[] makes an entry for a new key and overwrites an existing one whole, so "Wood"
    // followed by "wood" leaves one entry named "wood" that points at the later material.
    TMaterialListEntry& e = names[LowerAscii(name)];
    e.name = name;
    e.material = m;
}

// take is a plain function pointer, which the captureless lambdas convert to; the output keeps the
// map's lower-cased key order.
std::vector<TMaterialListEntry> Entries(const TNameMap& names, bool (*take)(const TMaterial&))
{
    std::vector<TMaterialListEntry> out;
    for (const auto& [key, e] : names)
        if (take(*e.material)) out.push_back(e);
    return out;
}

std::unique_ptr<TMaterial> BuiltIn(const char* name, const char* icon)
{
    auto m = std::make_unique<TMaterial>(name);
    try {
        // A missing stored item or unreadable icon data throws; the catch below keeps the material
        // without an icon.
        const std::span<const uint8_t> text = StoredItemBytes("frmMain.mxIcn", icon);
        LoadIconData(*m, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    } catch (const std::exception&) {
        // a program without the icon still lists the kind
    }
    return m;
}

// The library files of a folder, read without their pictures, by name (grass
// lengths in the model's unit).
std::vector<TLibraryEntry> LibraryFolder(const TRenderSettings& settings, TModelUnit unit,
                                         const std::string& folder, const std::string& excludeFolder)
{
    // The key is the lower-cased caption, a '\0' and the caption as spelt, so names differing only
    // in case are both kept; since '\0' sorts first, "ab\0Ab" comes before "abc\0abc".
    std::map<std::string, TLibraryEntry> byName;
    if (folder.empty()) return {};
    std::vector<std::string> names;
    ListFolder(folder, names); // (through the file door)
    for (const std::string& name : names) {
        std::error_code fec;
        const fs::path p = fs::path(folder) / name;
        // The error_code overloads do not throw: a path that cannot be checked counts as no
        // regular file and as not existing.
        if (!fs::is_regular_file(p, fec)) continue;
        if (!SameTextAscii(p.extension().string(), ".txt") || p.stem().string().empty()) continue;
        // A favourites file whose file name the global folder also holds is dropped here, so it
        // appears only in the global group.
        if (!excludeFolder.empty() && fs::exists(fs::path(excludeFolder) / p.filename(), fec)) continue;
        auto m = std::make_unique<TMaterial>(p.stem().string());
        if (!ReadMaterialFileWithoutPictures(settings, *m, p.string(), unit)) continue;
        TLibraryEntry e;
        e.caption = m->Name;
        e.material = std::move(m);
        const std::string key = LowerAscii(e.caption) + '\0' + e.caption;
        byName[key] = std::move(e);
    }
    std::vector<TLibraryEntry> out;
    for (auto& [key, e] : byName)
        out.push_back(std::move(e));
    return out;
}

} // namespace

TMaterialListContents BuildMaterialLists(const TDocument& doc)
{
    TNameMap names;
    for (const auto& m : doc.Scene.Materials)
        AddByName(names, m->Name, m.get());
    TMaterialListContents c;
    // The lights list takes emitting grass as well, while the grass list excludes emitters, so
    // such a material is listed once, among the lights.
    c.materials =
        Entries(names, [](const TMaterial& m) { return !m.Emitting && !m.IsGrass && m.AliasOf < 0; });
    c.lights = Entries(names, [](const TMaterial& m) { return m.Emitting && m.AliasOf < 0; });
    c.grass = Entries(names, [](const TMaterial& m) { return m.IsGrass && !m.Emitting && m.AliasOf < 0; });
    return c;
}

bool MaterialInList(const TDocument& doc, const TMaterial* m)
{
    if (!m) return false;
    // Compares addresses only; TEditedMaterial::Get adds the name check for a new material at a
    // freed address.
    for (const auto& p : doc.Scene.Materials)
        if (p.get() == m) return true;
    return false;
}

void TEditedMaterial::Set(TMaterial* m)
{
    material_ = m;
    // The name is kept so that Get can tell a different material at the same address, or a renamed
    // one, from the chosen one.
    name_ = m ? m->Name : std::string();
}

TMaterial* TEditedMaterial::Get() const
{
    if (!material_ || !MaterialInList(doc_, material_) || material_->Name != name_) return nullptr;
    return material_;
}

TMaterialKind MaterialFrameKind(const TMaterial& m)
{
    // For a material that both emits and is grass, the order decides: emitter here, grass in
    // LibraryMaterialFrameKind.
    if (m.Emitting) return mkEmitter;
    if (m.IsGrass) return mkGrass;
    return mkStandard;
}

TMaterialKind LibraryMaterialFrameKind(const TMaterial& m)
{
    if (m.IsGrass) return mkGrass;
    if (m.Emitting) return mkEmitter;
    return mkStandard;
}

std::vector<TLibraryEntry> LibraryListEntries(const TDocument& doc, TMaterialKind ownKind)
{
    std::vector<TLibraryEntry> out;
    const struct
    {
        TMaterialKind kind;
        const char* caption;
        const char* name;
        const char* icon;
    } builtIns[] = {
        {mkStandard, "Standard Material", SystemStandardName, "Standard"},
        {mkEmitter, "Emitter / Light", SystemEmitterName, "Emitter"},
        {mkGrass, "Grass / Fur", SystemGrassName, "Grass"},
    };
    for (const auto& b : builtIns) {
        // The frame's own kind is skipped, so exactly two built-in entries come first.
        if (b.kind == ownKind) continue;
        TLibraryEntry e;
        e.caption = b.caption;
        e.material = BuiltIn(b.name, b.icon);
        e.builtIn = true;
        e.builtInKind = b.kind;
        out.push_back(std::move(e));
    }
    // An empty folder setting gives an empty group, and the favourites group is filtered against
    // the global folder.
    std::vector<TLibraryEntry> groups[2] = {
        LibraryFolder(doc.Settings, doc.ModelUnit.load(), doc.Settings.FavoriteMaterialsFolder,
                      doc.Settings.GlobalMaterialsFolder),
        LibraryFolder(doc.Settings, doc.ModelUnit.load(), doc.Settings.GlobalMaterialsFolder, {})};
    for (auto& group : groups) {
        // A separator goes only before a group with entries and carries no material.
        if (group.empty()) continue;
        TLibraryEntry separator;
        separator.caption = "-";
        out.push_back(std::move(separator));
        for (auto& e : group)
            out.push_back(std::move(e));
    }
    return out;
}

} // namespace cx
