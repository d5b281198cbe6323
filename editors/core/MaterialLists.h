#pragma once
// The material editor's lists, without widgets: which of the model's
// materials go into the list of materials, of emitters and of grass, the
// "Convert this material" entries of a sub-frame (the other built-in kinds
// and the local and global library), and the sub-frame kind of a material.

#include <memory>
#include <string>
#include <vector>

#include "formats/MaterialWriter.h"

namespace cx {

struct TDocument;

class TMaterial;

struct TMaterialListEntry
{
    std::string name;
    TMaterial* material = nullptr; // an item of Materials, not owned
};

struct TMaterialListContents
{
    std::vector<TMaterialListEntry> materials; // neither emitter nor grass
    std::vector<TMaterialListEntry> lights;    // emitters, grass or not
    std::vector<TMaterialListEntry> grass;     // grass that does not emit
};

// The three lists' materials in name order without regard to case; aliases
// are left out, and of materials whose names differ only in letter case the
// last in Materials is listed.
TMaterialListContents BuildMaterialLists(const TDocument& doc);

// Whether m is still an item of Materials (a list may outlive a model).
bool MaterialInList(const TDocument& doc, const TMaterial* m);

// The material an editor edits, as the editor and its sub-frame both read
// it: an item of Materials held with its name, so that a material the model
// dropped (or a new one at its address) is never written.
class TEditedMaterial
{
  public:
    // The material is looked for among the document's.
    explicit TEditedMaterial(const TDocument& doc) : doc_(doc) {}
    void Set(TMaterial* m);
    // The material while it is still the one chosen, else none.
    TMaterial* Get() const;

  private:
    const TDocument& doc_;
    TMaterial* material_ = nullptr; // not owned
    std::string name_;
};

// The sub-frame that edits a material: emitters before grass.
TMaterialKind MaterialFrameKind(const TMaterial& m);
// The sub-frame for an applied library material: grass before emitters.
TMaterialKind LibraryMaterialFrameKind(const TMaterial& m);

// One entry of a "Convert this material" list after its title.
struct TLibraryEntry
{
    std::string caption;                 // "-" for a separator
    std::unique_ptr<TMaterial> material; // none for a separator; owned by the list
    bool builtIn = false;                // one of the other built-in kinds
    TMaterialKind builtInKind = mkStandard;
};

// The entries of a sub-frame's list for its own kind: the two other built-in
// kinds ("Standard Material", "Emitter / Light", "Grass / Fur") with their
// icons, then "-" and the local library (files of the favourites folder that
// the global folder has no file of the same name of), then "-" and the
// global library, each group in name order; files that do not read are
// left out.
std::vector<TLibraryEntry> LibraryListEntries(const TDocument& doc, TMaterialKind ownKind);

// The built-in materials' names.
inline constexpr const char* SystemStandardName = "%System%Standard$";
inline constexpr const char* SystemEmitterName = "%System%Emitter$";
inline constexpr const char* SystemGrassName = "%System%Grass$";

} // namespace cx
