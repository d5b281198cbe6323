// Grass and fur generator. The order of the random draws is part of the
// result: the same seed and settings must give the same blades.

#include "scene/Grass.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <new>
#include <numbers>
#include <string>
#include <unordered_map>
#include <vector>

#include "maths/ThreadRandom.h"
#include "render/PlantedBias.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/KeyValue.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/Ports.h"
#include "scene/ReadNotes.h"
#include "scene/Scene.h"
#include "scene/Surface.h"
#include "scene/Triangle.h"

namespace cx {

namespace {

constexpr int32_t GrowVertices = 8192;
// Vertex and triangle numbers are 32-bit: generation stops well before.
constexpr int64_t MaxEntries = std::numeric_limits<int32_t>::max() - 4 * GrowVertices;
constexpr uint32_t ProgressMilliseconds = 500;
const char* const LowMemoryText = "Free memory is getting too low!";

// Milliseconds from the steady clock, cut to 32 bits, so the value wraps about every 49.7 days
// (2^32 ms); callers compare ticks by signed difference, never by size.
uint32_t Tick()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Zero for a zero (or non-finite) vector.
TVec3 SafeNormalize(const TVec3& v)
{
    const float len = Length(v);
    // The negated test also rejects NaN, which fails every comparison; the caller then gets a zero
    // direction rather than a NaN one.
    if (!(len > 0) || !std::isfinite(len)) return TVec3{};
    return TVec3{v.x / len, v.y / len, v.z / len, 0};
}

inline TVec3 V3(float x, float y, float z)
{
    return TVec3{x, y, z, 0};
}

// Blade sections, at least one (a settings file can hold 0 or junk).
inline int32_t SectionsOf(const TGrassSettings& g)
{
    // For example, Sections of 0 or -3 both give one section, so the blade and polygon counts stay
    // positive.
    return std::max(1, g.Sections);
}

class Generator
{

  public:
    Generator(const TRenderSettings& settings, TScene& scene, TPassControl& control, uint32_t seed,
              const std::function<void()>& countsChanged, TReadNotes& notes)
        : scene(scene), control_(control), rng_(seed), countsChanged_(countsChanged),
          notes_(notes), surface_{true, settings.UseTextures, settings.AllColorsAsWhite}
    {
        // Grass corners are appended after the model's own vertices, so the first free index is
        // the model count and not the current array size.
        next_ = scene.ModelVertexCount;
        nextProgress_ = Tick() + ProgressMilliseconds;
    }

    // One past the last corner handed out; GrowGrass trims the arrays to this at the end, dropping
    // the GrowVertices slack.
    int32_t NextVertex() const { return next_; }

    void Progress()
    {
        const uint32_t now = Tick();
        // The signed difference survives a tick wrap: with nextProgress_ 4294967000 and now
        // wrapped to 200, now - nextProgress_ is 496 as uint32, positive, so the callback fires.
        if (static_cast<int32_t>(now - nextProgress_) > 0) {
            if (countsChanged_) countsChanged_();
            nextProgress_ = now + ProgressMilliseconds;
        }
    }

    // Materials whose grass was refused: they grow no blades.
    void Refuse(const TMaterial* m) { refused_.push_back(m); }

