#include "scene/Document.h"

#include "scene/Grass.h"

namespace cx {

// Made before every other static object of the program: those may reach it
// (the program's session is connected to it as the program starts).
[[gnu::init_priority(101)]] TDocument ProgramDocument;

TSettingsDocument TDocument::SettingsParts()
{
    return TSettingsDocument{Settings, Camera, Sun, Scene, ModelUnit, GrassRandomSeed};
}

} // namespace cx
