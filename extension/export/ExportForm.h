#pragma once
// The status window's form: it runs one export from the host model to a model
// file and its textures folder, showing progress, and hands the file to the
// host script so that the renderer starts on it.
//
// The walk (WriteEntityList) visits each entity list depth first: its section
// planes, its component instances and groups, then its own faces, numbering
// the lists as they finish. Faces are written in world coordinates, turned to
// the renderer's axes (y up); materials and their textures are collected in
// two tables as faces meet them and written as blocks after the geometry.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "extension/export/ExportFiles.h"
#include "extension/export/ExtensionPorts.h"
#include "extension/export/HostModel.h"
#include "extension/export/ModelFileWriter.h"

namespace cx::ext {

// One material block of the export (the extension's own record, not the
// renderer's material).
struct TMaterial
{
    std::shared_ptr<host::IMaterial> skpMat; // the host material
    std::string matName;                     // the name written in the block
    int32_t asMat = -1;                      // first entry of the same host material, -1 for none
    int32_t texRec = -1;                     // entry in ExportTextures, -1 for none
};

// One texture image of the export.
struct TTexture
{
    int32_t texHdl = 0;      // the host texture writer's handle
    std::string FileName;    // its file name in the textures folder
    bool named = false;      // FileName is final (made safe and unique)
    std::string material;    // the block that names it first
    bool unreadable = false; // the host's image could not be read: left out
    std::string reason;      // why, as a clause
};

// 1 / each of the numbers of a "Scale" text split at single blanks; a missing
// number, one that is not a number, 0 or a result that is no finite number gives 1.
std::array<double, 3> ParseReciprocalScale(const std::string& text);
// The child's world transform: parent x local (column order).
host::THostTransform MultiplyMatrix4x4(const host::THostTransform& local, const host::THostTransform& parent);
host::THostPoint TransformPoint4x4(const host::THostTransform& m, const host::THostPoint& p);

class TfrmMatEditor
{
  public:
    TfrmMatEditor();
    ~TfrmMatEditor();

    IStatusView& View() { return *view_; }

    // Runs one export: evaluates the script's exportCandelorix, then ExportModel.
    void Render();
    void ExportModel();

    // The save dialog's preset and its current file name (the last export's
    // model file).
    void PresetSaveDialog(const std::string& folder, const std::string& fileName);
    const std::string& SaveDialogFileName() const { return saveFileName_; }

    // --- events of the window ---
    void Button1Click();      // "CANCEL/ABORT"
    void Button1MouseEnter(); // default cursor over the button
    void Button1MouseLeave(); // hourglass again
    void FormClose();         // hides

    // What the export read of the host's rendering options.
    int32_t DisplayColorByLayer = 0;
    uint32_t FaceBackColor = 0;
    uint32_t FaceFrontColor = 0;

    // The export tables of the last export (emptied at its end), for tests.
    const std::vector<TMaterial>& ExportMaterials() const { return materials_; }
    const std::vector<TTexture>& ExportTextures() const { return textures_; }

  private:
    // The inherited state a list hands to its children.
    struct TListContext
    {
        int32_t frontHandle = 0, backHandle = 0;
        std::shared_ptr<host::IMaterial> frontMat, backMat;
        host::THostTransform world = host::IdentityTransform;
        int32_t mode = 0;
        std::string instanceName;
        std::string listName;
        std::shared_ptr<host::IAttributeDictionary> dictionary;
        host::THostPoint gc;
        std::array<double, 3> scale{1, 1, 1};
        std::string entity = "the model's top level"; // what messages call the list
    };

    void ProcessMessages(int times = 1);
    void Label(const std::string& text);
    void CleanUp();
    void WriteSettings();
    void WriteScenes();
    void WriteSectionPlane(const std::array<double, 4>& plane, int32_t counter, const std::string& entity);
    void WriteEntityList(bool topLevel, host::IEntityProvider& list, const TListContext& context,
                         int32_t& counter);
    // The child's context for an instance or a group; false when it is skipped.
    bool ChildContext(const TListContext& parent, host::IDrawingElement& element, const std::string& name,
                      const std::string& name2, const host::TDictionaries& dictionaries,
                      const std::optional<host::THostTransform>& transform, bool isGroup,
                      TListContext& child);
    void WriteInstancingLines(const TListContext& context);
    void WriteFaceLine(host::IFace& face, int32_t frontHandle, int32_t backHandle,
                       const std::shared_ptr<host::IMaterial>& frontMat,
                       const std::shared_ptr<host::IMaterial>& backMat, const TListContext& context);
    int32_t SideEntry(const std::shared_ptr<host::IMaterial>& material, int32_t handle);
    void CountFace();
    // The blocks' lines are kept until the textures are written: a texture
    // that cannot be read is then left out of its block.
    void WriteMaterialBlocks();
    void NameTexture(TTexture& texture);
    void WriteTextures();
    void WriteBlockLines();
    // What the user is told of textures the export went on without; empty
    // when every texture was written.
    std::string LeftOutTexturesText() const;
    // Why the export stopped, for the message.
    std::string FailureText(const std::string& reason) const;
    // That the earlier model file was kept, when there is one ("\n..."); empty without.
    std::string KeptText() const;
    std::string InstanceKey(const std::string& name);

    int32_t AddExportMaterial(const std::shared_ptr<host::IMaterial>& material, int32_t texture,
                              const std::string& name);
    // The entry of the material whose texture has the handle (any entry of it
    // when the handle is below 1), or -1; `first` gets its first entry or -1.
    int32_t FindExportMaterial(const host::IMaterial* material, int32_t handle, int32_t& first) const;
    int32_t AddExportTexture(int32_t handle, const std::string& fileName);
    int32_t FindExportTexture(int32_t handle) const;

    std::unique_ptr<IStatusView> view_;
    bool busy_ = false; // an export runs: the hourglass shows outside the button
    std::string saveFolder_, saveFileName_;

    TModelFileWriter OutFile;
    std::shared_ptr<host::ITextureWriter> pTextureWriter;

    std::vector<TMaterial> materials_;
    std::vector<TTexture> textures_;
    std::unordered_map<const host::IMaterial*, int32_t> firstEntry_; // host material -> its first entry
    std::unordered_map<int32_t, int32_t> textureOfHandle_;
    std::unordered_map<std::string, int32_t> usedTextureNames_; // lower-cased names in use
    std::unordered_map<std::string, int32_t> instanceKeys_;     // non-numeric instance names
    int32_t nextInstanceKey_ = 0;
    int32_t DuplicateCounter = 1;
    int64_t FacesWritten = 0;
    double LastProgress = 0;
    int64_t lastPumpAt_ = 0;
    int32_t LastWrittenMode = -1;      // -1: none
    std::vector<std::string> corners_; // corner groups of the polygon being written
    // the material blocks' lines, each with the texture it names (-1: none)
    std::vector<std::pair<std::string, int32_t>> blockLines_;
    std::string texturesFolderName_;  // "<model>_textures"
    std::string texturesFolderPath_;  // its full path, with a closing '/'
    std::string texturesStagingPath_; // where the images go until the export is whole
};

} // namespace cx::ext
