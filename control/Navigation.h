// Moving the camera with the mouse and the wheel: look around, the three
// orbits, pan and zoom at the cursor; the sun placed through a pixel of the
// view; the render-region rectangle; the camera history with its back and
// forward steps. Plain maths on the camera's values: the window maps its
// mouse events to these and calls SetCamera with the results.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "maths/XKTVectors.h"
#include "scene/CameraHistory.h"
#include "scene/CameraState.h"

namespace cx {

class TTriangle;

// The shift set of a mouse event: keys and buttons held, as bits.
enum : uint32_t {
    ssShift = 1,
    ssAlt = 2,
    ssCtrl = 4,
    ssLeft = 8,
    ssRight = 16,
    ssMiddle = 32,
};

// Cursors of the view: the program's own ones by number, and the size-all one.
enum TViewCursor : int32_t {
    vcDefault = 0,
    vcOrbit = 1,
    vcPan = 2,
    vcLook = 3,
    vcCross = 5,
    vcSizeAll = 6,
};

// Degrees of turn per pixel of mouse travel for look-around and orbit.
inline constexpr float NavigationSpeed = 0.1f;

// What a drag does, chosen by its exact shift set.
enum class TDragMode { Look, OrbitOrigin, OrbitCentre, OrbitPicked, Pan, Hover };
TDragMode DragModeOf(uint32_t shift);
// Cursor and hint bar text of a drag mode (the hover read-out keeps the
// cursor: vcDefault there means "unchanged" and its text is made elsewhere).
// An orbit about the picked point with nothing picked orbits the scene centre.
TViewCursor DragCursor(TDragMode mode);
std::string DragHint(TDragMode mode);
// The mode a drag really takes: the picked-point orbit without a picked
// triangle falls back to the scene centre.
TDragMode EffectiveDragMode(TDragMode mode, bool picked);

// Cursor and hint shown at a press, by the exact shift set and the button.
struct TPressLook
{
    TViewCursor Cursor = vcDefault;
    std::string Hint;
};
TPressLook PressLook(uint32_t shift, uint32_t button);

// The pitch and yaw turn of a drag: (NavigationSpeed dy, NavigationSpeed dx),
// with the pitch left out when bit 1 of the axis lock is set and the yaw when
// bit 2 is. dx = start.x - x, dy = y - start.y.
TVec3 DragTurn(float dx, float dy, uint32_t axisLock);

// Look around: the eye stays, the angles turn.
TCameraPose LookAround(const TCameraPose& start, float dx, float dy, uint32_t axisLock);
// Orbit about a pivot: the view turns as in look-around and the eye turns
// about the pivot with it, so the pivot keeps its place in the image.
TCameraPose Orbit(const TCameraPose& start, const TVec3& pivot, float dx, float dy, uint32_t axisLock);

// What the pan needs of the view: its size in pixels, the focal distance and
// the inverse aspect.
struct TViewShape
{
    int32_t Width = 0, Height = 0;
    float FocalDistance = 1;
    float AspectInv = 1;
};
// Depth of the point under the cursor along the view:
// |forward . pickedRay| x |picked - startOrigin|.
double PanDepth(const TVec3& forward, const TVec3& pickedRayDirection, const TVec3& pickedPoint,
                const TVec3& startOrigin);
// Pan: the eye moves in the view plane so that a point at `depth` follows
// the cursor; the angles stay.
TCameraPose Pan(const TCameraPose& start, double depth, float dx, float dy, const TViewShape& view);

// Zoom at the cursor. The factor by the keys: Shift+Ctrl 20, Shift 10,
// Ctrl 0.1, else 1.
float WheelFactor(uint32_t shift);
// The eye after one wheel event with delta w: towards a hit point at
// distance t along the ray by max(|w|, t) / w x f, or without a hit along
// -forward by w x f. A delta of 0 (sideways scrolling) leaves the eye.
TVec3 WheelEye(const TVec3& eye, const TVec3& forward, bool hit, const TVec3& rayDirection, double t,
               int32_t w, float factor);

// The sun placed through pixel (x, y) of the view: elevation and azimuth in
// degrees of the direction of that pixel's camera ray.
struct TSunPlacement
{
    double Elevation = 0;
    double Azimuth = 0;
};
struct TSunPickView
{
    int32_t Width = 0, Height = 0;
    float Aspect = 1;
    float FocalDistance = 1;
    float FOV = StartFOV;
    bool TwoPointPerspective = false;
};
TSunPlacement SunFromPixel(float x, float y, const TVec3& angles, const TSunPickView& view);

// The render region dragged from `start` to `p` (inclusive pixel bounds held
// to the view) and whether it is large enough to be kept: more than 8 pixels
// between its edges in both directions.
struct TRegionRect
{
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool Kept = false;
};
TRegionRect RegionFromDrag(int32_t startX, int32_t startY, int32_t x, int32_t y, int32_t viewWidth,
                           int32_t viewHeight);
bool RegionKept(int32_t left, int32_t top, int32_t right, int32_t bottom);
// The hint texts of the region tool.
std::string RegionHoverHint(int32_t x, int32_t y);
std::string RegionDragHint(const TRegionRect& r);

// A view pixel for a pick: the position held inside the view (a captured
// mouse reports positions outside it).
void ClampToView(int32_t& x, int32_t& y, int32_t viewWidth, int32_t viewHeight);

// Eye height above the first surface below the camera: 66 inches.
inline constexpr float EyeHeight = 66.0f;

} // namespace cx
