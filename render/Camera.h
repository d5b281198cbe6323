// What the engine computes of a camera: the direction through an image
// position, the stereo eyes, and the camera rays of every projection. The
// camera itself (its variables and the operations that set them) is in
// scene/CameraState.h; what the program computes of its camera as it stands
// is in control/CameraView.h.
#pragma once

#include <cstdint>
#include <vector>

#include "maths/XKTVectors.h"
#include "scene/CameraState.h"

namespace cx {

struct TThreadContext;
struct TPassInputs;
struct TSectionPlanes;
class TTriangle;

// Unit direction of the view through image position (x, y), and the two eyes
// of side-by-side stereo, for a given camera (a pass's).
void CameraRayDirection(const TCameraState& camera, TVec3& d, float x, float y, bool ignoreTwoPoint);
void ComputeStereoEyes(const TCameraState& camera, TVec3& eye1, TVec3& angles1, TVec3& eye2, TVec3& angles2);

// Camera rays: makes and traces the camera ray of the context's pixel with
// the camera of the pass's value.
bool MakeCameraRay(const TPassInputs& in, TThreadContext& ctx);
// Whether the section plane `group` of the planes lies on the triangle's
// chain of section groups (a triangle outside any group: a root plane).
bool IsSectionAncestor(const std::vector<TSectionPlanes>& planes, const TTriangle* triangle, int32_t group);

} // namespace cx
