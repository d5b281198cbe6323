/*
 * Bundles the six document parts the settings file reads and writes.
 */
#include "scene/Document.h"

#include "scene/Grass.h"

namespace cx {

TSettingsDocument TDocument::SettingsParts()
{
    return TSettingsDocument{Settings, Camera, Sun, Scene, ModelUnit, GrassRandomSeed};
}

} // namespace cx