    // Grows n blades on one side of t, its lengths in the unit given.
    void GrowOnTriangle(TTriangle& t, TMaterial* m, bool back, int64_t n, TModelUnit unit)
    {
        // A refused material returns before any draw of rng_, so the blades of the other materials
        // come out as they would without it.
        if (std::find(refused_.begin(), refused_.end(), m) != refused_.end()) return;
        TGrassSettings& g = *m->GrassSettings;
        // The settings are in the model unit while the scene is in inches, the same assumption
        // ConvertArea makes in the blade counter.
        const float wMin = ConvertLength(g.BaseWidthMin, unit, muInch);
        const float wMax = ConvertLength(g.BaseWidthMax, unit, muInch);
        const float lMin = ConvertLength(g.BladeLengthMin, unit, muInch);
        const float lMax = ConvertLength(g.BladeLengthMax, unit, muInch);
        const int32_t sections = SectionsOf(g);
        // Capping n here keeps the blade loop from running near 2^63 times; the per-blade check
        // below stops it well before the cap anyway.
        n = std::min(n, MaxEntries);

        for (int64_t blade = 0; blade < n; ++blade) {
            if (control_.StopRequested.load(std::memory_order_relaxed) ||
                control_.AbortRequested.load(std::memory_order_relaxed))
                break;
            Progress();
            // counter_ survives across triangles and runs 1..1001, so memory is checked once every
            // 1001 blades in the whole run, not per triangle.
            if (++counter_ > 1000) {
                counter_ = 0;
                if (MemoryIsLow(control_)) {
                    control_.StopRequested = true;
                    notes_.Message(LowMemoryText);
                    break;
                }
            }
            // a blade needs at most 2 S + 1 new corners and 2 S - 1 triangles
            if (int64_t(next_) + 2 * int64_t(sections) + 2 > MaxEntries ||
                int64_t(scene.Triangles.Count()) + 2 * int64_t(sections) > MaxEntries) {
                control_.StopRequested = true;
                notes_.Message(LowMemoryText);
                break;
            }
            GrowBlade(t, *m, g, back, wMin, wMax, lMin, lMax, sections);
        }
        // Cleared even when the loop broke on a stop, so a stopped run is not told apart here;
        // GrowGrass removes all grass on a stop instead.
        g.Regenerate = false;
    }

  private:
    // Each call takes one draw, so every Lerp counts in the fixed draw order.
    float Lerp(float lo, float hi) { return rng_.NextFloat() * (hi - lo) + lo; }

    int32_t GrowArrays()
    {
        const int32_t i = next_;
        // Grows in GrowVertices chunks: on the first call with an empty array, 0 <= 1, so it
        // resizes to 8192; normals follow only when the scene keeps them.
        if (int64_t(scene.Vertices.size()) <= int64_t(i) + 1) {
            scene.Vertices.resize(std::size_t(i) + GrowVertices);
            if (!scene.NoNormals) scene.Normals.resize(std::size_t(i) + GrowVertices);
        }
        ++next_;
        return i;
    }

