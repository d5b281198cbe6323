// What the engine computes of the camera: image and world positions, the
// stereo eyes, the horizon row, the preview's matrices, the camera path, and
// the camera rays of every projection. The camera itself (its variables and
// the operations that set them) is in scene/CameraState.h.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "scene/CameraState.h"
#include "scene/XKTVectors.h"

namespace cx {

struct TThreadContext;
struct TPassInputs;
struct TSectionPlanes;
struct TScene;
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

// What reads the camera as it stands now (the main thread and the worker).
#ifndef CX_ENGINE_PASS
void CameraRayDirection(TVec3& d, float x, float y, bool ignoreTwoPoint);
void WorldToScreen(const TVec3& p, float& x, float& y);
void ComputeStereoEyes(TVec3& eye1, TVec3& angles1, TVec3& eye2, TVec3& angles2);
void ComputeHorizonLevel();

// 4 x 4 matrices of the OpenGL preview, row-major: element (r, c) at 4r + c.
using TGLMatrix = std::array<float, 16>;
TGLMatrix GLTranslationMatrix(const TVec3& v);
TGLMatrix GLLookAtMatrix(const TVec3& f);
TGLMatrix GLPitchShearMatrix();
TGLMatrix GLPerspectiveMatrix(float aspect, float nearPlane, float farPlane);
TGLMatrix GLParallelMatrix(const TVec3& eye, float nearPlane, float farPlane);

int32_t AddAnimFrame();
bool GoToAnimFrame(int32_t i);

// FarDepth := the largest hit distance of the camera rays of every pixel
// into the scene.
void ComputeDepthRange(const TScene& scene);
#endif

} // namespace cx
