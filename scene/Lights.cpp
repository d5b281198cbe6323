#include "scene/Lights.h"

namespace cx {

TLights Lights;

void TLights::Clear()
{
    EmitterTriangleCount = 0;
    PortalCount = 0;
    LightCount = 0;
    LightsOnCount = 0;
    Items.clear();
    Emitters.clear();
}

}  // namespace cx
