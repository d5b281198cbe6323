// The one camera of the renderer: eye, view angles, field of view, depth of
// field and stereo values, projection switches, view size and the values
// derived from it, the camera path; and the operations that set them. The
// readers, the editors and the engine all write the camera, so it lives
// below the engine; the projections and camera rays are in render/Camera.h.
//
// Camera space has x to the right, y up and the view along -z. A camera-space
// vector becomes a world vector by RotateEuler with the view angles and order
// 0; the reverse is RotateEuler with the negated angles and order 5. Angles
// are degrees (x pitch, positive looks down; y yaw; z roll); lengths inches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scene/XKTVectors.h"

namespace cx {

struct TSkpScene;

extern TVec3 CameraOrigin;
extern TVec3 CameraDirection;
extern float FOV;            // degrees across the image height
extern float FocalDistance;  // 0.5 / tan(FOV / 2): the image plane is one unit high
extern float DistanceBetweenEyes;
extern bool EnableDOF;
extern float FocusDistance;
extern float ApertureSize;
extern float LensSizeMult;
extern bool TwoPointPerspective;
extern bool ParallelProjection;
extern bool SectionCuts;
extern uint32_t CameraAxisLock;  // 1 locks the pitch, 2 the yaw of orbiting
extern TMatrix3x3 CameraMatrix;
extern TVec3 CameraForward;
extern float HorizonLevel;
extern int32_t ViewWidth, ViewHeight;
extern std::vector<TSkpScene> AnimFrames;
extern float FarDepth;

// View geometry derived from the view size (UpdateViewGeometry).
extern float ViewAspect, ViewAspectInv;
extern float ViewWidthInv, ViewHeightInv;
extern float ViewWidthInvSafe, ViewHeightInvSafe;
extern float ViewHalfWidth, ViewHalfHeight;
extern float ProjectionScaleX, ProjectionScaleY;
extern bool ViewLandscape;
// The rest of the derived geometry: the focal products the projection scales
// leave out, and the same set for a picture four times as large.
struct TViewGeometryExtra {
    float WidthFocal = 0;              // W x FocalDistance
    float HeightFocalAspectInv = 0;    // H x FocalDistance x ViewAspectInv
    int32_t Width4 = 0, Height4 = 0;   // 4W, 4H
    float Width4Inv = 0, Height4Inv = 0;  // 1 / 4W, 1 / 4H
    float Width2 = 0, Height2 = 0;     // 2W, 2H
    float Width4Focal = 0, Height4Focal = 0;
    float Width4FocalAspectInv = 0, Height4FocalAspectInv = 0;
};
extern TViewGeometryExtra ViewGeometryExtra;

// The largest render the buffers may be made for: a side up to the largest
// picture, and a pixel budget (about 3 GB of buffers at 44 bytes a pixel).
inline constexpr int32_t MaxRenderSide = 65535;
inline constexpr int64_t MaxRenderPixels = int64_t(64) << 20;
// Brings a render size within the limits, keeping its shape; true when it
// had to change it.
bool FitRenderSizeToBudget(int32_t& width, int32_t& height);

// Field of view the camera accepts: a value from a file outside it (0 gives
// an infinite focal distance) is held to it.
inline constexpr float MinFOV = 0.01f;
inline constexpr float MaxFOV = 179.0f;

// The lens and projection at their start values: field of view, focal and
// eye distances, depth of field, two-point and parallel projection.
void ResetLensSettings();
void CameraInit();
void CameraFinal();

// Sets ViewWidth x ViewHeight (within the render limits) and recomputes the
// view geometry.
void UpdateViewGeometry(int32_t width, int32_t height);

// How far the eye may stand from the origin on each axis, in inches: some
// 25,000 km, beyond any model, and far inside the range in which the ray
// kernel takes a ray's origin. A position from anywhere is held to it.
inline constexpr float MaxCameraCoordinate = 1e9f;

// Holds each coordinate of eye to +-MaxCameraCoordinate (infinities too); one
// that is not a number keeps the camera's current coordinate, or 0. True when
// eye was already inside.
bool HoldCameraPosition(TVec3& eye);
// The same, and when it had to change eye, a message through the worker's
// reports that says so, naming where the position came from ("the model
// file"). True when eye was already inside.
bool CheckCameraPosition(TVec3& eye, const std::string& source);

// Sets the eye (held to the traceable range) and the view angles.
void SetCamera(const TVec3& eye, const TVec3& angles);
void ApplyFieldOfView();

// The world images of the camera's three axes for view angles.
void RotatedAxes(const TVec3& angles, TVec3& x, TVec3& y, TVec3& z);
// World vector of a camera-space vector for view angles, and the reverse.
TVec3 CameraToWorld(const TVec3& v, const TVec3& angles);
TVec3 WorldToCamera(TVec3 v, const TVec3& angles);

}  // namespace cx
