/*
 * Backs the environment map frame. It lists the .hdr files of the favourite folder and finds the
 * current map among them. It loads a file or the built-in map into the scene's environment state
 * and sets the illumination channel bits. It also moves the frame's control values to and from the
 * document. The caller owns the mapChanged flag: EnvMapSettingsDiffer reads it,
 * ApplyEnvMapSettings may set it, and MarkEnvMapChanged clears it while rendering.
 */
#include "editors/core/EnvMapValues.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "codecs/VecImage.h"
#include "control/CameraView.h"
#include "control/Illumination.h"
#include "control/SunSky.h"
#include "editors/core/FrameLogic.h"
#include "render/RenderSession.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/Textures.h"
#include "store/NoFollowFolder.h"
#include "store/RunInputs.h"
#include "text/AsciiText.h"

namespace cx {

namespace fs = std::filesystem;

namespace {

std::string FolderJoin(const std::string& folder, const std::string& name)
{
    // A '/' is added only when the folder ends in neither separator, and an empty folder yields
    // the bare name.
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder + name;
    return folder + "/" + name;
}

} // namespace

std::vector<std::string> FavoriteHdriNames(const TDocument& doc)
{
    std::vector<std::string> names;
    if (doc.Settings.FavoriteHdriFolder.empty()) return names;
    std::vector<std::string> listed;
    // Each entry is checked with the non-throwing is_regular_file overload. An entry that is
    // missing or gives an error reports false and is skipped rather than thrown.
    ListFolder(doc.Settings.FavoriteHdriFolder, listed); // (through the file door)
    for (const std::string& name : listed) {
        std::error_code fec;
        const fs::path p = fs::path(doc.Settings.FavoriteHdriFolder) / name;
        if (!fs::is_regular_file(p, fec)) continue;
        // the pattern "*.hdr" of the original search, in any letter case
        if (SameTextAscii(p.extension().string(), ".hdr") && !p.stem().string().empty())
            names.push_back(p.stem().string());
    }
    // Orders without regard to case and breaks ties by the exact bytes, so names that differ only
    // in case keep a fixed order: "Alpha" comes before "alpha" because 'A' < 'a'.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string la = LowerAscii(a), lb = LowerAscii(b);
        return la != lb ? la < lb : a < b;
    });
    return names;
}

std::string FavoriteHdriFile(const TDocument& doc, const std::string& entry)
{
    // The path is rebuilt with a lower-case ".hdr" whatever case the listed file had. The
    // comparison in FavoriteHdriIndexOfCurrentMap ignores case, so an entry listed from "Sky.HDR"
    // still matches.
    return FolderJoin(doc.Settings.FavoriteHdriFolder, entry + ".hdr");
}

int FavoriteHdriIndexOfCurrentMap(const TDocument& doc, const std::vector<std::string>& names)
{
    const TEnvironmentMapState& environment = doc.Scene.Environment;
    // With no file name, as after UseDefaultEnvironmentMap clears it, no entry can match.
    if (environment.FileName.empty()) return -1;
    for (size_t i = 0; i < names.size(); ++i)
        if (SameTextAscii(FavoriteHdriFile(doc, names[i]), environment.FileName)) return int(i);
    return -1;
}

void ApplyEnvironmentChannelRule(TDocument& doc, bool withPortals)
{
    // The flags are read, edited and written back as one value, so every bit other than Env, Sky
    // and Portals is kept.
    int32_t f = doc.Settings.IlluminationFlags;
    f |= IllumEnv;
    f &= ~IllumSky;
    // Portals are only added here and never cleared, so a portal bit that is already set stays set
    // whatever withPortals says.
    if (withPortals && doc.Scene.Lights.PortalCount > 0 &&
        (PointInBox(doc.Settings.SceneBounds, doc.Camera.CameraOrigin) || doc.Camera.SectionCuts ||
         doc.Settings.AutoHideLevel > 0))
        f |= IllumPortals;
    doc.Settings.IlluminationFlags = f;
}

