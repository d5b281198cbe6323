// The model settings file: every setting a user makes for a model (render,
// sun and sky, environment map, background picture, fog, camera, depth of
// field, development, render region, window and render size, animation), the
// saved views and the materials changed in the renderer, as "Key = value"
// lines beside the model ("<model>.cfg") or in a file of the user's choosing.
//
// Values are written with the system decimal separator and read with either;
// the file's text is formats/SettingsFile.h's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/SettingsFile.h"
#include "scene/SettingsTable.h"

namespace cx {

struct TLoadSettingOptions;
struct TDocument;

// The skip bits of the dialog's boxes: the groups of the file a load leaves
// out (skipMaterials ... skipWindow, scene/SettingsTable.h).
int32_t SkipMaskOf(const TLoadSettingOptions& options);

// Clears the list and fills it with the file's lines (without line breaks)
// for the document.
void SaveModelSettings(TDocument& doc, std::vector<std::string>& list);

// What a read of a settings file took from it, for the load that goes on
// with the values it works out (control/ModelLoad.h).
struct TSettingsRead
{
    bool Read = false;  // the file was there and read to its end
    std::string Source; // the file, as messages name it
    // The settings whose values the file gave (their rows' keys): the load's
    // automatic choices leave them as given.
    std::vector<std::string_view> Keys;
    // The lines of settings the load works out (sfDerived), each told where
    // it differs from the value worked out.
    struct TDerivedLine
    {
        const TSettingRow* row;
        TSettingValue value;
        std::string line;
    };
    std::vector<TDerivedLine> Derived;
    // Lines taken otherwise than they stand, each with why (the year).
    std::vector<std::string> Replaced;

    bool Given(std::string_view key) const;
};

// The settings file's own reading: applies the file's lines to the
// document (the settings, the camera, the saved views, the materials),
// leaving out the groups of `skipMask` (and all but the material blocks when
// `materialsOnly`), and hands back what it took. A value that cannot be read
// costs only its line, told with the others at once (on a network slave
// nothing is shown); pictures that cannot be loaded are told once at the
// end. Nothing happens when a stop is requested or the file does not exist.
// The file's "ModelUnit" becomes the document's unit only while no model is
// open (ModelUnitFixed). Main thread. Only the program's document is shown
// (its render size, background picture, camera and the commands' states
// follow). The values a file leaves to the load (the sun's and sky's, the
// automatic illumination's) are worked out by the load that calls it
// (control/ModelLoad.h), never here.
TSettingsRead LoadModelSettings(TDocument& doc, const std::string& fileName, bool materialsOnly,
                                int32_t skipMask = 0);
// A network job's settings file: as LoadModelSettings, with every picture it
// names taken only inside the file's own folder (the job's).
TSettingsRead LoadJobSettings(TDocument& doc, const std::string& fileName);
// The same over lines already in memory (`source` names them in messages).
// A line whose value its row cannot take (TakeSettingValue: not of its
// type, not one of its names, outside its range; or too long) is refused:
// its setting keeps its value, the user is told all such lines at once with
// why, and the reading goes on. So is a view line that names no view or
// part, or a part its view already has. `refusedLines`, when given, gets the
// 0-based numbers of the lines refused.
TSettingsRead LoadModelSettingsLines(TDocument& doc, const std::vector<std::string>& lines,
                                     bool materialsOnly, const std::string& source,
                                     std::vector<size_t>* refusedLines = nullptr, int32_t skipMask = 0);
// The lines of `source` taken otherwise than they stand, each with why, as
// one message; empty for none.
std::string ReplacedLinesText(const std::string& source, const std::vector<std::string>& lines);

// "Save Model Settings": writes the file to SettingsFileName; true when it
// was written. A failure is shown and leaves SettingsChanged set.
bool acSaveSettingsExecute(TDocument& doc);
// "Save Model Settings" without any message and without touching
// SettingsChanged; empty, or why it failed (what failed and what was kept),
// for the caller to tell.
std::string SaveModelSettingsQuiet(TDocument& doc);
// "Load settings from...": the file dialog, the options dialog, the load
// (with the render paused), the open frame and the scene menus refreshed.
void acLoadSettingsFromExecute(TDocument& doc);

// The model-unit question before an OBJ file is read: false for Cancel.
// The choice becomes the document's unit, is remembered ("ModelUnitOBJ")
// and is preselected next time.
bool AskObjModelUnit(TDocument& doc);

} // namespace cx
