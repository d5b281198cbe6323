#pragma once
// A fixed-seed render against its reference (tests/render/FixedSeedFilm.h),
// stage by stage, each from the reference's own input to it:
//  - the scene's build: its sums within rounding;
//  - the light sub-paths of each pass: every vertex where the reference has
//    it (the same kind and triangle, its power, position and directions
//    within rounding);
//  - each pass: every pixel's sample, drawn from the reference's generator
//    as that pixel starts, within rounding of the reference's sum;
//  - the development of the reference's last film: every byte.
// The ray kernel computes a hit with approximate reciprocals whose last bits
// differ between processor makers, instruction sets and emulators: a hit's
// distance differs in its last bits, and now and then a path takes another
// turn (it then draws another count of random numbers, or a shadow ray near
// an edge decides otherwise). Such a pixel is "off"; a few per pass may be,
// never many: a change of the engine's arithmetic moves every pixel it
// reaches beyond rounding, and a change of its sampling changes the draws of
// every pixel.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "FixedSeedFilm.h"

namespace cx::testing {

struct TFixedSeedBounds
{
    double sceneRelative = 1e-6;
    double vertexRelative = 1e-4; // power, light area, directions and normals
    double sceneSize = 1;         // inches: positions are compared within vertexRelative of it
    double pixelRelative = 1e-4;  // of the larger of the two sums' lane
    double pixelFloor = 1e-5;     // of the reference film's mean lane, for lanes near 0
    int32_t offVertices = 1;      // per pass
    // Per pass: pixels whose paths drew another count of random numbers, and
    // pixels that drew the same but differ (a shadow ray near an edge that
    // decided otherwise).
    int32_t turnedPixels = 3;
    int32_t differingPixels = 3;
    // The off pixels' differences, lane by lane, must be as often and as
    // much above as below the reference: their sum within this many of its
    // own spread (the square root of their squares' sum).
    double offBias = 5;
    double developedOffByOne = 0.005; // share of the bytes; none further off
};

struct TFixedSeedStage
{
    std::string name;
    bool diverged = false;
    std::string detail;
};

struct TFixedSeedVerdict
{
    std::vector<TFixedSeedStage> stages;