    void GrowBlade(TTriangle& t, TMaterial& m, const TGrassSettings& g, bool back, float wMin, float wMax,
                   float lMin, float lMax, int32_t sections)
    {
        source_ = &t;
        material_ = &m;
        // root
        TVec3 p0, p1, p2;
        GetTriangleVertices(scene, t, p0, p1, p2);
        float r1 = rng_.NextFloat(), r2 = rng_.NextFloat();
        // Folds the unit square onto the triangle so roots are spread evenly: r1 0.7 and r2 0.6
        // become 0.3 and 0.4.
        if (r1 + r2 >= 1) {
            r1 = 1 - r1;
            r2 = 1 - r2;
        }
        P_ = p0 + (p1 - p0) * r1 + (p2 - p0) * r2;
        P_.w = 0;

        root_.HitTriangle = &t;
        root_.HitPoint = P_;
        root_.BackFace = back;
        BarycentricAtPoint(scene, t, P_, root_.HitU, root_.HitV);
        TVec3 N;
        // Needs the tangent frames made at the top of GrowGrass; it may take draws from rng_,
        // which also falls in the fixed draw order.
        ShadingNormal(scene, t, N, root_, rng_, surface_);
        N.w = 0;

        ax_ = Lerp(g.GravityMinX, g.GravityMaxX);
        // Under GravityPull the Z draw is skipped, so the two modes draw X, Y versus X, Z, Y and
        // give different blades from one seed.
        const float az = g.GravityPull ? 0.0f : Lerp(g.GravityMinZ, g.GravityMaxZ);
        ay_ = Lerp(g.GravityMinY, g.GravityMaxY);

        TVec3 d0;
        if (g.GravityPull) {
            const float ra = rng_.NextFloat(), rb = rng_.NextFloat();
            // A nearly straight-down direction with up to ±0.1 sideways jitter; crossing it with N
            // gives a width direction across the slope.
            d0 = V3((rb * 2 - 1) * 0.1f, -0.9f, (ra * 2 - 1) * 0.1f);
        } else {
            // The swizzled normal serves only as a second vector to cross with N, giving some
            // direction perpendicular to it.
            d0 = V3(N.z, N.x, N.y);
        }
        d0 = SafeNormalize(d0);
        D_ = SafeNormalize(Cross(N, d0));
        RotateAboutAxisDegrees(az, N, D_);
        D_ = SafeNormalize(D_);

        const float w = plant::Scaled(Lerp(wMin, wMax), plant::kGrassWidth);
        // L_ and R_ are the blade's base corners, w/2 either side of the root along D_.
        L_ = P_ + D_ * (w / 2);
        R_ = P_ - D_ * (w / 2);

        // root colour: the point's coordinates found along -N within the triangle
        RootCoordinates(t, N);
        TVec3 colour;
        TextureColorAtHit(scene, t, colour, root_, surface_);
        rootColour_ = plant::Scaled(V3(colour.x, colour.y, colour.z), plant::kGrassColour);
        rootColour_.w = -1;

        float len;
        if (g.BladeLengthRnd == 0) {
            len = Lerp(lMin, lMax);
        } else {
            // Rec. 709 luminance of the root colour. Mode 1 gives brighter ground longer blades,
            // mode 2 darker. With lMin 2, lMax 6, luminance range 0.2 to 0.8 and y 0.5: k =
            // 0.3/0.6 = 0.5, len = 4.
            float y = 0.212671f * colour.x + 0.71516f * colour.y + 0.072169f * colour.z;
            y = std::clamp(y, 0.0f, 1.0f);
            if (g.BladeLengthRnd == 2) y = 1 - y;
            const float span = m.TextureMaxLuminance - m.TextureMinLuminance;
            // a uniform texture (or none) says nothing: the middle length
            float k = std::fabs(span) > 1e-6f ? (y - m.TextureMinLuminance) / span : 0.5f;
            k = std::isfinite(k) ? std::clamp(k, 0.0f, 1.0f) : 0.5f;
            len = (lMax - lMin) * k + lMin;
        }
        len = plant::Scaled(len, plant::kGrassHeight);

        tip_ = P_ + N * len;
        // The step lengths are fixed from the unbent tip; later steps walk toward the tip as bent
        // by then.
        const float stepR = Length(R_ - tip_) / float(sections);
        const float stepL = Length(L_ - tip_) / float(sections);

        // iA and iB are the right and left corners of the current edge; a blade of S sections
        // takes 2 + 2(S - 1) + 1 = 2S + 1 corners.
        int32_t iA = GrowArrays(), iB = GrowArrays(), iC = 0;
        bool cut = false;
        for (int32_t i = 1;; ++i) {
            // Never cuts the first section. With 4 sections and TipCutOff 80, step 2 cuts when 0.5
            // + r < 0.8, so when r < 0.3; higher steps cut more readily.
            if (i > 1 && double(sections - i) / double(sections) + double(rng_.NextFloat()) <
                             double(g.TipCutOff) * 0.01) {
                cut = true;
                break;
            }
            iC = GrowArrays();
            // The last pass grows only the tip corner iC, used by the closing triangle below.
            if (i >= sections) break;
            BuildSegments(g, 1.0f / float(sections));
            const TVec3 r2n = R_ + SafeNormalize(tip_ - R_) * stepR;
            const TVec3 l2n = L_ + SafeNormalize(tip_ - L_) * stepL;
            // The quad between the old edge (iA, iB) and the new one (iD, iC) is split into two
            // triangles that share iA and iC.
            AddTriangle(R_, L_, l2n, iA, iB, iC);
            const int32_t iD = GrowArrays();
            AddTriangle(R_, l2n, r2n, iA, iC, iD);
            R_ = r2n;
            L_ = l2n;
            iA = iD;
            iB = iC;
        }
        // A cut blade ends open at its last full section with no closing triangle, so it has fewer
        // than 2S - 1 triangles.
        if (cut) return;
        if (sections == 1) {
            BuildSegments(g, 1.0f);
            AddTriangle(R_, L_, tip_, iA, iB, iC);
        } else {
            const TVec3 r2 = R_ + SafeNormalize(tip_ - R_) * stepR;
            const TVec3 l2 = L_ + SafeNormalize(tip_ - L_) * stepL;
            // The two edges' last steps need not meet once the tip has been bent, so the point
            // halfway between them closes the blade.
            const TVec3 mid = l2 + (r2 - l2) * 0.5f;
            AddTriangle(R_, L_, mid, iA, iB, iC);
        }
    }

