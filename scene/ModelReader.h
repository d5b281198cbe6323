#pragma once
// The model reader: one call of LoadModel replaces the scene store with the
// contents of a model file (our own ".cmz" line format) or an OBJ file.
//
// LoadModel runs on the worker thread only. It reports through the worker's
// ports (progress, status, messages) and throws std::runtime_error with the
// user-facing text when reading fails, or when a model file lacks its end
// line "!EOF" (it was not written to the end); the finishing step has run
// by then.
//
// The reader's per-load state (ModelReadState) is handed to every line reader:
// faces and edges (ModelFaces.cpp), the material blocks of the first pass
// (MaterialBlocks.cpp), the settings comments (SettingsComments.cpp) and the
// OBJ and MTL lines.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "scene/Helpers.h"
#include "scene/XKTVectors.h"

namespace cx {

class TBufferedStreamReader;

// One section plane of the model, in SectionPlanes in reading order.
struct TSectionPlanes
{
    TVec3 Plane;              // points p with (x, y, z) . p + w = 0
    TBoundingBox Bounds;      // box of the geometry of the plane's group (load finishing)
    int32_t ParentIndex = -1; // plane on top of the section stack when this one was read
    int32_t ChildIndex = -1;  // last plane read with this one as its parent
    int32_t Group = 0;        // GroupCounter when the plane was read; 0 without a group field
    bool IsRoot = false;      // read inside the root-sections block
};

extern std::vector<TSectionPlanes> SectionPlanes;
// The model file had a root-sections block; false at the start of every load.
extern bool RootSections;

// Text compare for MtlFilesRead: ASCII letters without regard to case.
struct CaseInsensitiveLess
{
    bool operator()(const std::string& a, const std::string& b) const;
};

struct ModelReadState
{
    ModelReadState();
    ~ModelReadState();
    ModelReadState(ModelReadState&&) noexcept;
    ModelReadState& operator=(ModelReadState&&) noexcept;

    // Folder of the model file, ending in a separator: base of relative paths.
    std::string ModelFolder;
    // The model file itself, as passed to LoadModel.
    std::string FileName;

    // Entries of Vertices, Normals and TexCoords filled so far; the arrays may
    // be longer (grown ahead), the finishing step trims them to these counts.
    int32_t VertexCount = 0;
    int32_t NormalCount = 0;
    int32_t TexCoordCount = 0;

    int32_t GroupCounter = 0;     // group lines read: the group of the faces that follow
    int32_t ScopeKind = 0;        // instance kind of the last "gt" line (0 plain, 1 template, 2/3 instance)
    int32_t ScopeKey = -1;        // template key of the last "gt" line
    int32_t TemplateOrdinal = -1; // "gt" lines of kind 1 read, minus one
    int32_t InstanceOrdinal = -1; // "gt" lines of kind 2 or 3 read, minus one

    // Indices in SectionPlanes of the planes whose scope is open; Peek() is -1
    // when none is.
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

    // Start values of every field (the reader itself is left alone).
    void Reset();
};

// Reads the model or OBJ file `fileName` into the scene store. Worker thread only.
void LoadModel(const std::string& fileName);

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
// One "e" line: one entry of Edges.
void ReadModelEdge(char* line);

// The first pass over a model file: the material blocks, the face count and
// the pre-sizing of the attribute arrays. Reads through state.Reader from
// where it stands (the start of the file).
void ReadMaterialBlocks(ModelReadState& state);

// One settings comment ("#", whitespace, key phrase). Returns whether a row of
// the settings table took it. Throws the conversion error of the strict
// integer rows.
bool ReadSettingsComment(ModelReadState& state, const std::string& line);
// The own-format line "ep": closes the innermost open section plane.
void CloseSectionPlane(ModelReadState& state);
// Element n of Scenes := the current view (camera, sun switch, x-ray level,
// sun date, time and place). The caller has made Scenes long enough.
void CaptureScene(int32_t n);

// The strict decimal integer of a line field (optional blanks or tabs, an
// optional sign, digits within 32 bits); other text raises the conversion
// error "\"text\" is an invalid integer" (EConvertError), which ends a load.
int32_t StrictInt(std::string_view text);

// View angles (degrees: x pitch, y yaw, z roll 0) of a direction written
// with z up, as the camera comments carry it.
TVec3 ViewAnglesOfDirection(double dx, double dy, double dz);

// --- OBJ lines ---------------------------------------------------------------------
// The main pass handles the OBJ group lines ("g", "gt") itself and hands every
// other OBJ line to this hook: `line` as for the own-format readers. The OBJ
// and MTL reader installs it from code that runs at start-up (a static
// initialiser in a library member nothing refers to never runs); while it is
// null those lines are ignored.
using ObjLineHandler = void (*)(ModelReadState& state, char* line, size_t length);
extern ObjLineHandler ObjLineHook;
// Called at the start and at the end of every load to empty the OBJ reader's
// own lists (positions, normals, texture coordinates, current material).
using ObjListsReset = void (*)();
extern ObjListsReset ObjListsResetHook;

// --- process-wide results of a load -------------------------------------------------
extern bool IsOwnModelFormat;   // the header line was read: own-format lines follow
extern std::string FileOrigin;  // host model path from the file-origin comment
extern std::string MtlFileName; // set by the MTL reader
// Name of the model's textures folder with a trailing separator; survives a
// load whose file does not set it.
extern std::string TexturesPath;
// ModelHasLights and ModelShadowsOn live with the render settings (scene/Global.h).
extern int32_t BaseViewWidth; // size of the model's design view
extern int32_t BaseViewHeight;

// The largest design-view size a file may set, and the largest saved-scene
// number: counts from a file are bounded before anything is sized by them.
inline constexpr int32_t MaxModelViewSize = 16384;
inline constexpr int32_t MaxModelScenes = 10000;

// Back to the start values (tests): the paths and flags above and the
// section planes. The hooks stay installed.
void ResetModelReader();

} // namespace cx