bool LoadEnvironmentMapFile(TDocument& doc, const std::string& fileName,
                            const std::function<bool()>& askSkydome, std::string& error)
{
    TEnvironmentMapState& environment = doc.Scene.Environment;
    // The file is read into a local image. A throw or an empty result then returns before the
    // current map is touched.
    TXKTSingleImage map;
    try {
        const TReadingAs reading("the environment map");
        map.LoadFromFile(fileName, doc.Session().Control);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    if (map.Empty()) {
        error = "Unable to load image file...\n" + fileName;
        return false;
    }
    // The map is moved in only after a successful read, and its size and average colour are
    // refreshed before its type is detected.
    environment.Map = std::move(map);
    environment.Map.UpdateSize();
    environment.Average = environment.Map.AverageColor();
    DetectEnvironmentMapType(environment);
    // Type 1 is the square case. With no callback it stays a skydome, and a No answer makes it
    // type 2.
    if (environment.Type == 1 && askSkydome && !askSkydome()) environment.Type = 2;
    // the engine tells a skydome from a mirror ball by this flag
    environment.IsSkydome = environment.Type == 1;
    return true;
}

void UseDefaultEnvironmentMap(TDocument& doc)
{
    TEnvironmentMapState& environment = doc.Scene.Environment;
    environment.FileName.clear();
    LoadBuiltInEnvironmentMap(environment);
    // the built-in map is a 2:1 panorama, whatever the last map was
    if (environment.Map.Empty())
        environment.Type = 0;
    else
        DetectEnvironmentMapType(environment);
    environment.IsSkydome = false;
    environment.GammaCorrected = true;
    environment.FollowCamera = false;
    // The rotation returns to the value of a default-constructed state.
    environment.Rotation = TEnvironmentMapState().Rotation;
}

TEnvMapControls EnvMapControlsOfSettings(const TDocument& doc)
{
    const TEnvironmentMapState& environment = doc.Scene.Environment;
    TEnvMapControls c;
    c.brightness = doc.Settings.EnvMapIntensity;
    c.rotation = environment.Rotation;
    c.followCamera = environment.FollowCamera;
    c.gammaCorrected = environment.GammaCorrected;
    c.cullUnderground = doc.Settings.CullUndergroundBackFaces;
    return c;
}

bool EnvMapSettingsDiffer(const TDocument& doc, const TEnvMapControls& c, bool mapChanged)
{
    const TEnvironmentMapState& environment = doc.Scene.Environment;
    // Brightness is compared through DiffersAtDecimals at 2 places, and rotation after both sides
    // are rounded to whole degrees, so 10.4 against 10.0 counts as equal.
    return DiffersAtDecimals(c.brightness, doc.Settings.EnvMapIntensity, 2) ||
           std::nearbyint(c.rotation) != std::nearbyint(environment.Rotation) ||
           c.followCamera != environment.FollowCamera || c.gammaCorrected != environment.GammaCorrected ||
           c.cullUnderground != doc.Settings.CullUndergroundBackFaces || mapChanged;
}

bool ApplyEnvMapSettings(TDocument& doc, const TEnvMapControls& c, bool& mapChanged)
{
    TEnvironmentMapState& environment = doc.Scene.Environment;
    doc.Settings.EnvMapIntensity = c.brightness;
    environment.FollowCamera = c.followCamera;
    const float r = c.rotation;
    // The azimuth must use the old Rotation, which is why environment.Rotation is written only
    // after this block.
    if (environment.FollowCamera && doc.Settings.DirectSunAngles) {
        // the sun stays where the map shows it
        double az = doc.Sun.SolarAzimuth - (double(environment.Rotation) - r);
        // Example: azimuth 350, old rotation 30 and new rotation 90 give 350 - (30 - 90) = 410,
        // brought back to 50. The loops keep the value in 0..360, and 360 itself stays.
        while (az < 0)
            az += 360;
        while (az > 360)
            az -= 360;
        doc.Sun.SolarAzimuth = az;
        doc.Settings.DirectSunAngles = true;
        ComputeSunPosition(doc);
    }
    environment.Rotation = r;
    bool gammaChanged = false;
    // A gamma change also counts as a map change for the caller. mapChanged is only ever set here,
    // never cleared.
    if (c.gammaCorrected != environment.GammaCorrected) {
        mapChanged = true;
        gammaChanged = true;
    }
    environment.GammaCorrected = c.gammaCorrected;
    doc.Settings.CullUndergroundBackFaces = c.cullUnderground;
    return gammaChanged;
}

void MarkEnvMapChanged(TDocument& doc, bool& mapChanged)
{
    MarkSettingsChanged(doc);
    // While rendering, the restart flagged above stands for the load, so the caller's flag is
    // cleared. When no render runs, the flag stays set.
    if (RunState.RenderActive) mapChanged = false;
}

} // namespace cx