    // HitU/HitV of the root from the line through it along -N (Moller-Trumbore).
    void RootCoordinates(const TTriangle& t, const TVec3& n)
    {
        const TVec3& v0 = scene.Vertices[std::size_t(t.VertexIndex[0])];
        const TVec3 dir = V3(-n.x, -n.y, -n.z);
        const TVec3 e1 = t.Edge01(scene), e2 = t.Edge02(scene);
        const TVec3 pvec = Cross(dir, e2);
        const float det = Dot(e1, pvec);
        // A direction lying in the triangle's plane gives a near-zero determinant.
        if (!(std::fabs(det) > 1e-12f)) return; // keep the coordinates found above
        const float inv = 1.0f / det;
        const TVec3 tvec = P_ - v0;
        const float u = Dot(tvec, pvec) * inv;
        const TVec3 qvec = Cross(tvec, e1);
        const float v = Dot(dir, qvec) * inv;
        // NaN or infinite coordinates from a tiny determinant are dropped rather than fed to the
        // texture lookup.
        if (std::isfinite(u) && std::isfinite(v)) {
            root_.HitU = u;
            root_.HitV = v;
        }
    }

    // Bends the tip about the root: tilt, gravity across the blade, twist.
    void BuildSegments(const TGrassSettings& g, float f)
    {
        TVec3 v = tip_ - P_;
        v.w = 0;
        RotateAboutAxisDegrees(double(Lerp(g.TiltMin, g.TiltMax)) * f, D_, v);
        if (!g.GravityPull) {
            const TVec3 e = SafeNormalize(V3(D_.z, D_.x, D_.y));
            const TVec3 c = SafeNormalize(Cross(D_, e));
            RotateAboutAxisDegrees(double(ax_) * f, c, v);
        } else {
            const TVec3 mid = L_ + (R_ - L_) * 0.5f;
            const TVec3 u = SafeNormalize(v + P_ - mid);
            // strongest where the blade points up, none where it points down
            const double lift = std::sqrt(std::max(0.0, double(u.y) + 1.0));
            RotateAboutAxisDegrees(lift * double(ax_) * double(f), D_, v);
        }
        RotateAboutAxisDegrees(double(ay_) * f, D_, v);
        tip_ = v + P_;
        tip_.w = 0;
    }

    // Writes the three corner positions into preallocated slots, then builds a triangle that
    // carries the source triangle's section, group and instance fields.
    void AddTriangle(const TVec3& p0, const TVec3& p1, const TVec3& p2, int32_t i0, int32_t i1, int32_t i2)
    {
        scene.Vertices[std::size_t(i0)] = V3(p0.x, p0.y, p0.z);
        scene.Vertices[std::size_t(i1)] = V3(p1.x, p1.y, p1.z);
        scene.Vertices[std::size_t(i2)] = V3(p2.x, p2.y, p2.z);
        TTriangle t(scene, i0, i1, i2, material_);
        const TTriangle& s = *source_;
        t.BackMaterial = material_;
        t.Color = rootColour_;
        t.SectionIndex = s.SectionIndex;
        t.GroupId = s.GroupId;
        t.InstanceKind = s.InstanceKind;
        t.InstanceKey = s.InstanceKey;
        t.InstanceIndex = s.InstanceIndex;
        if (!scene.NoNormals) {
            t.NormalIndex[0] = i0;
            t.NormalIndex[1] = i1;
            t.NormalIndex[2] = i2;
            // Shared corners take the normal of the latest triangle that uses them: iA and iC of a
            // quad's first triangle are overwritten by its second.
            for (int32_t i : {i0, i1, i2})
                scene.Normals[std::size_t(i)] = t.Normal;
            for (int k = 0; k < 3; ++k) {
                t.FrontUV[k] = s.FrontUV[k];
                t.BackUV[k] = s.BackUV[k];
            }
        }
        // Index is taken before Add, so it equals the triangle's position in the list.
        t.Index = scene.Triangles.Count();
        scene.Triangles.Add(t);
    }

