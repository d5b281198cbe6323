// What the program computes of a document's camera as it stands (the main
// thread and the worker, between passes): image and world positions, the
// stereo eyes, the horizon row, the preview's matrices, the animation
// frames and the depth range. The engine's own (for a pass's camera) is
// render/Camera.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "maths/XKTVectors.h"
#include "render/Camera.h"
#include "scene/CameraState.h"

namespace cx {

struct TDocument;
struct TScene;
class TRenderSession;

// Sets the eye (held to the traceable range) and the view angles
// (SetCameraPose, scene/CameraState.h), and shows the change: the open
// camera frame shows the camera again and the preview is redrawn (not while
// HoldPreviewRedraw holds it).
void SetCamera(TDocument& doc, const TVec3& eye, const TVec3& angles);
// The open camera frame shows the camera again (SetCamera does this; a
// change that writes the camera directly calls it).
void ShowCameraInFrame(TDocument& doc);
// Holds eye to the traceable range (HeldCameraPositionMessage) and says so
// through the worker's reports when it had to. True when eye was inside.
bool CheckCameraPosition(const TDocument& doc, TVec3& eye, const std::string& source,
                         const std::string& given = std::string());

// The engine's (render/Camera.h) for the camera as it stands.
void CameraRayDirection(const TDocument& doc, TVec3& d, float x, float y, bool ignoreTwoPoint);
void WorldToScreen(const TDocument& doc, const TVec3& p, float& x, float& y);
void ComputeStereoEyes(const TDocument& doc, TVec3& eye1, TVec3& angles1, TVec3& eye2, TVec3& angles2);
void ComputeHorizonLevel(TDocument& doc);

// 4 x 4 matrices of the OpenGL preview, row-major: element (r, c) at 4r + c.
using TGLMatrix = std::array<float, 16>;
TGLMatrix GLTranslationMatrix(const TVec3& v);
TGLMatrix GLLookAtMatrix(const TVec3& f);
TGLMatrix GLPitchShearMatrix(const TDocument& doc);
TGLMatrix GLPerspectiveMatrix(const TDocument& doc, float aspect, float nearPlane, float farPlane);
TGLMatrix GLParallelMatrix(const TDocument& doc, const TVec3& eye, float nearPlane, float farPlane);

int32_t AddAnimFrame(TDocument& doc);
bool GoToAnimFrame(TDocument& doc, int32_t i);

// FarDepth := the largest hit distance of the camera rays of every pixel
// into the scene, through the session's ray-kernel scene of it.
void ComputeDepthRange(TDocument& doc, const TScene& scene, TRenderSession& session);

} // namespace cx
