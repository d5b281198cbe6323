// Light channels: the bit set of active light sources (IlluminationFlags of
// the settings, whose bits scene/Global.h names beside it). Their text form
// is the settings table's (scene/SettingsTable.h); the automatic choice of
// channels for a newly loaded model is the program's (control/Illumination.h).
#pragma once

#include "scene/Global.h"
