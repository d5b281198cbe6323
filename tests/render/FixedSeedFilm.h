#pragma once
// What a fixed-seed render of one sample case went through, stage by stage,
// as the fixed-seed test keeps it (tests/data/fixed-seed/CASE.film) and
// compares a render with it:
//  - the scene as the load and the pass's preparation left it (a few sums
//    over its geometry, materials, lights and the derived sun and sky);
//  - per pass, the draw thread's generator as the pass starts, the light
//    sub-paths the pass shot, and the film (sums and counts) after it;
//  - the picture developed from the last film.
// Each stage can then be checked from the reference's own input to it, so
// that a difference in one stage does not spill into the next.
//
// The file: "CXFS" and a format number, then a zlib stream of the fields
// in the order below, little-endian.

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "maths/ThreadRandom.h"
#include "maths/XKTVectors.h"
#include "render/LightPaths.h"
#include "scene/Triangle.h"

namespace cx::testing {

// A light vertex with its triangle by number (-1: none).
struct TFixedSeedVertex
{
    int32_t kind = 0;
    int32_t backFace = 0;
    int32_t triangle = -1;
    int32_t instance = 0;
    float lightArea = 0;
    TVec3 power, position, shadeNormal, geomNormal, direction, startDirection, startPoint;
};

// A generator's whole state.
struct TFixedSeedGenerator
{
    std::array<uint32_t, TThreadRandom::StateSize> mt{};
    int32_t stateIndex = 0;
    uint32_t seedValue = 0;
    uint32_t lastSeed = 0;

