// The main window's start and close without its widgets: the values its
// create and first-show handlers set, the options it restores from the
// settings store, and the close query with the question about changed model
// settings. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codecs/VecImage.h"

namespace cx {

struct TDocument;

// Noise picture for the materials' generated texture coordinates, decoded
// from the stored item "mxDiff" when the window is made.
extern TXKTSingleImage DiffNoiseImage;

// The create handler's values: trace depths, camera history, video quality,
// the grass generator's seed, the noise picture, the picking modes, for the
// document the window or the network process was given.
void FormCreateValues(TDocument& doc);
// The start values of a program without the window (the network master
// and slave, the render tool), the same as the window's: FormCreateValues,
// then the model settings the window's first show takes from the settings
// store (ReadStoredSettings, control/StoredSettings.h), and what the store
// holds that they cannot take told (TellSettingsStoreProblems). Such a
// program only reads the store: it stores nothing in it.
void TakeStartValues(TDocument& doc);
// Every value of the store's rows read (CheckStoredValues), and what the
// store could not give since the last call told in one message dialog,
// with its lines and why (a tool without a window echoes it on standard
// error). Nothing when there is nothing to tell.
void TellSettingsStoreProblems();

// "Auto save every...": the radio items' intervals (seconds) and captions,
// "Do not auto save" first.
struct TAutoSaveItem
{
    int32_t seconds;
    const char* caption;
};
std::span<const TAutoSaveItem> AutoSaveItems();

// Options the first show restores; the widgets show them.
struct TRestoredOptions
{
    bool moveActiveToTop = true; // the check box "Move active to top of list"
    bool showHint = true;        // "Show hints" and the application's hints
    bool useOpenGL = true;
    bool autoUpdateView = true;     // "Auto update view"
    bool autoSaveAsDefault = false; // "Use as default"
    // The autosave item to tick; nothing leaves the menu as designed.
    std::optional<int32_t> autoSaveTicked;
};

// Reads, in the show handler's order, the model settings of the store
// (ReadStoredSettings), "MoveActiveToTop", "ShowHint", "UseOpenGL",
// "AutoSaveInterval", "AutoSaveDefault" and "AutoUpdateRenderView" (each
// stored with its default when missing; the check boxes' current states are
// the defaults of theirs), sets the run state from them and restores the
// autosave state.
// The settings among them are read into the document.
TRestoredOptions ReadShowOptions(TDocument& doc, bool moveActiveToTopNow, bool showHintNow);

// The autosave state a start restores from the stored interval and "Use as
// default": on only with "Use as default" and an interval of one of the
// items; returns the item to tick (nothing: as designed).
std::optional<int32_t> RestoreAutoSave(bool useAsDefault, int32_t interval);

// The window's placement as the close query stores it.
struct TWindowPlacement
{
    int32_t left = 0, top = 0, width = 0, height = 0;
    int32_t menuWidth = 0; // the right-hand menu
};

// The close query. While a video export runs it asks "Video export is going,
// exit anyway?" alone and the window stays: Yes stops the export, and once
// the export has ended and given back the size, camera and sun, `closeAgain`
// runs, so that the settings are asked about, and saved, as the user had
// them. Otherwise it asks "Render is going, exit anyway?" while rendering (a
// render the user paused included), or stores the placement when exactly
// Shift is held; neither when `exitAnswered` (the export's question was
// answered Yes). Then the window may close when Exit is enabled and the
// changed model settings were saved or let go.
bool FormCloseQuery(TDocument& doc, const TWindowPlacement& placement, bool exitEnabled, bool exitAnswered,
                    const std::function<void()>& closeAgain);
// "Your model settings have changed. Save now?" when they changed and a
// settings file is in use: false only for Cancel, or when the save failed.
bool SaveChangedSettingsPrompt(TDocument& doc);
// The close handler's values: "MoveActiveToTop" stored, the hand-back of
// changed materials deleted.
void FormCloseValues(bool moveActiveToTop);

// "Save Model Settings" as the close question's Yes runs it (the window's file
// actions install the settings file's save). The headless saver has nothing
// to save, so the question's Yes keeps the window open.
class ISettingsSaver
{
  public:
    virtual ~ISettingsSaver() = default;
    virtual void SaveModelSettings() = 0;
};
void InstallSettingsSaver(ISettingsSaver* saver); // nullptr: the headless one
ISettingsSaver& SettingsSaver();

} // namespace cx
