#include "scene/Instances.h"


namespace cx {

std::vector<TInstanceTemplate> InstanceTemplates;
std::vector<TInstanceObject> InstanceObjects;
int32_t InstanceCount = 0;
std::vector<TMatrix3x3> InstanceMatrices;
std::vector<TVec3> InstanceReciprocalScales;
std::vector<TMatrix3x3> InstanceOrientations;

void ClearInstances()
{
    InstanceTemplates.clear();
    InstanceObjects.clear();
    InstanceCount = 0;
    InstanceMatrices.clear();
    InstanceReciprocalScales.clear();
    InstanceOrientations.clear();
}

bool AnyInstanceOfKey(int32_t key)
{
    for (const TInstanceObject& o : InstanceObjects)
        if (o.TemplateKey == key)
            return true;
    return false;
}

}  // namespace cx
