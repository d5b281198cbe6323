#include "editors/core/EnvMapValues.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "editors/core/FrameLogic.h"
#include "render/Camera.h"
#include "render/LightChannels.h"
#include "render/SkyModel.h"
#include "scene/AsciiText.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/RunState.h"
#include "scene/Textures.h"
#include "scene/VecImage.h"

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
    if (FavoriteHdriFolder.empty()) return names;
    std::error_code ec;
    for (fs::directory_iterator it(FavoriteHdriFolder, ec), end; !ec && it != end; it.increment(ec)) {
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
    return FolderJoin(FavoriteHdriFolder, entry + ".hdr");
}

int FavoriteHdriIndexOfCurrentMap(const std::vector<std::string>& names)
{
    if (EnvironmentMapFileName.empty()) return -1;
    for (size_t i = 0; i < names.size(); ++i)
        if (SameTextAscii(FavoriteHdriFile(names[i]), EnvironmentMapFileName)) return int(i);
    return -1;
}

void ApplyEnvironmentChannelRule(bool withPortals)
{
    int32_t f = IlluminationFlags;
    f |= IllumEnv;
    f &= ~IllumSky;
    if (withPortals && Lights.PortalCount > 0 &&
        (PointInBox(SceneBounds, CameraOrigin) || SectionCuts || AutoHideLevel > 0))
        f |= IllumPortals;
    IlluminationFlags = f;
}

bool LoadEnvironmentMapFile(const std::string& fileName, const std::function<bool()>& askSkydome,
                            std::string& error)
{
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
    EnvironmentMap = std::move(map);
    EnvironmentMap.UpdateSize();
    EnvironmentMapAverage = EnvironmentMap.AverageColor();
    DetectEnvironmentMapType();
    if (EnvironmentMapType == 1 && askSkydome && !askSkydome()) EnvironmentMapType = 2;
    // the engine tells a skydome from a mirror ball by this flag
    EnvironmentMapIsSkydome = EnvironmentMapType == 1;
    return true;
}

void UseDefaultEnvironmentMap()
{
    EnvironmentMapFileName.clear();
    LoadBuiltInEnvironmentMap();
    // the built-in map is a 2:1 panorama, whatever the last map was
    if (EnvironmentMap.Empty())
        EnvironmentMapType = 0;
    else
        DetectEnvironmentMapType();
    EnvironmentMapIsSkydome = false;
    EnvironmentMapGammaCorrected = true;
    EnvironmentMapFollowCamera = false;
    EnvironmentMapRotation = 180;
}

TEnvMapControls EnvMapControlsOfSettings()
{
    TEnvMapControls c;
    c.brightness = EnvMapIntensity;
    c.rotation = EnvironmentMapRotation;
    c.followCamera = EnvironmentMapFollowCamera;
    c.gammaCorrected = EnvironmentMapGammaCorrected;
    c.cullUnderground = CullUndergroundBackFaces;
    return c;
}

bool EnvMapSettingsDiffer(const TEnvMapControls& c, bool mapChanged)
{
    return DiffersAtDecimals(c.brightness, EnvMapIntensity, 2) ||
           std::nearbyint(c.rotation) != std::nearbyint(EnvironmentMapRotation) ||
           c.followCamera != EnvironmentMapFollowCamera || c.gammaCorrected != EnvironmentMapGammaCorrected ||
           c.cullUnderground != CullUndergroundBackFaces || mapChanged;
}

bool ApplyEnvMapSettings(const TEnvMapControls& c, bool& mapChanged)
{
    EnvMapIntensity = c.brightness;
    EnvironmentMapFollowCamera = c.followCamera;
    const float r = c.rotation;
    if (EnvironmentMapFollowCamera && DirectSunAngles) {
        // the sun stays where the map shows it
        double az = SolarAzimuth - (double(EnvironmentMapRotation) - r);
        while (az < 0)
            az += 360;
        while (az > 360)
            az -= 360;
        SolarAzimuth = az;
        DirectSunAngles = true;
        ComputeSunPosition();
    }
    EnvironmentMapRotation = r;
    bool gammaChanged = false;
    if (c.gammaCorrected != EnvironmentMapGammaCorrected) {
        mapChanged = true;
        gammaChanged = true;
    }
    EnvironmentMapGammaCorrected = c.gammaCorrected;
    CullUndergroundBackFaces = c.cullUnderground;
    return gammaChanged;
}

void MarkEnvMapChanged(bool& mapChanged)
{
    MarkSettingsChanged();
    if (RenderActive) mapChanged = false;
}

} // namespace cx