    static TFixedSeedGenerator Of(const TThreadRandom& r)
    {
        TFixedSeedGenerator g;
        g.mt = r.MT;
        g.stateIndex = r.StateIndex;
        g.seedValue = r.SeedValue;
        g.lastSeed = r.LastSeed;
        return g;
    }
    void Into(TThreadRandom& r) const
    {
        r.MT = mt;
        r.StateIndex = stateIndex;
        r.SeedValue = seedValue;
        r.LastSeed = lastSeed;
    }
};

struct TFixedSeedPass
{
    TFixedSeedGenerator generator; // the draw thread's, as the pass starts
    std::vector<TFixedSeedVertex> direct, indirect;
    std::vector<TVec4> sums; // the film after the pass
    std::vector<int32_t> counts;
    std::vector<uint32_t> draws; // per pixel: the random numbers its sample drew
};

struct TFixedSeedRecord
{
    std::vector<std::pair<std::string, double>> scene;
    std::vector<TFixedSeedPass> passes;
    std::vector<uint32_t> developed; // the picture developed from the last film, A8R8G8B8
};

// The vertices of a set, with their triangles by number.
inline std::vector<TFixedSeedVertex> FixedSeedVertices(const std::vector<TStaticPhoton32>& v, int32_t count)
{
    std::vector<TFixedSeedVertex> out;
    for (int32_t i = 0; i < count && size_t(i) < v.size(); ++i) {
        const TStaticPhoton32& p = v[size_t(i)];
        TFixedSeedVertex r;
        r.kind = p.Kind;
        r.backFace = p.BackFace ? 1 : 0;
        r.triangle = p.HitTriangle ? p.HitTriangle->Index : -1;
        r.instance = p.HitInstance;
        r.lightArea = p.LightArea;
        r.power = p.Power;
        r.position = p.Position;
        r.shadeNormal = p.ShadeNormal;
        r.geomNormal = p.GeomNormal;
        r.direction = p.Direction;
        r.startDirection = p.StartDirection;
        r.startPoint = p.StartPoint;
        out.push_back(r);
    }
    return out;
}

// The vertices back as a set of the scene whose triangles they name.
inline void FixedSeedVerticesInto(const std::vector<TFixedSeedVertex>& in, std::vector<TStaticPhoton32>& v,
                                  int32_t& count, TTriangleList& triangles)
{
    v.assign(in.size(), TStaticPhoton32{});
    for (size_t i = 0; i < in.size(); ++i) {
        const TFixedSeedVertex& r = in[i];
        TStaticPhoton32& p = v[i];
        p.Kind = r.kind;
        p.BackFace = r.backFace != 0;
        p.HitTriangle = r.triangle >= 0 && r.triangle < triangles.Count() ? &triangles[r.triangle] : nullptr;
        p.HitInstance = r.instance;
        p.LightArea = r.lightArea;
        p.Power = r.power;
        p.Position = r.position;
        p.ShadeNormal = r.shadeNormal;
        p.GeomNormal = r.geomNormal;
        p.Direction = r.direction;
        p.StartDirection = r.startDirection;
        p.StartPoint = r.startPoint;
    }
    count = int32_t(in.size());
}

namespace fixed_seed_io {

constexpr uint32_t kFormat = 2;

class TWriter
{
  public:
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(char((v >> (8 * i)) & 0xFF));
    }
    void I32(int32_t v) { U32(uint32_t(v)); }
    void F32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void F64(double d)
    {
        uint64_t v;
        std::memcpy(&v, &d, 8);
        U32(uint32_t(v));
        U32(uint32_t(v >> 32));
    }
    template <class V> void Vec(const V& v)
    {
        F32(v.x);
        F32(v.y);
        F32(v.z);
        F32(v.w);
    }
    void Text(const std::string& s)
    {
        U32(uint32_t(s.size()));
        bytes += s;
    }
    std::string bytes;
};

class TReader
{
  public:
    explicit TReader(std::string b) : bytes(std::move(b)) {}
    uint32_t U32()
    {
        if (at + 4 > bytes.size()) throw std::runtime_error("the reference ends early");
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(uint8_t(bytes[at++])) << (8 * i);
        return v;
    }
    int32_t I32() { return int32_t(U32()); }
    float F32()
    {
        const uint32_t v = U32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    double F64()
    {
        const uint64_t lo = U32();
        const uint64_t v = lo | (uint64_t(U32()) << 32);
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
    template <class V = TVec3> V Vec()
    {
        V v;
        v.x = F32();
        v.y = F32();
        v.z = F32();
        v.w = F32();
        return v;
    }
    std::string Text()
    {
        const uint32_t n = U32();
        if (at + n > bytes.size()) throw std::runtime_error("the reference ends early");
        std::string s = bytes.substr(at, n);
        at += n;
        return s;
    }
    // A count of entries that each take at least `size` bytes.
    size_t Count(size_t size)
    {
        const uint32_t n = U32();
        if (size_t(n) * size > bytes.size() - at) throw std::runtime_error("the reference ends early");
        return n;
    }
    bool AtEnd() const { return at == bytes.size(); }

  private:
    std::string bytes;
    size_t at = 0;
};

inline void WriteVertices(TWriter& w, const std::vector<TFixedSeedVertex>& v)
{
    w.U32(uint32_t(v.size()));
    for (const TFixedSeedVertex& r : v) {
        w.I32(r.kind);
        w.I32(r.backFace);
        w.I32(r.triangle);
        w.I32(r.instance);
        w.F32(r.lightArea);
        for (const TVec3* p : {&r.power, &r.position, &r.shadeNormal, &r.geomNormal, &r.direction,
                               &r.startDirection, &r.startPoint})
            w.Vec(*p);
    }
}

inline std::vector<TFixedSeedVertex> ReadVertices(TReader& r)
{
    std::vector<TFixedSeedVertex> v(r.Count(20 + 7 * 16));
    for (TFixedSeedVertex& x : v) {
        x.kind = r.I32();
        x.backFace = r.I32();
        x.triangle = r.I32();
        x.instance = r.I32();
        x.lightArea = r.F32();
        for (TVec3* p : {&x.power, &x.position, &x.shadeNormal, &x.geomNormal, &x.direction,
                         &x.startDirection, &x.startPoint})
            *p = r.Vec();
    }
    return v;
}

} // namespace fixed_seed_io

inline void SaveFixedSeedRecord(const TFixedSeedRecord& rec, const std::string& path)
{
    using namespace fixed_seed_io;
    TWriter w;
    w.U32(uint32_t(rec.scene.size()));
    for (const auto& [name, value] : rec.scene) {
        w.Text(name);
        w.F64(value);
    }
    w.U32(uint32_t(rec.passes.size()));
    for (const TFixedSeedPass& p : rec.passes) {
        for (uint32_t m : p.generator.mt)
            w.U32(m);
        w.I32(p.generator.stateIndex);
        w.U32(p.generator.seedValue);
        w.U32(p.generator.lastSeed);
        WriteVertices(w, p.direct);
        WriteVertices(w, p.indirect);
        w.U32(uint32_t(p.sums.size()));
        for (const TVec4& s : p.sums)
            w.Vec(s);
        w.U32(uint32_t(p.counts.size()));
        for (int32_t c : p.counts)
            w.I32(c);
        w.U32(uint32_t(p.draws.size()));
        for (uint32_t d : p.draws)
            w.U32(d);
    }
    w.U32(uint32_t(rec.developed.size()));
    for (uint32_t px : rec.developed)
        w.U32(px);

    uLongf packedSize = compressBound(uLong(w.bytes.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(w.bytes.data()), uLong(w.bytes.size()), 9) != Z_OK)
        throw std::runtime_error("cannot compress the reference");
    packed.resize(packedSize);
    TWriter head;
    head.bytes = "CXFS";
    head.U32(kFormat);
    head.U32(uint32_t(w.bytes.size()));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << head.bytes << packed;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

inline TFixedSeedRecord LoadFixedSeedRecord(const std::string& path)
{
    using namespace fixed_seed_io;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("no reference " + path);
    const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (file.size() < 12 || file.compare(0, 4, "CXFS") != 0)
        throw std::runtime_error(path + " is no reference");
    TReader head(file.substr(4, 8));
    if (head.U32() != kFormat) throw std::runtime_error(path + " is of another format");
    const uint32_t size = head.U32();
    std::string bytes(size, '\0');
    uLongf got = size;
    if (uncompress(reinterpret_cast<Bytef*>(bytes.data()), &got,
                   reinterpret_cast<const Bytef*>(file.data() + 12), uLong(file.size() - 12)) != Z_OK ||
        got != size)
        throw std::runtime_error(path + " does not unpack");
    TReader r(std::move(bytes));
    TFixedSeedRecord rec;
    rec.scene.resize(r.Count(12));
    for (auto& [name, value] : rec.scene) {
        name = r.Text();
        value = r.F64();
    }
    rec.passes.resize(r.Count(4 * TThreadRandom::StateSize));
    for (TFixedSeedPass& p : rec.passes) {
        for (uint32_t& m : p.generator.mt)
            m = r.U32();
        p.generator.stateIndex = r.I32();
        p.generator.seedValue = r.U32();
        p.generator.lastSeed = r.U32();
        p.direct = ReadVertices(r);
        p.indirect = ReadVertices(r);
        p.sums.resize(r.Count(16));
        for (TVec4& s : p.sums)
            s = r.Vec<TVec4>();
        p.counts.resize(r.Count(4));
        for (int32_t& c : p.counts)
            c = r.I32();
        p.draws.resize(r.Count(4));
        for (uint32_t& d : p.draws)
            d = r.U32();
    }
    rec.developed.resize(r.Count(4));
    for (uint32_t& px : rec.developed)
        px = r.U32();
    if (!r.AtEnd()) throw std::runtime_error(path + " holds more than a reference");
    return rec;
}

} // namespace cx::testing
