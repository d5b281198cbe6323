#include "control/GLView.h"

#include <algorithm>
#include <cmath>

#include "control/SunSky.h"
#include "scene/Global.h"

namespace cx {

TGLMatrix MultiplyGL(const TGLMatrix& a, const TGLMatrix& b)
{
    TGLMatrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[size_t(4 * i + k)] * b[size_t(4 * k + j)];
            r[size_t(4 * i + j)] = s;
        }
    return r;
}

TGLMatrix TransposeGL(const TGLMatrix& m)
{
    TGLMatrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[size_t(4 * j + i)] = m[size_t(4 * i + j)];
    return r;
}

TVec4 TransformGL(const TGLMatrix& m, const TVec3& p, float w)
{
    const float v[4] = {p.x, p.y, p.z, w};
    float r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = m[size_t(4 * i)] * v[0] + m[size_t(4 * i + 1)] * v[1] + m[size_t(4 * i + 2)] * v[2] +
               m[size_t(4 * i + 3)] * v[3];
    return TVec4{r[0], r[1], r[2], r[3]};
}

TGLMatrix LookAtMatrix(const TVec3& f, const TVec3& right)
{
    const TVec3 side = Cross(TVec3{0, 1, 0, 0}, f);
    if (LengthSq(side) > 1e-12f) return GLLookAtMatrix(f);
    // straight up or down: the given right axis, made square to f
    // (the look-at's own side and up rows are undefined here)
    TGLMatrix m = GLLookAtMatrix(f);
    const TVec3 s = Normalize(right - f * Dot(right, f));
    const TVec3 u = Cross(f, s);
    for (int i = 0; i < 3; ++i) {
        m[size_t(i)] = s[i];
        m[size_t(4 + i)] = u[i];
    }
    return m;
}

TGLViewSetup ComputeGLViewSetup(const TDocument& doc)
{
    TGLViewSetup s;
    const TVec3 centre = Vec3(doc.Settings.SceneBounds.Center.x, doc.Settings.SceneBounds.Center.y,
                              doc.Settings.SceneBounds.Center.z);
    // A scene shrunk to a point (every vertex in one place) still needs a
    // depth range: an inch at least, or the projections are singular.
    const float diagonal = std::isfinite(doc.Settings.SceneBounds.Diagonal)
                               ? std::max(doc.Settings.SceneBounds.Diagonal, 1.0f)
                               : 1.0f;
    const TVec3 eye = Vec3(doc.Camera.CameraOrigin.x, doc.Camera.CameraOrigin.y, doc.Camera.CameraOrigin.z);

    s.Far = diagonal;
    if (!PointInBox(doc.Settings.SceneBounds, eye)) s.Far += Distance(eye, centre);
    s.Near = s.Far / 512;

    TVec3 cameraRight = Vec3(1, 0, 0);
    RotateEuler(cameraRight, doc.Camera.CameraDirection, 0);
    const TGLMatrix r = LookAtMatrix(doc.Camera.CameraForward, cameraRight);
    s.View = MultiplyGL(r, GLTranslationMatrix(eye));
    if (doc.Settings.Stereo) {
        TVec3 eye1, angles1, eye2, angles2;
        ComputeStereoEyes(doc, eye1, angles1, eye2, angles2);
        const float halfAspect = 0.5f * float(doc.Camera.ViewWidth) / float(doc.Camera.ViewHeight);
        s.Projection = GLPerspectiveMatrix(doc, halfAspect, s.Near, s.Far);
        s.RightView = MultiplyGL(r, GLTranslationMatrix(eye2));
        s.LeftView = MultiplyGL(r, GLTranslationMatrix(eye1));
    } else {
        if (doc.Camera.TwoPointPerspective) s.View = MultiplyGL(GLPitchShearMatrix(doc), s.View);
        s.Projection = doc.Camera.ParallelProjection
                           ? GLParallelMatrix(doc, eye, s.Near, s.Far)
                           : GLPerspectiveMatrix(doc, doc.Camera.ViewAspect, s.Near, s.Far);
        s.LeftView = s.RightView = s.View;
    }

    // The sun as a light at one and a half diagonals from the scene centre.
    TVec3 d = Normalize(centre - Vec3(0, 0, 629145.5625f));
    SunLocalToWorld(d, doc.Sun);
    s.SunLightPosition = centre - d * (1.5f * diagonal);
    s.LightDirection = Normalize(s.SunLightPosition - centre);
    s.LightView =
        MultiplyGL(LookAtMatrix(s.LightDirection, Vec3(1, 0, 0)), GLTranslationMatrix(s.SunLightPosition));
    s.LightProjection = GLParallelMatrix(doc, s.SunLightPosition, diagonal / 512, diagonal);
    // Its depth spread over the whole depth range, from the nearest to the
    // farthest point the scene can have (it lies within half a diagonal of
    // its centre). The matrix alone would squeeze every depth into a few
    // thousandths of the range around the middle (less the larger the
    // model), too coarse to tell a surface from its own shadow.
    const float w = s.LightProjection[15];
    const float lightNear = 1.5f * diagonal - 0.51f * diagonal, lightFar = 1.5f * diagonal + 0.51f * diagonal;
    s.LightProjection[10] = -2 * w / (lightFar - lightNear);
    s.LightProjection[11] = -w * (lightFar + lightNear) / (lightFar - lightNear);

    TGLMatrix bias{};
    bias[0] = bias[5] = bias[10] = 0.5f;
    bias[3] = bias[7] = bias[11] = 0.5f;
    bias[15] = 1;
    s.TexGenPlanes = MultiplyGL(MultiplyGL(bias, s.LightProjection), s.LightView);
    return s;
}

std::vector<TGLLine> RegionFigureLines(bool crosshair, int32_t left, int32_t top, int32_t right,
                                       int32_t bottom, int32_t width, int32_t height)
{
    const float w = float(std::max(width, 1)), h = float(std::max(height, 1));
    auto x = [&](int32_t col) { return 2.0f * float(col) / w - 1.0f; };
    auto y = [&](int32_t row) { return -(2.0f * float(row) / h - 1.0f); };
    if (crosshair) return {{x(left), -1, x(left), 1}, {-1, y(top), 1, y(top)}};
    const float l = x(left), t = y(top), r = x(right), b = y(bottom);
    return {{l, t, r, t}, {r, t, r, b}, {r, b, l, b}, {l, b, l, t}};
}

} // namespace cx
