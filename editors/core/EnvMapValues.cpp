#include "editors/core/EnvMapValues.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "codecs/VecImage.h"
#include "control/CameraView.h"
#include "control/Illumination.h"
#include "control/ProgramScene.h"
#include "control/SunSky.h"
#include "editors/core/FrameLogic.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/Textures.h"
#include "text/AsciiText.h"

namespace cx {

namespace fs = std::filesystem;

namespace {

std::string FolderJoin(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder + name;
    return folder + "/" + name;
}

} // namespace

std::vector<std::string> FavoriteHdriNames()
{
    std::vector<std::string> names;
    if (ProgramDocument.Settings.FavoriteHdriFolder.empty()) return names;
    std::error_code ec;
    for (fs::directory_iterator it(ProgramDocument.Settings.FavoriteHdriFolder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code fec;
        if (!it->is_regular_file(fec)) continue;
        const fs::path& p = it->path();
        // the pattern "*.hdr" of the original search, in any letter case
        if (SameTextAscii(p.extension().string(), ".hdr") && !p.stem().string().empty())
            names.push_back(p.stem().string());
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string la = LowerAscii(a), lb = LowerAscii(b);
        return la != lb ? la < lb : a < b;
    });
    return names;
}

std::string FavoriteHdriFile(const std::string& entry)
{
    return FolderJoin(ProgramDocument.Settings.FavoriteHdriFolder, entry + ".hdr");
}

int FavoriteHdriIndexOfCurrentMap(const std::vector<std::string>& names)
{
    TEnvironmentMapState& environment = ProgramScene().Environment;
    if (environment.FileName.empty()) return -1;
    for (size_t i = 0; i < names.size(); ++i)
        if (SameTextAscii(FavoriteHdriFile(names[i]), environment.FileName)) return int(i);
    return -1;
}

void ApplyEnvironmentChannelRule(bool withPortals)
{
    int32_t f = ProgramDocument.Settings.IlluminationFlags;
    f |= IllumEnv;
    f &= ~IllumSky;
    if (withPortals && ProgramScene().Lights.PortalCount > 0 &&
        (PointInBox(ProgramDocument.Settings.SceneBounds, ProgramDocument.Camera.CameraOrigin) ||
         ProgramDocument.Camera.SectionCuts || ProgramDocument.Settings.AutoHideLevel > 0))
        f |= IllumPortals;
    ProgramDocument.Settings.IlluminationFlags = f;
}

bool LoadEnvironmentMapFile(const std::string& fileName, const std::function<bool()>& askSkydome,
                            std::string& error)
{
    TEnvironmentMapState& environment = ProgramScene().Environment;
    TXKTSingleImage map;
    try {
        map.LoadFromFile(fileName);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    if (map.Empty()) {
        error = "Unable to load image file...\n" + fileName;
        return false;
    }
    environment.Map = std::move(map);
    environment.Map.UpdateSize();
    environment.Average = environment.Map.AverageColor();
    DetectEnvironmentMapType(environment);
    if (environment.Type == 1 && askSkydome && !askSkydome()) environment.Type = 2;
    // the engine tells a skydome from a mirror ball by this flag
    environment.IsSkydome = environment.Type == 1;
    return true;
}

void UseDefaultEnvironmentMap()
{
    TEnvironmentMapState& environment = ProgramScene().Environment;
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
    environment.Rotation = 180;
}

TEnvMapControls EnvMapControlsOfSettings()
{
    TEnvironmentMapState& environment = ProgramScene().Environment;
    TEnvMapControls c;
    c.brightness = ProgramDocument.Settings.EnvMapIntensity;
    c.rotation = environment.Rotation;
    c.followCamera = environment.FollowCamera;
    c.gammaCorrected = environment.GammaCorrected;
    c.cullUnderground = ProgramDocument.Settings.CullUndergroundBackFaces;
    return c;
}

bool EnvMapSettingsDiffer(const TEnvMapControls& c, bool mapChanged)
{
    TEnvironmentMapState& environment = ProgramScene().Environment;
    return DiffersAtDecimals(c.brightness, ProgramDocument.Settings.EnvMapIntensity, 2) ||
           std::nearbyint(c.rotation) != std::nearbyint(environment.Rotation) ||
           c.followCamera != environment.FollowCamera || c.gammaCorrected != environment.GammaCorrected ||
           c.cullUnderground != ProgramDocument.Settings.CullUndergroundBackFaces || mapChanged;
}

bool ApplyEnvMapSettings(const TEnvMapControls& c, bool& mapChanged)
{
    TEnvironmentMapState& environment = ProgramScene().Environment;
    ProgramDocument.Settings.EnvMapIntensity = c.brightness;
    environment.FollowCamera = c.followCamera;
    const float r = c.rotation;
    if (environment.FollowCamera && ProgramDocument.Settings.DirectSunAngles) {
        // the sun stays where the map shows it
        double az = ProgramDocument.Sun.SolarAzimuth - (double(environment.Rotation) - r);
        while (az < 0)
            az += 360;
        while (az > 360)
            az -= 360;
        ProgramDocument.Sun.SolarAzimuth = az;
        ProgramDocument.Settings.DirectSunAngles = true;
        ComputeSunPosition(ProgramDocument);
    }
    environment.Rotation = r;
    bool gammaChanged = false;
    if (c.gammaCorrected != environment.GammaCorrected) {
        mapChanged = true;
        gammaChanged = true;
    }
    environment.GammaCorrected = c.gammaCorrected;
    ProgramDocument.Settings.CullUndergroundBackFaces = c.cullUnderground;
    return gammaChanged;
}

void MarkEnvMapChanged(bool& mapChanged)
{
    MarkSettingsChanged();
    if (RunState.RenderActive) mapChanged = false;
}

} // namespace cx
