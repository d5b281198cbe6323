#pragma once
// The model reader: one call of LoadModel replaces the contents of the scene it
// is given with those of a model file (our own ".cmz" line format) or an OBJ
// file.
//
// LoadModel runs on the worker thread only. It returns what it read beside
// the scene (the unit, the camera and the render-surface steps the file asks
// for, the messages and the files it could not read), which the program's
// control applies and shows; only its progress goes to the caller as it
// reads. A file that cannot be read to the end (or a model file that lacks
// its end line "!EOF": it was not written to the end) gives the user-facing
// text as the result's error; the finishing step has run by then.
//
// The reader's per-load state (ModelReadState) is handed to every line reader:
// faces and edges (ModelFaces.cpp), the material blocks of the first pass
// (MaterialBlocks.cpp), the settings comments (SettingsComments.cpp) and the
// OBJ and MTL lines.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/FileViews.h"
#include "maths/XKTVectors.h"
#include "scene/CameraState.h"
#include "scene/Helpers.h"
#include "scene/ModelUnit.h"
#include "scene/ReadNotes.h"
#include "scene/Scene.h"
#include "scene/SettingsTable.h"

namespace cx {

class TBufferedStreamReader;
class TMaterial;
struct TDocument;
struct TPassControl;
struct TScene;

// Text compare for MtlFilesRead: ASCII letters without regard to case.
struct CaseInsensitiveLess
{
    bool operator()(const std::string& a, const std::string& b) const;
};

// The OBJ lists of the running load ("v", "vn" and "vt" lines read so far).
// Positions are in inches; normals as written.
struct TObjLists
{
    std::vector<TVec3> Positions;
    std::vector<TVec3> Normals;
    std::vector<TVec2> TexCoords;
    int32_t PositionCount = 0, NormalCount = 0, TexCoordCount = 0;
    // The material of the last "usemtl" line, or null (faces then get the
    // default front material).
    TMaterial* CurrentMaterial = nullptr;
    // First index of each material name in the scene's list, so that "usemtl"
    // does not walk the list on every line; entries are added as it grows.
    std::unordered_map<std::string, int32_t> MaterialByName;
    int32_t MaterialsIndexed = 0;
};

// How a load reads what its model names, as its caller says.
struct TModelReadOptions
{
    // A network job's model: its pictures come from the job's own
    // "<model>_textures" folder whatever path the file gives, no file outside
    // the job's folder is read, and a picture that cannot be loaded is no
    // one's to be told of.
    bool JobModel = false;
};

// What a long load tells while it runs (on the worker): how far it got and
// what it reads. Given by the caller; without one nothing is told.
class ILoadProgress
{
  public:
    virtual ~ILoadProgress() = default;
    virtual void Progress(int32_t position, int32_t maximum) = 0;
    virtual void Status(const std::string& text) = 0;
};

// The camera a model file's comments set: followed line by line from the
// camera as the load found it, as the camera itself would have moved.
struct TModelCamera
{
    TCameraView View;
    bool FieldOfViewGiven = false; // a field-of-view comment was read
    bool PlaceGiven = false;       // an eye or a view-direction comment was read
};

// A step of the render surface a model file asks for, in file order.
struct TViewStep
{
    enum TKind { SurfaceSize, RenderSize };
    TKind Kind = RenderSize;
    // SurfaceSize: the software view becomes the design view's size.
    int32_t Width = 0, Height = 0;
    // RenderSize: 0 fit to view, 1 automatic, 25..200 per cent of the design
    // view, -1 the largest fit of the design view.
    int32_t ViewSize = 0;
};

// What a load read beside the scene, for its caller to apply and show.
struct TModelRead
{
    // The user-facing text of the error that ended the reading; empty when
    // none did.
    std::string Error;
    TReadNotes Notes;
    // The unit the model's units comments named last; none when they named
    // none.
    std::optional<TModelUnit> Unit;
    TModelCamera Camera;
    std::vector<TViewStep> ViewSteps;
};

struct ModelReadState
{
    // A load into `scene` (the document's own, or one beside it), with the
    // settings, camera and sun of `doc`; `control`'s stop ends it.
    ModelReadState(TDocument& doc, TScene& scene, TPassControl& control);
    ~ModelReadState();
    ModelReadState(ModelReadState&&) noexcept;
    ModelReadState& operator=(ModelReadState&&) noexcept;