    TScene& scene;
    TPassControl& control_;
    TThreadRandom rng_;
    const std::function<void()>& countsChanged_;
    TReadNotes& notes_;
    std::vector<const TMaterial*> refused_;
    // the blade's root, as the surface queries read a hit
    TSurfaceInteraction root_{};
    // the blades take the shading normal with every bend, the preview mode too
    const TSurfaceOptions surface_;
    int32_t next_ = 0;
    int32_t counter_ = 0;
    uint32_t nextProgress_ = 0;

    // the blade being grown
    TTriangle* source_ = nullptr;
    // Set by GrowBlade for each blade and read by every AddTriangle call.
    TMaterial* material_ = nullptr;
    TVec3 P_{}, D_{}, L_{}, R_{}, tip_{}, rootColour_{};
    // The gravity angles drawn once per blade and reused by each BuildSegments step.
    float ax_ = 0, ay_ = 0;
};

// Generated grass always sits after the model's own triangles and vertices, so cutting back to the
// model counts removes all of it; the min and max guard smaller or negative counts.
void RemoveGeneratedGrass(TScene& scene)
{
    scene.Triangles.Truncate(std::min(scene.ModelTriangleCount, scene.Triangles.Count()));
    scene.Vertices.resize(std::size_t(std::max(0, scene.ModelVertexCount)));
    if (!scene.NoNormals) scene.Normals.resize(std::size_t(std::max(0, scene.ModelVertexCount)));
}

} // namespace

// Rodrigues' rotation of v about axis by angle degrees; the result is a true rotation only for a
// unit axis. Angles below 0.01 degrees, and NaN, leave v as it is.
void RotateAboutAxisDegrees(double angle, const TVec3& axis, TVec3& v)
{
    if (!(std::fabs(angle) >= 0.01)) return;
    const double theta = angle * std::numbers::pi / 180.0;
    const double c = std::cos(theta), s = std::sin(theta);
    const double kx = axis.x, ky = axis.y, kz = axis.z;
    const double vx = v.x, vy = v.y, vz = v.z;
    const double dot = kx * vx + ky * vy + kz * vz;
    const double cx = ky * vz - kz * vy, cy = kz * vx - kx * vz, cz = kx * vy - ky * vx;
    v.x = float(vx * c + cx * s + kx * dot * (1 - c));
    v.y = float(vy * c + cy * s + ky * dot * (1 - c));
    v.z = float(vz * c + cz * s + kz * dot * (1 - c));
}

namespace {

bool HasGrass(const TMaterial& m)
{
    return m.IsGrass && m.GrassSettings;
}

int64_t AddSaturated(int64_t a, int64_t b)
{
    // Clamps at the int64 maximum instead of wrapping; both terms are expected to be non-negative.
    return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

// The triangles of blades: 2 S - 1 a blade (a cut-off tip makes fewer).
int64_t BladePolygons(int64_t blades, const TGrassSettings& g)
{
    const int64_t per = 2 * int64_t(SectionsOf(g)) - 1;
    return blades > std::numeric_limits<int64_t>::max() / per ? std::numeric_limits<int64_t>::max()
                                                              : blades * per;
}

// How many blades each side grows: a = the side's area (in the model unit)
// times the density; trunc(a) blades, and one more when a draw of a
// generator of its own falls below a's fraction. One draw for every grass
// side of the model's triangles in the order they grow (front, then back),
// whatever its density, so that what is counted beforehand (a material's
// count alone too, with a density not yet applied) is what grows.
class TBladeCounter
{
  public:
    // Seeded differently from the Generator, which gets the same seed, so counting draws and shape
    // draws come from separate streams.
    explicit TBladeCounter(uint32_t seed) : rng_(seed ^ 0x6A09E667u) {}
    int64_t Next(const TScene& scene, const TTriangle& t, TModelUnit unit, double density)
    {
        // The draw comes first, before any early return, so every side takes exactly one draw,
        // even one with zero area or density.
        const float r = rng_.NextFloat();
        const double a = double(ConvertArea(t.Area(scene), muInch, unit)) * density;
        if (!(std::isfinite(a) && a > 0)) return 0;
        const double whole = std::floor(a);
        // A value of 2.3 gives 2 blades, and 3 when r < 0.3; 9e18 stays below the int64 maximum of
        // about 9.22e18.
        int64_t n = whole < 9.0e18 ? int64_t(whole) : std::numeric_limits<int64_t>::max();
        if (r < a - whole) ++n;
        return n;
    }

  private:
    TThreadRandom rng_;
};

// Calls f(triangle, material) for every grass side of the model's
// triangles, in the order the blades grow; the sides of the materials being
// made grass too.
template <class F>
void ForEachGrassSide(const TScene& scene, std::initializer_list<const TMaterial*> becoming, F&& f)
{
    // Only the model's triangles: any grass already appended after them grows nothing.
    const int32_t count = std::min(scene.ModelTriangleCount, scene.Triangles.Count());
    for (int32_t i = 0; i < count; ++i) {
        const TTriangle& t = scene.Triangles[i];
        for (const TMaterial* m : {t.FrontMaterial, t.BackMaterial})
            if (m && (HasGrass(*m) || std::find(becoming.begin(), becoming.end(), m) != becoming.end()))
                f(t, *m);
    }
}

// The blades each grass material will grow.
std::unordered_map<const TMaterial*, int64_t> BladesByMaterial(const TScene& scene, TModelUnit unit,
                                                               uint32_t seed)
{
    std::unordered_map<const TMaterial*, int64_t> blades;
    TBladeCounter counter(seed);
    ForEachGrassSide(scene, {}, [&](const TTriangle& t, const TMaterial& m) {
        int64_t& b = blades[&m];
        // Saturated so that a huge density gives the int64 maximum rather than a negative count.
        b = AddSaturated(b, counter.Next(scene, t, unit, double(m.GrassSettings->BladesPerSqFt)));
    });
    return blades;
}

} // namespace

void EstimateGrass(const TScene& scene, TModelUnit unit, uint32_t seed, int64_t& blades, int64_t& polygons)
{
    blades = 0;
    polygons = 0;
    for (const auto& [m, b] : BladesByMaterial(scene, unit, seed)) {
        blades = AddSaturated(blades, b);
        // Polygons are summed per material because each can have its own number of sections.
        polygons = AddSaturated(polygons, BladePolygons(b, *m->GrassSettings));
    }
}

int64_t GrassBladesOf(const TScene& scene, TModelUnit unit, uint32_t seed, const TMaterial& material,
                      float density, const TMaterial* alsoGrass)
{
    int64_t blades = 0;
    TBladeCounter counter(seed);
    // Listing material and alsoGrass counts their sides even when they are not grass yet, keeping
    // the draw positions the later growth will see.
    ForEachGrassSide(scene, {&material, alsoGrass}, [&](const TTriangle& t, const TMaterial& m) {
        if (&m != &material) {
            // Density 0 returns 0 blades but still consumes the draw.
            counter.Next(scene, t, unit, 0); // its draw
            return;
        }
        blades = AddSaturated(blades, counter.Next(scene, t, unit, double(density)));
    });
    return blades;
}

TGrassPlan PlanGrass(const TScene& scene, TModelUnit unit, uint32_t seed)
{
    // Grass that would need more memory than the machine can give (a
    // density typed in the wrong unit reaches billions of blades) is refused
    // by name and grows nothing; the other materials' grass grows within
    // what is left.
    TGrassPlan plan;
    plan.Unit = unit;
    plan.Seed = seed;
    const int64_t free = AvailableMemoryBytes();
    // Materials claim room in scene.Materials order, so when memory is short the earlier ones grow
    // and the later ones are refused.
    double room = free > 0 ? double(free) : std::numeric_limits<double>::infinity(); // 0: not known
    std::string refusals;
    const auto counted = BladesByMaterial(scene, unit, seed);
    for (const auto& item : scene.Materials) {
        if (!HasGrass(*item)) continue;
        const auto found = counted.find(item.get());
        const int64_t b = found == counted.end() ? 0 : found->second;
        const int64_t p = BladePolygons(b, *item->GrassSettings);
        const double bytes = double(p) * double(GrassBytesPerPolygon);
        if (bytes > room) {
            plan.Refused.push_back(item.get());
            refusals += "\r\n\"" + item->Name + "\": " + FormatNumberN(double(b), 0) + " blades, about " +
                        FormatByteSize(int64_t(std::min(bytes, 9e18))) + ".";
            continue;
        }
        room -= bytes;
        plan.Blades = AddSaturated(plan.Blades, b);
        plan.Polygons = AddSaturated(plan.Polygons, p);
    }
    if (!refusals.empty())
        plan.RefusedMessage = "No grass was grown for these materials: it would need more memory than the " +
                              FormatByteSize(free) +
                              " this machine can give. Lower their blade density or sections." + refusals;
    return plan;
}

std::string GrassQuestion(const TGrassPlan& plan)
{
    // An empty string means the plan is small enough to need no question.
    if (plan.Polygons < GrassQuestionPolygons) return std::string();
    return FormatNumberN(double(plan.Blades), 0) + " blades (" + FormatNumberN(double(plan.Polygons), 0) +
           " poly) will be generated. \r\nAbout " + FormatByteSize(plan.Polygons * GrassBytesPerPolygon) +
           " needed. Continue?";
}

TReadNotes GrowGrass(const TRenderSettings& settings, TScene& scene, TPassControl& control,
                     const TGrassPlan& plan, const std::function<void()>& countsChanged)
{
    TReadNotes notes;
    // the ground's shading normals are read below: relief needs its frames
    EnsureTangentFrames(scene);
    Generator gen(settings, scene, control, plan.Seed, countsChanged, notes);
    for (const TMaterial* m : plan.Refused)
        gen.Refuse(m);
    const TModelUnit unit = plan.Unit;
    // Set for every grass material; GrowOnTriangle clears it once that material has grown, so
    // refused ones stay set.
    for (const auto& item : scene.Materials)
        if (HasGrass(*item)) item->GrassSettings->Regenerate = true;

    RemoveGeneratedGrass(scene);
    if (countsChanged) countsChanged();
    // Cleared before the triangle list changes below.
    scene.ViewportIndexLists.clear();
    RaySceneOwner().FreeRayScene();
    MemoryIsLow(control);

    if (plan.Blades <= 0) {
        ComputeTangents(scene);
        return notes;
    }

    bool outOfMemory = false;
    try {
        // Three corners per polygon is more than any blade needs (2S + 1 corners for 2S - 1
        // triangles), capped at MaxEntries.
        const int64_t want = std::min<int64_t>(
            AddSaturated(int64_t(scene.ModelVertexCount), std::min(plan.Polygons, MaxEntries) * 3),
            MaxEntries);
        scene.Vertices.reserve(std::size_t(want));
        if (!scene.NoNormals) scene.Normals.reserve(std::size_t(want));
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }

    if (!outOfMemory) {
        try {
            // the counts are drawn as the plan drew them
            TBladeCounter counter(plan.Seed);
            const int32_t count = std::min(scene.ModelTriangleCount, scene.Triangles.Count());
            for (int32_t i = 0; i < count && !control.StopRequested; ++i) {
                TTriangle& t = scene.Triangles[i];
                for (const bool back : {false, true}) {
                    TMaterial* m = back ? t.BackMaterial : t.FrontMaterial;
                    if (!m || !HasGrass(*m)) continue;
                    // The draw is taken even for refused materials and before a stop check,
                    // matching the plan's order of draws.
                    const int64_t n = counter.Next(scene, t, unit, double(m->GrassSettings->BladesPerSqFt));
                    if (!control.StopRequested) gen.GrowOnTriangle(t, m, back, n, unit);
                }
                gen.Progress();
            }
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
    }
    if (outOfMemory) {
        notes.Message(LowMemoryText);
        control.StopRequested = true;
    }

    if (control.StopRequested) {
        // A stop from any source (user, low memory or the cap) discards all grass and clears both
        // flags, so the next run starts clean.
        RemoveGeneratedGrass(scene);
        control.StopRequested = false;
        control.AbortRequested = false;
    } else {
        // Trims the GrowVertices slack past the last corner used.
        scene.Vertices.resize(std::size_t(gen.NextVertex()));
        if (!scene.NoNormals) scene.Normals.resize(std::size_t(gen.NextVertex()));
    }
    ComputeTangents(scene);
    return notes;
}

} // namespace cx