    const TFixedSeedStage* FirstDiverged() const
    {
        for (const TFixedSeedStage& s : stages)
            if (s.diverged) return &s;
        return nullptr;
    }
    // One line per stage, the first that diverged named first.
    std::string Report() const
    {
        std::string out;
        if (const TFixedSeedStage* first = FirstDiverged())
            out += "first diverging stage: " + first->name + "\n";
        for (const TFixedSeedStage& s : stages)
            out += (s.diverged ? "  DIVERGED " : "  same     ") + s.name + (s.detail.empty() ? "" : ": ") +
                   s.detail + "\n";
        return out;
    }
};

namespace fixed_seed_compare {

inline std::string Format(const char* fmt, double a, double b = 0, double c = 0, double d = 0)
{
    char text[256];
    std::snprintf(text, sizeof text, fmt, a, b, c, d);
    return text;
}

// Within `relative` of the larger magnitude, or of `floor` when both are smaller.
inline bool Near(double a, double b, double relative, double floor)
{
    if (a == b) return true;
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    return std::fabs(a - b) <= relative * std::max({std::fabs(a), std::fabs(b), floor});
}

inline bool NearVec(const TVec3& a, const TVec3& b, double relative, double floor)
{
    for (int lane = 0; lane < 4; ++lane)
        if (!Near(a[lane], b[lane], relative, floor)) return false;
    return true;
}

// What tells one vertex from its reference, or "" when nothing does.
inline std::string VertexDifference(const TFixedSeedVertex& a, const TFixedSeedVertex& b,
                                    const TFixedSeedBounds& k)
{
    if (a.kind != b.kind) return "another kind of light";
    if (a.triangle != b.triangle || a.instance != b.instance) return "another triangle";
    if (a.backFace != b.backFace) return "the other side";
    if (!NearVec(a.power, b.power, k.vertexRelative, 1e-12) ||
        !Near(a.lightArea, b.lightArea, k.vertexRelative, 0))
        return "another power";
    // A path from a light far away (the sun's, the sky's) starts where a
    // float holds its coordinates to a few hundredths of an inch; where it
    // meets a surface is known no better than that.
    for (int lane = 0; lane < 3; ++lane) {
        const double d = std::fabs(double(a.position[lane]) - double(b.position[lane]));
        const double bound = k.vertexRelative * std::max({double(std::fabs(a.position[lane])),
                                                          double(std::fabs(b.position[lane])), k.sceneSize});
        if (!(d <= bound))
            return Format("another place (%.3g inch from the reference's, beyond %.3g)", d, bound);
        if (!Near(a.startPoint[lane], b.startPoint[lane], k.vertexRelative, k.sceneSize))
            return "another start";
    }
    for (const auto& [x, y] :
         {std::pair{&a.direction, &b.direction}, std::pair{&a.startDirection, &b.startDirection},
          std::pair{&a.shadeNormal, &b.shadeNormal}, std::pair{&a.geomNormal, &b.geomNormal}})
        for (int lane = 0; lane < 3; ++lane)
            if (!(std::fabs((*x)[lane] - (*y)[lane]) <= k.vertexRelative)) return "another direction";
    return "";
}

// Vertices of paths that took another turn (another triangle, place or
// direction) count as off; a vertex where the reference has it with another
// power or area changes the arithmetic, which no machine may.
inline void CompareVertices(const char* what, const std::vector<TFixedSeedVertex>& got,
                            const std::vector<TFixedSeedVertex>& ref, const TFixedSeedBounds& k, int32_t& off,
                            int32_t& changed, std::string& first)
{
    if (got.size() != ref.size()) {
        off += int32_t(std::max(got.size(), ref.size()));
        if (first.empty())
            first = std::string(what) + ": " + std::to_string(got.size()) +
                    " vertices where the reference has " + std::to_string(ref.size());
        return;
    }
    for (size_t i = 0; i < got.size(); ++i) {
        const std::string why = VertexDifference(got[i], ref[i], k);
        if (why.empty()) continue;
        why == "another power" ? ++changed : ++off;
        if (first.empty()) first = std::string(what) + " vertex " + std::to_string(i) + ": " + why;
    }
}

} // namespace fixed_seed_compare

// `width` is the film's, for naming pixels by column and row.
inline TFixedSeedVerdict CompareFixedSeed(const TFixedSeedRecord& got, const TFixedSeedRecord& ref,
                                          int32_t width, const TFixedSeedBounds& k = {})
{
    using namespace fixed_seed_compare;
    TFixedSeedVerdict v;

    TFixedSeedStage scene{"the scene's build", false, ""};
    if (got.scene.size() != ref.scene.size()) {
        scene.diverged = true;
        scene.detail = "another set of sums";
    }
    for (size_t i = 0; i < got.scene.size() && !scene.diverged; ++i) {
        const auto& [name, value] = got.scene[i];
        const auto& [refName, refValue] = ref.scene[i];
        if (name == refName && Near(value, refValue, k.sceneRelative, 1e-3)) continue;
        scene.diverged = true;
        scene.detail = name + Format(" is %.9g where the reference has %.9g", value, refValue);
    }
    v.stages.push_back(scene);

    const size_t passes = std::max(got.passes.size(), ref.passes.size());
    for (size_t pi = 0; pi < passes; ++pi) {
        const std::string pass = "pass " + std::to_string(pi + 1);
        if (pi >= got.passes.size() || pi >= ref.passes.size()) {
            v.stages.push_back({pass, true, "missing"});
            continue;
        }
        const TFixedSeedPass& g = got.passes[pi];
        const TFixedSeedPass& r = ref.passes[pi];

        TFixedSeedStage light{"the light sub-paths of " + pass, false, ""};
        int32_t offVertices = 0, changedVertices = 0;
        std::string firstVertex;
        CompareVertices("direct", g.direct, r.direct, k, offVertices, changedVertices, firstVertex);
        CompareVertices("indirect", g.indirect, r.indirect, k, offVertices, changedVertices, firstVertex);
        light.diverged = offVertices > k.offVertices || changedVertices > 0;
        if (offVertices + changedVertices > 0)
            light.detail = std::to_string(offVertices + changedVertices) + " of " +
                           std::to_string(r.direct.size() + r.indirect.size()) + " vertices off (" +
                           firstVertex + "); paths that took another turn: at most " +
                           std::to_string(k.offVertices) + " may; none may carry another power";
        v.stages.push_back(light);

        TFixedSeedStage film{pass, false, ""};
        if (g.sums.size() != r.sums.size() || g.counts.size() != r.counts.size() ||
            g.draws.size() != r.draws.size() || r.counts.size() != r.sums.size() ||
            r.draws.size() != r.sums.size()) {
            film.diverged = true;
            film.detail = "a film of another size";
            v.stages.push_back(film);
            continue;
        }
        double mean = 0;
        for (const TVec4& s : r.sums)
            mean += (std::fabs(s.x) + std::fabs(s.y) + std::fabs(s.z) + std::fabs(s.w)) / 4;
        mean /= double(std::max<size_t>(r.sums.size(), 1));
        const double floor = k.pixelFloor * mean;
        int32_t turned = 0, differ = 0, miscounted = 0;
        double bias[4] = {}, spread[4] = {};
        std::string firstPixel;
        for (size_t p = 0; p < r.sums.size(); ++p) {
            const bool drewAlike = g.draws[p] == r.draws[p];
            bool alike = g.counts[p] == r.counts[p];
            int lane = 0;
            for (; alike && lane < 4; ++lane)
                alike = Near(g.sums[p][lane], r.sums[p][lane], k.pixelRelative, floor / k.pixelRelative);
            if (alike && drewAlike) continue;
            // a sample more or fewer is never a machine's rounding
            if (g.counts[p] != r.counts[p]) ++miscounted;
            drewAlike ? ++differ : ++turned;
            for (int l = 0; l < 4; ++l) {
                const double d = double(g.sums[p][l]) - double(r.sums[p][l]);
                bias[l] += d;
                spread[l] += d * d;
            }
            if (!firstPixel.empty()) continue;
            const int32_t x = width > 0 ? int32_t(p) % width : int32_t(p),
                          y = width > 0 ? int32_t(p) / width : 0;
            firstPixel = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            if (!drewAlike)
                firstPixel += " drew " + std::to_string(g.draws[p]) +
                              " random numbers where the reference drew " + std::to_string(r.draws[p]);
            else if (g.counts[p] != r.counts[p])
                firstPixel += " counts " + std::to_string(g.counts[p]) +
                              " samples where the reference counts " + std::to_string(r.counts[p]);
            else {
                static const char* const lanes[] = {"x", "y", "z", "w"};
                --lane;
                firstPixel += std::string(" ") + lanes[lane] +
                              Format(" is %.9g where the reference has %.9g, with the same random numbers",
                                     g.sums[p][lane], r.sums[p][lane]);
            }
        }
        // the off pixels' differences one way rather than both
        double worstBias = 0;
        for (int l = 0; l < 4; ++l)
            if (spread[l] > 0 && std::isfinite(spread[l]))
                worstBias = std::max(worstBias, std::fabs(bias[l]) / std::sqrt(spread[l]));
            else if (!std::isfinite(spread[l]) || !std::isfinite(bias[l]))
                worstBias = std::numeric_limits<double>::infinity();
        const int32_t off = turned + differ;
        film.diverged = miscounted > 0 || turned > k.turnedPixels || differ > k.differingPixels ||
                        !(worstBias <= k.offBias);
        if (off > 0)
            film.detail = std::to_string(off) + " of " + std::to_string(r.sums.size()) + " pixels off (" +
                          std::to_string(turned) + " drew other random numbers, at most " +
                          std::to_string(k.turnedPixels) + " may; " + std::to_string(differ) +
                          " differ with the same, at most " + std::to_string(k.differingPixels) +
                          " may; their sum lies " + Format("%.2g", worstBias) +
                          " of its spread from the reference's, at most " + Format("%.2g", k.offBias) +
                          " may; first " + firstPixel + ")";
        v.stages.push_back(film);
    }

    TFixedSeedStage develop{"the development", false, ""};
    if (got.developed.size() != ref.developed.size()) {
        develop.diverged = true;
        develop.detail = "a picture of another size";
    } else {
        int32_t byOne = 0, further = 0;
        std::string firstByte;
        for (size_t p = 0; p < ref.developed.size(); ++p)
            for (int b = 0; b < 4; ++b) {
                const int a = int((got.developed[p] >> (8 * b)) & 0xFF),
                          c = int((ref.developed[p] >> (8 * b)) & 0xFF);
                const int d = std::abs(a - c);
                if (d == 0) continue;
                d == 1 ? ++byOne : ++further;
                if (firstByte.empty()) {
                    const int32_t x = width > 0 ? int32_t(p) % width : int32_t(p),
                                  y = width > 0 ? int32_t(p) / width : 0;
                    firstByte = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") byte " +
                                std::to_string(b) + " is " + std::to_string(a) + " where the reference has " +
                                std::to_string(c);
                }
            }
        const double bytes = 4.0 * double(ref.developed.size());
        develop.diverged = further > 0 || byOne > k.developedOffByOne * bytes;
        if (byOne + further > 0)
            develop.detail = std::to_string(further) + " bytes off by more than 1, " + std::to_string(byOne) +
                             " by 1 (first " + firstByte + ")";
    }
    v.stages.push_back(develop);
    return v;
}

} // namespace cx::testing
