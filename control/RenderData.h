// Render data in a session: the render buffers saved to and read from the
// render data file (formats/RenderDataFile.h) with the render's own
// settings, the dialogs, and the autosave beside the model.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "formats/RenderDataFile.h"
#include "maths/XKTVectors.h"
#include "scene/ModelUnit.h"

namespace cx {

struct TDocument;

// Carried with the buffer and restored with it (photon tracing's pass total).
extern std::atomic<int64_t> PhotonPassTotal;
// Network updates asked of the slaves and not yet arrived; an autosave waits
// while there are any.
extern std::atomic<int32_t> NetPendingUpdates;

// The save dialog's memory: the first save after a model load proposes the
// model's folder and name; later saves for the same model propose the name
// chosen last. The scene reset of a model load sets the tag to 0.
extern int32_t SaveRenderDialogTag;
extern std::string SaveRenderDialogFolder;
extern std::string SaveRenderDialogFileName;
// The file the reader opens without a dialog (set by the model load).
extern std::string RenderDataOpenFileName;
// The render data file a model load reads once the model is in: the ".cdz"
// file that was opened; empty, the one beside the model.
extern std::string RenderDataToOpen;
// The render's own settings file that the model load took in place of the
// model's (render data opened with its model); empty otherwise. The render
// data read after it asks nothing about the model's settings file.
extern std::string RenderSettingsInEffect;
// Render data opened with its model (command line, Open, a drop) was read:
// the ready step lets the render go on when Autostart Render is on.
extern bool OpenedRenderDataRead;

// The model a render data file goes with: the model file (".cmz") or the OBJ
// file (".obj") of its name beside it, in that order, either letter case;
// empty when there is none.
std::string RenderDataModelFile(const std::string& renderDataPath);
// The question "Load settings from..." asks before it loads a settings file
// that another model's name and folder say is that model's; empty for the
// open model's own, or one of no model.
std::string OtherModelSettingsQuestion(const std::string& settingsFile, const std::string& openModel);
// Why a render data file cannot be opened without its model, and how to go on.
std::string RenderDataModelMissingText(const std::string& renderDataPath);

// The render buffers in the file's layout (the caller makes sure no pass
// adds to them meanwhile). Empty when the buffers do not hold a whole render.
std::vector<uint8_t> EncodeRenderBuffers(TDocument& doc);
// Replaces the render buffers and the render size with `data` and marks the
// samples to be kept and continued. Main thread.
void ApplyRenderData(TDocument& doc, TRenderData&& data);

// Writes the render buffers to `path` and the render's settings beside it
// (RenderSettingsFile), both or neither: a failure at any step keeps the
// earlier pair as it was. The passes stop at the end of the running pass
// only while the buffers are copied, under RenderBufferLock. Throws on a
// write error (the text says what failed and what was kept) or when there
// is no render.
void WriteRenderDataFile(TDocument& doc, const std::string& path);

// "Save render data as...": the dialog, then the file. Main thread.
void SaveRenderDataAs(TDocument& doc);
// The file beside the model ("<model>.cdz"), errors ignored. Main thread.
void WriteRenderData(TDocument& doc);
// Reads a render data file into the render buffers: with givenName the file
// RenderDataOpenFileName, else the one chosen in the open dialog. False when
// cancelled or when an age question was answered No. A bad file throws
// (ERenderDataError) and leaves the buffers as they were. Main thread.
bool ReadRenderData(TDocument& doc, bool givenName);
// The render data beside the model at a model load (a ".cdz" file opened):
// false (the queue of the worker is to be emptied) when declined; a bad file
// is reported and the model loads without its samples.
bool LoadModelRenderData(TDocument& doc);
// Writes the file beside the model when autosave is on and no network update
// is outstanding, and restarts the countdown. An earlier file there that
// this render did not write (nor go on from) is replaced only when the user
// says so, asked once for the model. When RenderBufferLock is taken
// (a save in progress) nothing is written and the countdown stays at 0, so
// the next pass end tries again. Main thread.
void AutoSaveRenderData(TDocument& doc);
// Another model is opened: the render data files of the last one's render
// are no longer this render's.
void ForgetRenderDataFiles();

// An interval item of "Auto save every..." chosen (seconds; 0: "Do not auto
// save"); while a render runs the model settings are saved with it.
void MenuAutoSaveClick(TDocument& doc, int32_t seconds);

// The render's own settings: the model settings as they were when the render
// data file was written, kept beside it ("<render data file>.cfg"), so that
// a render opened again knows the model unit and the settings it was made
// with, and the model it was rendered of ("RenderedModel").
std::string RenderSettingsFile(const std::string& renderDataPath);
// The seconds the render of a render data file had rendered ("RenderTime" in
// its settings); 0 when they do not say.
uint32_t RenderTimeOf(const std::string& renderDataPath);
// The lines a render's own settings add to the model settings
// ("RenderedModel", "RenderTime"), which are read where its render data
// opens: for the settings reader, true when `key` (lower case) is one of
// them, with why its value cannot be taken in `why` (left empty when it can).
bool IsRenderDataLine(std::string_view key, std::string_view value, std::string& why);
// Their text: the model settings and the model the render is of.
std::string RenderSettingsText(TDocument& doc);
// The render's own settings file of the render data a model load opens, when
// there is one; empty otherwise.
std::string OpenedRenderSettings();
// The model a render data file was rendered of: the one its own settings
// name, when that file exists, else the model of its name beside it (the
// name a render is saved under); empty when neither is known.
std::string RenderDataOwner(const std::string& renderDataPath);
// The model unit a settings file names ("ModelUnit"); none when the file
// or the line is missing or holds no unit.
std::optional<TModelUnit> SettingsFileModelUnit(const std::string& settingsFile);
// Whether a settings file says the model's y and z were swapped ("SwapYZ");
// none when the file or the line is missing or holds no Boolean.
std::optional<bool> SettingsFileSwapYZ(const std::string& settingsFile);
// The unit an OBJ model was read in and whether it was turned, each none
// where no file names it.
struct TUnitAndAxes
{
    std::optional<TModelUnit> Unit;
    std::optional<bool> SwapYZ;
};
// As a settings file names them (a network job's, say).
TUnitAndAxes SettingsFileUnitAndAxes(const std::string& settingsFile);
// As the render of a render data file had them: its own settings name them,
// or, for a render saved without them, the model's settings file.
TUnitAndAxes RenderDataUnitAndAxes(const std::string& renderDataPath, const std::string& modelSettingsFile);
// Whether two settings files hold the same settings (the window's placement
// and the render's model aside, which are no settings of the render); false
// when one is missing.
bool SameSettings(const std::string& a, const std::string& b);
// What a settings file is to the run that reads it: the render's settings
// beside render data ("<render data>.cfg") are of the render data, which a
// render data save replaces together; any other is the model settings file.
const char* RenderDataReadAs(const std::string& settingsFile);

// "%.0n samples" of the pass count, for status panel 1 (as the running
// render says it).
std::string SamplesText(int32_t passCount);

// Back to the start values (tests).
void ResetRenderDataState();

} // namespace cx
