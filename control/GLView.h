// The OpenGL preview's camera and sun-light matrices, and the lines of the
// render-region overlay, from the camera, the scene box and the sun. Plain
// maths without OpenGL: the drawing loads these (transposed) into the
// fixed-function pipeline.
#pragma once

#include <cstdint>
#include <vector>

#include "control/CameraView.h"
#include "maths/XKTVectors.h"

namespace cx {

// Row-major product a x b.
TGLMatrix MultiplyGL(const TGLMatrix& a, const TGLMatrix& b);
// The column-major form OpenGL loads.
TGLMatrix TransposeGL(const TGLMatrix& m);
// m applied to the column (p.x, p.y, p.z, w).
TVec4 TransformGL(const TGLMatrix& m, const TVec3& p, float w = 1);

// GLLookAtMatrix(f), except when f points straight up or down: the
// world's up axis then gives no right axis and `right` is taken instead
// (the camera's own right axis, or x for the sun at the zenith).
TGLMatrix LookAtMatrix(const TVec3& f, const TVec3& right);

struct TGLViewSetup
{
    float Near = 0, Far = 0;
    TGLMatrix Projection{};
    TGLMatrix View{};     // the camera, or the shear of two-point perspective with it
    TGLMatrix LeftView{}; // stereo halves
    TGLMatrix RightView{};
    TGLMatrix LightProjection{};
    TGLMatrix LightView{};
    TVec3 SunLightPosition{};
    TVec3 LightDirection{}; // unit vector from the scene centre towards the light
    // rows of bias x light projection x light view: the eye planes of the
    // shadow lookup's texture coordinates
    TGLMatrix TexGenPlanes{};
};

// The matrices of one paint (SetupGLMatrices): far is the scene box's
// diagonal, grown by the eye's distance to the scene centre when the eye is
// outside the box; near is far / 512.
TGLViewSetup ComputeGLViewSetup(const TDocument& doc);

// One line of the region overlay in normalised device coordinates.
struct TGLLine
{
    float x0, y0, x1, y1;
};
// The figure of the region tool: the cross through (left, top) while the
// Alt hover cross shows, else the rectangle's four sides; pixel positions
// map to x = 2 col / width - 1, y = -(2 row / height - 1).
std::vector<TGLLine> RegionFigureLines(bool crosshair, int32_t left, int32_t top, int32_t right,
                                       int32_t bottom, int32_t width, int32_t height);

} // namespace cx
