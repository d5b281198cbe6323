#pragma once
// The environment map frame's value logic, without widgets: the favourite
// maps, loading a map file safely, the light channels a loaded map switches
// on, and what applying the frame's controls does to the settings.

#include <functional>
#include <string>
#include <vector>

namespace cx {

struct TDocument;

// Names (without ".hdr") of the "*.hdr" files of the favourite HDRI folder,
// sorted without regard to case.
std::vector<std::string> FavoriteHdriNames(const TDocument& doc);
// The file of a favourite entry.
std::string FavoriteHdriFile(const TDocument& doc, const std::string& entry);
// Index in `names` (0-based) of the entry whose file is the current map, or -1.
int FavoriteHdriIndexOfCurrentMap(const TDocument& doc, const std::vector<std::string>& names);

// A loaded map switches the light channels to it: Env on, Sky off, and the
// portals on as well when the model has portals and the camera is inside the
// model (or sections cut it, or surfaces are hidden from the camera).
void ApplyEnvironmentChannelRule(TDocument& doc, bool withPortals);

// Loads a picture file as the environment map (caller holds the pause). The
// file is read aside first: on failure the old map, its type and the loaded
// flag stay as they were and `error` says why. A square map asks whether it
// is a skydome (askSkydome; No makes it a mirror ball, type 2).
bool LoadEnvironmentMapFile(TDocument& doc, const std::string& fileName,
                            const std::function<bool()>& askSkydome, std::string& error);
// The built-in map, as "Use Default" takes it: 2:1, gamma corrected, not
// following the camera, turned 180 degrees.
void UseDefaultEnvironmentMap(TDocument& doc);

// The frame's controls as values.
struct TEnvMapControls
{
    float brightness = 1;
    float rotation = 0;
    bool followCamera = false;
    bool gammaCorrected = true;
    bool cullUnderground = false;
};
TEnvMapControls EnvMapControlsOfSettings(const TDocument& doc);
// Whether a control differs from its setting, or a map was loaded.
bool EnvMapSettingsDiffer(const TDocument& doc, const TEnvMapControls& c, bool mapChanged);
// Writes the controls into the settings (caller holds the pause). With
// "Follow Camera" and a sun set by its angles, the sun turns with the map.
// True when the gamma box changed (the thumbnail is drawn again).
bool ApplyEnvMapSettings(TDocument& doc, const TEnvMapControls& c, bool& mapChanged);
// SettingsChanged; while rendering, a restart, and the loaded map counts as applied.
void MarkEnvMapChanged(TDocument& doc, bool& mapChanged);

} // namespace cx