    // The document whose settings, camera and sun the load sets, the scene
    // the lines go into, and the control whose stop ends the load.
    TDocument* Doc;
    TScene* Scene;
    TPassControl* Control;

    // Folder of the model file, ending in a separator: base of relative paths.
    std::string ModelFolder;
    // The model file itself, as passed to LoadModel.
    std::string FileName;

    // Entries of the scene's Vertices, Normals and TexCoords filled so far;
    // the arrays may be longer (grown ahead), the finishing step trims them
    // to these counts.
    int32_t VertexCount = 0;
    int32_t NormalCount = 0;
    int32_t TexCoordCount = 0;

    int32_t GroupCounter = 0;     // group lines read: the group of the faces that follow
    int32_t ScopeKind = 0;        // instance kind of the last "gt" line (0 plain, 1 template, 2/3 instance)
    int32_t ScopeKey = -1;        // template key of the last "gt" line
    int32_t TemplateOrdinal = -1; // "gt" lines of kind 1 read, minus one
    int32_t InstanceOrdinal = -1; // "gt" lines of kind 2 or 3 read, minus one

    // Indices in the scene's SectionPlanes of the planes whose scope is open;
    // Peek() is -1 when none is.
    TIntList SectionStack;

    bool InRootSections = false;   // between the root-sections comment lines
    bool InIesLightGroup = false;  // skipping an IES light group up to the next group line
    bool InVRayLightGroup = false; // the faces right after the group line become emitters

    TVec3 RememberedGroundColor; // last background or ground colour comment
    bool FitViewAtEnd = true;    // no export-resolution comment was read

    std::set<std::string, CaseInsensitiveLess> MtlFilesRead; // MTL files read in this load

    // The first pass found "!EOF" as the file's last line: the host wrote it
    // to the end.
    bool EndLineRead = false;

    // The open file; the finishing step frees it (and so closes the file).
    std::unique_ptr<TBufferedStreamReader> Reader;
    int32_t LastProgress = -1;

    TObjLists Obj; // an OBJ file's lists

    // Told how far the load got; null: nobody.
    ILoadProgress* Progress = nullptr;
    TModelReadOptions Options;
    // The model's length unit as read so far: the document's (ModelUnit)
    // when the load starts, until a units comment names one (UnitGiven). OBJ
    // positions, and the grass lengths the materials take, are converted
    // with it.
    TModelUnit Unit = muInch;
    bool UnitGiven = false;
    TModelCamera Camera;
    std::vector<TViewStep> ViewSteps;
    TReadNotes Notes;
    // The line being read (from 1, in either pass), the settings comments'
    // keys taken so far (a later line of one is refused), the saved views
    // the comments give (made at the end of the load), and the lines whose
    // values could not be taken (their starts and why), told together at
    // the end.
    size_t LineNumber = 0;
    TKeysTaken CommentKeys;
    TFileViews Views{TViewFrame::ModelFile};
    std::vector<std::string> RefusedLines;

