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

#include "maths/XKTVectors.h"
#include "scene/ModelUnit.h"

namespace cx {

struct TDocument;
struct TSkpScene;

// The field of view a camera starts with, in degrees.
inline constexpr float StartFOV = 35.0f;

// X(type, name, start value): the one list of the camera's variables. It
// makes the members of TCameraState; a document (scene/Document.h) holds one.
#define CX_CAMERA_STATE(X)                                                                                   \
    X(TVec3, CameraOrigin, TVec3{})                                                                          \
    X(TVec3, CameraDirection, TVec3{})                                                                       \
    X(float, FOV, StartFOV)             /* degrees across the image height */                                \
    X(float, FocalDistance, 1.5858333f) /* 0.5 / tan(FOV / 2): the image plane is one unit high */           \
    X(float, DistanceBetweenEyes, 2.36f)                                                                     \
    X(bool, EnableDOF, false)                                                                                \
    X(float, FocusDistance, 0.0f)                                                                            \
    X(float, ApertureSize, 5.6f)                                                                             \
    X(float, LensSizeMult, 1.0f)                                                                             \
    X(bool, TwoPointPerspective, false)                                                                      \
    X(bool, ParallelProjection, false)                                                                       \
    X(bool, SectionCuts, false)                                                                              \
    X(uint32_t, CameraAxisLock, 0) /* 1 locks the pitch, 2 the yaw of orbiting */                            \
    X(TMatrix3x3, CameraMatrix, TMatrix3x3{})                                                                \
    X(TVec3, CameraForward, TVec3{})                                                                         \
    X(float, HorizonLevel, 0)                                                                                \
    X(int32_t, ViewWidth, 0)                                                                                 \
    X(int32_t, ViewHeight, 0)                                                                                \
    X(float, FarDepth, 0)                                                                                    \
    /* view geometry derived from the view size (UpdateViewGeometry) */                                      \
    X(float, ViewAspect, 0)                                                                                  \
    X(float, ViewAspectInv, 0)                                                                               \
    X(float, ViewWidthInv, 0)                                                                                \
    X(float, ViewHeightInv, 0)                                                                               \
    X(float, ViewWidthInvSafe, 1)                                                                            \
    X(float, ViewHeightInvSafe, 1)                                                                           \
    X(float, ViewHalfWidth, 0)                                                                               \
    X(float, ViewHalfHeight, 0)                                                                              \
    X(float, ProjectionScaleX, 0)                                                                            \
    X(float, ProjectionScaleY, 0)                                                                            \
    X(bool, ViewLandscape, false)                                                                            \
    /* the rest of the derived geometry */                                                                   \
    X(TViewGeometryExtra, ViewGeometryExtra, TViewGeometryExtra{})

// The rest of the derived geometry: the focal products the projection scales
// leave out, and the same set for a picture four times as large.
struct TViewGeometryExtra
{
    float WidthFocal = 0;                // W x FocalDistance
    float HeightFocalAspectInv = 0;      // H x FocalDistance x ViewAspectInv
    int32_t Width4 = 0, Height4 = 0;     // 4W, 4H
    float Width4Inv = 0, Height4Inv = 0; // 1 / 4W, 1 / 4H
    float Width2 = 0, Height2 = 0;       // 2W, 2H
    float Width4Focal = 0, Height4Focal = 0;
    float Width4FocalAspectInv = 0, Height4FocalAspectInv = 0;
};

struct TCameraState
{
#define CX_FIELD(type, name, value) type name = value;
    CX_CAMERA_STATE(CX_FIELD)
#undef CX_FIELD
};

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
void ResetLensSettings(TCameraState& camera);
// The document's camera at its start values, and no camera path.
void CameraInit(TDocument& doc);
void CameraFinal(TDocument& doc);

// Sets the camera's ViewWidth x ViewHeight (within the render limits) and
// recomputes its view geometry.
void UpdateViewGeometry(TCameraState& camera, int32_t width, int32_t height);

// How far the eye may stand from the origin on each axis, in inches: some
// 25,000 km, beyond any model, and far inside the range in which the ray
// kernel takes a ray's origin. A position from anywhere is held to it.
inline constexpr float MaxCameraCoordinate = 1e9f;

// Holds each coordinate of eye to +-MaxCameraCoordinate (infinities too); one
// that is not a number keeps the coordinate of `current` (the camera's eye),
// or 0. True when eye was already inside.
bool HoldCameraPosition(TVec3& eye, const TVec3& current);
// The same, and when it had to change eye, the message that says so (empty
// when eye was inside), naming where the position came from ("the model
// file") and, when given, the position as its source wrote it (a number
// beyond a single is shown as written, not as an infinity); lengths in
// `unit`. The program's CheckCameraPosition (control/CameraView.h) shows it.
std::string HeldCameraPositionMessage(TVec3& eye, const TVec3& current, TModelUnit unit,
                                      const std::string& source, const std::string& given = std::string());
// The range of a coordinate in a model unit ("25,400,000 m").
std::string CameraRangeText(TModelUnit unit);

// Sets the eye (held to the traceable range) and the view angles, with the
// camera's matrix and forward direction, for the document's camera, which
// is then marked changed. The program's SetCamera (control/CameraView.h)
// shows the change as well.
void SetCameraPose(TDocument& doc, const TVec3& eye, const TVec3& angles);
// The same for a camera of a document's own, which no render shows.
void SetCameraPose(TCameraState& camera, const TVec3& eye, const TVec3& angles);

// A camera's view as a value (eye, view angles, field of view and focal
// distance): what a model file's comments set, line by line, before the
// program takes it for its camera.
struct TCameraView
{
    TVec3 Origin{};
    TVec3 Direction{}; // view angles
    float FOV = StartFOV;
    float FocalDistance = 1.5858333f;
};
// The field of view held to what the camera accepts, the focal distance from
// it, and the eye moved along the view by the change of the focal distance.
void ApplyFieldOfView(TCameraView& view);
// The same for a camera, with the view geometry that depends on the focal
// distance.
void ApplyFieldOfView(TCameraState& camera);

// The world images of the camera's three axes for view angles.
void RotatedAxes(const TVec3& angles, TVec3& x, TVec3& y, TVec3& z);
// World vector of a camera-space vector for view angles, and the reverse.
TVec3 CameraToWorld(const TVec3& v, const TVec3& angles);
TVec3 WorldToCamera(TVec3 v, const TVec3& angles);

} // namespace cx
