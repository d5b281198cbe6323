#include "scene/CameraHistory.h"

#include <cmath>

namespace cx {

namespace {

bool SameCamera(const TCameraPose& a, const TCameraPose& b)
{
    const float av[6] = {a.Angles.x, a.Angles.y, a.Angles.z, a.Origin.x, a.Origin.y, a.Origin.z};
    const float bv[6] = {b.Angles.x, b.Angles.y, b.Angles.z, b.Origin.x, b.Origin.y, b.Origin.z};
    for (int i = 0; i < 6; ++i)
        if (!(std::fabs(av[i] - bv[i]) <= 1e-4f)) return false;
    return true;
}

} // namespace

bool TCameraHistory::Push(const TCameraPose& camera)
{
    if (index_ >= Capacity - 1) return false;
    // The camera shown again (a jump from a stored camera, a step through
    // the history, the timer after a jump) adds no step to go back through.
    if (index_ >= 0 && index_ <= top_ && SameCamera(camera, entries_[size_t(index_)])) return false;
    ++index_;
    top_ = index_;
    entries_[size_t(index_)] = camera;
    return true;
}

bool TCameraHistory::Back(TCameraPose& camera)
{
    if (index_ <= 0 || index_ > top_) return false;
    camera = entries_[size_t(--index_)];
    return true;
}

bool TCameraHistory::Forward(TCameraPose& camera)
{
    if (index_ < 0 || index_ >= top_) return false;
    camera = entries_[size_t(++index_)];
    return true;
}

void TCameraHistory::Clear()
{
    index_ = -1;
    top_ = -1;
}

} // namespace cx