    // Start values of every field but the scene (the reader itself, the
    // progress hook and the options are left alone).
    void Reset();
};

// Progress of the load to its hook, when it has one.
void ReportLoadProgress(ModelReadState& state, int32_t position, int32_t maximum);

// Reads the model or OBJ file `fileName` into `scene` (the document's own,
// or one beside it) and the model's settings into the document; a stop of
// `control` ends it, and `progress` (may be null) is told how far it got.
// Worker thread only.
TModelRead LoadModel(TDocument& doc, TScene& scene, TPassControl& control, const std::string& fileName,
                     ILoadProgress* progress = nullptr, const TModelReadOptions& options = {});
// Whether the start of a file reads as a model: a model file's header line,
// or vertex or face lines (the reader takes both from a file of either name).
bool LooksLikeModelFile(const std::string& path);

// The finishing step every load ends with, also after a stop or an error:
// closes the file, empties the store after a stop, trims the attribute arrays
// and completes the scene. Part of LoadModel, never called from elsewhere.
void FinishModelLoad(ModelReadState& state);

// --- line readers of the main pass ---------------------------------------------
// `line` is the trimmed, lower-cased line as a writable NUL-terminated buffer;
// the cursor scanners cut it up in place, so a line can be read only once.

// One "f" line: one triangle with its three corners appended to the store.
// Throws std::runtime_error("List index (N) out of bounds") for a material
// number beyond the material list.
void ReadModelFace(ModelReadState& state, char* line);
// One "e" line: one entry of the scene's Edges.
void ReadModelEdge(ModelReadState& state, char* line);

// The first pass over a model file: the material blocks, the face count and
// the pre-sizing of the attribute arrays. Reads through state.Reader from
// where it stands (the start of the file).
void ReadMaterialBlocks(ModelReadState& state);

// One settings comment ("#", whitespace, key phrase), trimmed and in its own
// letter case: a value is taken as written. Returns whether a row of the
// settings table took it. Throws the conversion error of the strict
// integer rows.
bool ReadSettingsComment(ModelReadState& state, const std::string& line);
// Whether the model may read the file `path` names (a material library, a
// texture, a normal map, the background picture). On a network slave the
// job's model reads files inside its own folder only, so that a peer's job
// reads nothing else of this machine's disk; anywhere else every file is
// taken as named.
bool MayReadModelFile(const ModelReadState& state, std::string_view path);
// The own-format line "ep": closes the innermost open section plane.
void CloseSectionPlane(ModelReadState& state);
// Element n of the scene's saved views := the current view (camera, sun
// switch, x-ray level, sun date, time and place) of the document. The caller
// has made the document's Scenes long enough.
void CaptureScene(TDocument& doc, int32_t n);
// The same into `scene` with the camera's eye, angles and field of view taken
// from view.
void CaptureScene(const TDocument& doc, TScene& scene, int32_t n, const TCameraView& view);
// The same into one view.
void CaptureView(const TDocument& doc, const TCameraView& view, TSkpScene& s);

// The settings comments: the key phrase as the host writes it ("camera
// fov", any letter case, blanks between the words) and the row whose rule
// takes the whole value after the "=", a row of the settings table where
// the setting is one (the unit's words, the view's size, the export
// resolution, the switches and the default faces' colours, which the
// settings file does not hold, have rows of their own). A value the row
// refuses, or a phrase given twice, leaves its setting as it was and is told
// with the other lines refused, once at the end of the load. Colours are
// written 0 to 255 a channel. The saved scenes' lines take the rows of a
// view's parts (formats/FileViews.h).
struct TCommentSetting
{
    std::string_view phrase;
    TSettingRow row;
    TTextForm form = TTextForm::File;
};
std::span<const TCommentSetting> CommentSettings();

// View angles (degrees: x pitch, y yaw, z roll 0) of a direction written
// with z up, as the camera comments carry it.
TVec3 ViewAnglesOfDirection(double dx, double dy, double dz);

// --- OBJ lines ---------------------------------------------------------------------
// The main pass handles the OBJ group lines ("g", "gt") itself and hands every
// other OBJ line to this hook: `line` as for the own-format readers. The OBJ
// and MTL reader installs it from code that runs at start-up (a static
// initialiser in a library member nothing refers to never runs); while none
// is installed those lines are ignored.
using ObjLineHandler = void (*)(ModelReadState& state, char* line, size_t length);
void InstallObjLineHandler(ObjLineHandler handler);

// The largest design-view size a file may set: counts from a file are
// bounded before anything is sized by them.
inline constexpr int32_t MaxModelViewSize = 16384;

} // namespace cx
