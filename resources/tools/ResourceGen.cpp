// Build-time tool: draws the program's own stored pictures, reads the stored
// texts, packs every item in the held-bytes form of the stored-item component
// and writes them as a C++ source file that the program links.
//
// usage: cx_resgen RESOURCE_DIR OUTPUT.cpp
//
// Everything here is generated from code or read from resources/: the texts,
// and the sun and sky frame's two maps (resources/tools/make_world_maps.py).
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------- PNG writer

void PutBE32(Bytes& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void PngChunk(Bytes& out, const char* type, const Bytes& data)
{
    PutBE32(out, uint32_t(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, out.data() + start, uInt(out.size() - start));
    PutBE32(out, uint32_t(crc));
}

Bytes Deflate(const Bytes& in, int level)
{
    uLongf cap = compressBound(uLong(in.size()));
    Bytes out(cap);
    if (compress2(out.data(), &cap, in.data(), uLong(in.size()), level) != Z_OK)
        throw std::runtime_error("zlib compression failed");
    out.resize(cap);
    return out;
}

// channels: 3 (RGB) or 4 (RGBA); pixels row by row from the top.
Bytes EncodePng(int w, int h, int channels, const Bytes& pixels)
{
    Bytes raw;
    raw.reserve(size_t(h) * (size_t(w) * channels + 1));
    for (int y = 0; y < h; ++y) {
        raw.push_back(0); // filter: none
        const uint8_t* row = pixels.data() + size_t(y) * w * channels;
        raw.insert(raw.end(), row, row + size_t(w) * channels);
    }
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    PutBE32(ihdr, uint32_t(w));
    PutBE32(ihdr, uint32_t(h));
    ihdr.push_back(8);
    ihdr.push_back(channels == 4 ? 6 : 2);
    ihdr.push_back(0);
    ihdr.push_back(0);
    ihdr.push_back(0);
    PngChunk(png, "IHDR", ihdr);
    PngChunk(png, "IDAT", Deflate(raw, 9));
    PngChunk(png, "IEND", {});
    return png;
}

std::string Base64(const Bytes& in)
{
    static const char* tab = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        out += tab[v >> 18];
        out += tab[(v >> 12) & 63];
        out += tab[(v >> 6) & 63];
        out += tab[v & 63];
    }
    if (i + 1 == in.size()) {
        uint32_t v = uint32_t(in[i]) << 16;
        out += tab[v >> 18];
        out += tab[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
        out += tab[v >> 18];
        out += tab[(v >> 12) & 63];
        out += tab[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// ---------------------------------------------------------------- pictures

struct Rgba
{
    double r = 0, g = 0, b = 0, a = 0;
};

// An RGBA canvas drawn by a coverage function sampled 4x4 per pixel.
template <class Shader> Bytes DrawRgba(int w, int h, Shader shade)
{
    Bytes px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgba acc;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    double u = (x + (sx + 0.5) / 4.0) / w;
                    double v = (y + (sy + 0.5) / 4.0) / h;
                    Rgba c = shade(u, v);
                    // premultiplied accumulation keeps edges clean
                    acc.r += c.r * c.a;
                    acc.g += c.g * c.a;
                    acc.b += c.b * c.a;
                    acc.a += c.a;
                }
            uint8_t* p = px.data() + (size_t(y) * w + x) * 4;
            double a = acc.a / 16.0;
            auto ch = [&](double premul) {
                double v = acc.a > 0 ? premul / acc.a : 0;
                return uint8_t(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5);
            };
            p[0] = ch(acc.r);
            p[1] = ch(acc.g);
            p[2] = ch(acc.b);
            p[3] = uint8_t(std::clamp(a, 0.0, 1.0) * 255.0 + 0.5);
        }
    return px;
}

Rgba Over(Rgba top, Rgba below)
{
    double a = top.a + below.a * (1 - top.a);
    if (a <= 0) return {};
    auto mix = [&](double t, double b) { return (t * top.a + b * below.a * (1 - top.a)) / a; };
    return {mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b), a};
}

// Material-type icon: a shaded sphere in a soft studio light.
Bytes IconStandard()
{
    return DrawRgba(128, 128, [](double u, double v) -> Rgba {
        double x = (u - 0.5) / 0.42, y = (v - 0.52) / 0.42;
        double r2 = x * x + y * y;
        Rgba shadow{0, 0, 0, 0};
        double sx = (u - 0.52) / 0.40, sy = (v - 0.93) / 0.06;
        if (sx * sx + sy * sy < 1) shadow = {0.1, 0.1, 0.12, 0.35 * (1 - (sx * sx + sy * sy))};
        if (r2 >= 1) return shadow;
        double z = std::sqrt(1 - r2);
        // light from the upper left, a rim from behind
        double lx = -0.5, ly = -0.6, lz = 0.62;
        double ln = std::sqrt(lx * lx + ly * ly + lz * lz);
        double nd = std::max(0.0, (x * lx + y * ly + z * lz) / ln);
        double hx = lx / ln, hy = ly / ln, hz = lz / ln + 1;
        double hn = std::sqrt(hx * hx + hy * hy + hz * hz);
        double highlight = std::pow(std::max(0.0, (x * hx + y * hy + z * hz) / hn), 60);
        double rim = std::pow(1 - z, 3) * 0.35;
        Rgba base{0.30, 0.47, 0.78, 1};
        double amb = 0.18;
        return {base.r * (amb + 0.85 * nd) + highlight + rim * 0.6,
                base.g * (amb + 0.85 * nd) + highlight + rim * 0.7,
                base.b * (amb + 0.85 * nd) + highlight + rim, 1};
    });
}

// Material-type icon: a glowing emitter disc with its halo.
Bytes IconEmitter()
{
    return DrawRgba(128, 128, [](double u, double v) -> Rgba {
        double x = u - 0.5, y = v - 0.5;
        double d = std::sqrt(x * x + y * y);
        double ang = std::atan2(y, x);
        Rgba out{};
        // rays
        double ray = std::pow(std::max(0.0, std::cos(ang * 8)), 18);
        if (d > 0.2 && d < 0.47) out = {1.0, 0.78, 0.25, ray * (1 - (d - 0.2) / 0.27) * 0.9};
        // halo
        double halo = std::exp(-std::pow(d / 0.2, 2) * 2.0);
        out = Over({1.0, 0.85, 0.4, halo * 0.8}, out);
        // core
        if (d < 0.17) {
            double t = d / 0.17;
            out = Over({1.0, 1.0 - 0.15 * t, 0.85 - 0.45 * t, 1}, out);
        }
        return out;
    });
}

// Material-type icon: a tuft of grass blades.
Bytes IconGrass()
{
    struct Blade
    {
        double baseX, tipX, tipY, width, shade;
    };
    static const std::array<Blade, 9> blades = {{{0.20, 0.08, 0.20, 0.050, 0.75},
                                                 {0.30, 0.28, 0.10, 0.055, 0.95},
                                                 {0.38, 0.50, 0.14, 0.050, 0.85},
                                                 {0.45, 0.40, 0.04, 0.060, 1.00},
                                                 {0.52, 0.62, 0.08, 0.055, 0.80},
                                                 {0.58, 0.78, 0.22, 0.050, 0.90},
                                                 {0.66, 0.70, 0.12, 0.050, 0.70},
                                                 {0.72, 0.92, 0.30, 0.045, 0.85},
                                                 {0.35, 0.15, 0.35, 0.045, 0.65}}};
    return DrawRgba(128, 128, [](double u, double v) -> Rgba {
        Rgba out{};
        const double baseY = 0.94;
        for (const Blade& b : blades) {
            if (v < b.tipY || v > baseY) continue;
            double t = (baseY - v) / (baseY - b.tipY); // 0 at the base, 1 at the tip
            double cx = b.baseX + (b.tipX - b.baseX) * t * t;
            double half = b.width * 0.5 * (1 - t);
            if (std::abs(u - cx) < half) {
                double edge = (u - cx) / std::max(half, 1e-6);
                double s = b.shade * (0.75 + 0.25 * edge);
                out = Over({0.20 * s, (0.45 + 0.35 * t) * s, 0.12 * s, 1}, out);
            }
        }
        return out;
    });
}

// Colour-picker markers: a small filled triangle pointing up or down.
Bytes Arrow(bool up)
{
    return DrawRgba(11, 7, [up](double u, double v) -> Rgba {
        double t = up ? v : 1 - v; // 0 at the tip row
        if (std::abs(u - 0.5) <= t * 0.5) return {0.1, 0.1, 0.1, 1};
        return {};
    });
}

// Size-lock pictures: a padlock, closed or open.
Bytes Padlock(bool closed)
{
    return DrawRgba(16, 16, [closed](double u, double v) -> Rgba {
        // body
        if (u > 0.16 && u < 0.84 && v > 0.47 && v < 0.94) {
            bool hole = std::abs(u - 0.5) < 0.06 && v > 0.60 && v < 0.80;
            return hole ? Rgba{0.25, 0.2, 0.05, 1} : Rgba{0.85, 0.66, 0.15, 1};
        }
        // shackle: a half ring above the body, lifted and shifted when open
        double cx = closed ? 0.5 : 0.62, cy = closed ? 0.47 : 0.36;
        double x = (u - cx) / 0.27, y = (v - cy) / 0.32;
        double r = std::sqrt(x * x + y * y);
        bool ring = v < cy && r > 0.62 && r < 1.0;
        bool legs = v >= cy && v < (closed ? 0.5 : 0.42) && std::abs(std::abs(u - cx) - 0.22) < 0.055;
        if (ring || legs) return {0.45, 0.45, 0.5, 1};
        return {};
    });
}

// Seeded RGB noise for the generated texture coordinates.
Bytes NoiseRgb(int w, int h)
{
    std::mt19937 gen(0x43584E31u);
    Bytes px(size_t(w) * h * 3);
    for (auto& b : px)
        b = uint8_t(gen() >> 24);
    return px;
}

// Flat normal map (straight up in tangent space), the plain picture that a
// normal map modulates when a material has no texture of its own.
Bytes FlatNormal(int w, int h)
{
    Bytes px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = 128;
        px[i + 1] = 128;
        px[i + 2] = 255;
        px[i + 3] = 255;
    }
    return px;
}

// ---------------------------------------------------------------- default sky

struct Vec
{
    double x, y, z;
};

double Dot(Vec a, Vec b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// A clear-sky radiance model: the standard clear-sky luminance distribution
// (gradation and indicatrix) with a colour that shifts from a deep zenith
// blue to a pale horizon, a sun disc with limb darkening and its aureole,
// and a ground that returns part of the sky light.
Vec SkyRadiance(Vec dir, Vec sun)
{
    auto indicatrix = [](double gamma) {
        return 0.91 + 10.0 * std::exp(-3.0 * gamma) + 0.45 * std::cos(gamma) * std::cos(gamma);
    };
    double sunZenith = std::acos(std::clamp(sun.y, -1.0, 1.0));
    double norm = indicatrix(sunZenith) * (1.0 - std::exp(-0.32));
    if (dir.y < 0) {
        // ground: a warm grey lit by sun and sky, darker towards the nadir
        double light = 0.35 + 0.65 * std::max(0.0, sun.y);
        double fade = 0.75 + 0.25 * (1 + dir.y);
        return {0.32 * light * fade, 0.29 * light * fade, 0.25 * light * fade};
    }
    double zenith = std::acos(std::clamp(dir.y, 0.0, 1.0));
    double gamma = std::acos(std::clamp(Dot(dir, sun), -1.0, 1.0));
    double lum = indicatrix(gamma) * (1.0 - std::exp(-0.32 / std::max(std::cos(zenith), 0.01))) / norm;
    double h = std::pow(1.0 - dir.y, 3.0); // 0 at the zenith, 1 at the horizon
    Vec zenithCol{0.20, 0.38, 0.85}, horizonCol{0.78, 0.86, 1.0};
    Vec c{zenithCol.x + (horizonCol.x - zenithCol.x) * h, zenithCol.y + (horizonCol.y - zenithCol.y) * h,
          zenithCol.z + (horizonCol.z - zenithCol.z) * h};
    // warm aureole around the sun
    double aureole = std::exp(-gamma * 6.0) * 0.6;
    Vec out{c.x * lum + aureole * 1.0, c.y * lum + aureole * 0.85, c.z * lum + aureole * 0.6};
    // sun disc, 0.53 degrees across, limb-darkened
    const double radius = 0.53 * 0.5 * kPi / 180.0;
    if (gamma < radius) {
        double mu = std::sqrt(std::max(0.0, 1.0 - std::pow(gamma / radius, 2)));
        double limb = 1.0 - 0.6 * (1.0 - mu);
        out = {out.x + 2200.0 * limb, out.y + 2100.0 * limb, out.z + 1900.0 * limb};
    }
    double scale = 1.3;
    return {out.x * scale, out.y * scale, out.z * scale};
}

std::array<uint8_t, 4> ToRgbe(Vec c)
{
    double v = std::max({c.x, c.y, c.z});
    if (!(v >= 1e-32)) return {0, 0, 0, 0};
    int e = 0;
    double m = std::frexp(v, &e) * 256.0 / v;
    return {uint8_t(std::min(255.0, c.x * m)), uint8_t(std::min(255.0, c.y * m)),
            uint8_t(std::min(255.0, c.z * m)), uint8_t(std::clamp(e + 128, 0, 255))};
}

// Radiance picture with run-length encoded scan lines.
Bytes DefaultSkyHdr(int w, int h)
{
    const double sunElev = 38.0 * kPi / 180.0, sunAz = 150.0 * kPi / 180.0;
    Vec sun{std::cos(sunElev) * std::sin(sunAz), std::sin(sunElev), -std::cos(sunElev) * std::cos(sunAz)};
    std::string head =
        "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " + std::to_string(w) + "\n";
    Bytes out(head.begin(), head.end());
    std::vector<std::array<uint8_t, 4>> line(w);
    // 4x4 samples per pixel so that the sun disc keeps its energy
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            Vec acc{0, 0, 0};
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    double u = (x + (sx + 0.5) / 4) / w, v = (y + (sy + 0.5) / 4) / h;
                    double elev = (0.5 - v) * kPi, az = u * 2 * kPi;
                    Vec d{std::cos(elev) * std::sin(az), std::sin(elev), -std::cos(elev) * std::cos(az)};
                    Vec r = SkyRadiance(d, sun);
                    acc = {acc.x + r.x / 16, acc.y + r.y / 16, acc.z + r.z / 16};
                }
            line[x] = ToRgbe(acc);
        }
        out.push_back(2);
        out.push_back(2);
        out.push_back(uint8_t(w >> 8));
        out.push_back(uint8_t(w & 255));
        for (int ch = 0; ch < 4; ++ch) {
            int i = 0;
            while (i < w) {
                // a run of at least 3 equal bytes is written as a run
                int run = 1;
                while (i + run < w && run < 127 && line[i + run][ch] == line[i][ch])
                    ++run;
                if (run >= 3) {
                    out.push_back(uint8_t(128 + run));
                    out.push_back(line[i][ch]);
                    i += run;
                    continue;
                }
                int start = i, count = 0;
                while (i < w && count < 128) {
                    int r = 1;
                    while (i + r < w && r < 3 && line[i + r][ch] == line[i][ch])
                        ++r;
                    if (r >= 3) break;
                    ++i;
                    ++count;
                }
                out.push_back(uint8_t(count));
                for (int k = start; k < start + count; ++k)
                    out.push_back(line[k][ch]);
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------- packing

enum Compression { clnone = 0, clfastest = 1, cldefault = 2, clmax = 3 };

// The held bytes of an item: the file unchanged, or a zlib stream of the
// 32-bit byte count followed by the file.
Bytes Pack(const Bytes& file, Compression c)
{
    if (c == clnone) return file;
    Bytes src;
    uint32_t n = uint32_t(file.size());
    for (int i = 0; i < 4; ++i)
        src.push_back(uint8_t(n >> (8 * i)));
    src.insert(src.end(), file.begin(), file.end());
    int level = c == clfastest ? Z_BEST_SPEED : c == clmax ? Z_BEST_COMPRESSION : Z_DEFAULT_COMPRESSION;
    return Deflate(src, level);
}

struct Item
{
    std::string storage, name, fileName;
    Compression compression;
    Bytes file;
    size_t fileSize = 0;
};

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes ResourceText(const std::string& dir)
{
    Bytes src = ReadFile(dir + "/Resource.txt");
    std::string text(src.begin(), src.end());
    const std::string key = "@FLAT_NORMAL_PNG_BASE64@";
    auto at = text.find(key);
    if (at == std::string::npos) throw std::runtime_error("Resource.txt has no picture line");
    text.replace(at, key.size(), Base64(EncodePng(512, 512, 4, FlatNormal(512, 512))));
    // lines are separated by CR LF, without one after the last line
    std::string out;
    std::istringstream lines(text);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!first) out += "\r\n";
        out += line;
        first = false;
    }
    return Bytes(out.begin(), out.end());
}

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s RESOURCE_DIR OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    try {
        const std::string dir = argv[1];
        std::vector<Item> items;
        items.push_back({"frmMain.mx", "mx2", "Resource.txt", clmax, ResourceText(dir)});
        items.push_back({"frmMain.mx", "mxhdr", "std_hdr.hdr", clmax, DefaultSkyHdr(1500, 750)});
        items.push_back(
            {"frmMain.mx", "mxDiff", "DiffNoise.png", cldefault, EncodePng(512, 512, 3, NoiseRgb(512, 512))});
        items.push_back({"frmMain.mxIcn", "Standard", "Standard.txt", cldefault,
                         Text(Base64(EncodePng(128, 128, 4, IconStandard())))});
        items.push_back({"frmMain.mxIcn", "Emitter", "EmitterIcon.txt", cldefault,
                         Text(Base64(EncodePng(128, 128, 4, IconEmitter())))});
        items.push_back({"frmMain.mxIcn", "Grass", "GrassIcon.txt", cldefault,
                         Text(Base64(EncodePng(128, 128, 4, IconGrass())))});
        items.push_back(
            {"frmColor.mxStorage1", "UpArrow", "UpArrow.png", cldefault, EncodePng(11, 7, 4, Arrow(true))});
        items.push_back(
            {"frmColor.mxStorage1", "DnArrow", "DnArrow.png", cldefault, EncodePng(11, 7, 4, Arrow(false))});
        items.push_back({"frmStandardMaterial.mxStorage1", "mxLock", "lock.png", clnone,
                         EncodePng(16, 16, 4, Padlock(true))});
        items.push_back({"frmStandardMaterial.mxStorage1", "mxUnLock", "lock_open.png", clnone,
                         EncodePng(16, 16, 4, Padlock(false))});
        items.push_back({"frmSunSky.mx", "mxtz", "TimeZone.png", cldefault, ReadFile(dir + "/TimeZone.png")});
        items.push_back({"frmSunSky.mx", "eqMap", "WorldMap.jpg", clnone, ReadFile(dir + "/WorldMap.jpg")});

        std::string out;
        out += "// Generated by cx_resgen from resources/: do not edit.\n";
        out += "#include \"formats/StoredItemsData.h\"\n\nnamespace cx {\nnamespace {\n";
        for (size_t i = 0; i < items.size(); ++i) {
            Bytes held = Pack(items[i].file, items[i].compression);
            out += "const unsigned char held" + std::to_string(i) + "[] = {";
            for (size_t k = 0; k < held.size(); ++k) {
                if (k % 32 == 0) out += "\n";
                out += std::to_string(held[k]);
                out += ',';
            }
            out += "};\n";
            items[i].fileSize = items[i].file.size();
        }
        out += "}  // namespace\n\nconst TStoredItemData StoredItemData[] = {\n";
        for (size_t i = 0; i < items.size(); ++i) {
            const Item& it = items[i];
            out += "    {\"" + it.storage + "\", \"" + it.name + "\", \"" + it.fileName + "\", " +
                   std::to_string(int(it.compression)) + ", " + std::to_string(it.fileSize) + ", held" +
                   std::to_string(i) + ", sizeof(held" + std::to_string(i) + ")},\n";
        }
        out += "};\nconst size_t StoredItemDataCount = " + std::to_string(items.size()) +
               ";\n\n}  // namespace cx\n";

        std::string tmp = std::string(argv[2]) + ".tmp";
        {
            std::ofstream f(tmp, std::ios::binary);
            f << out;
            if (!f) throw std::runtime_error("cannot write " + tmp);
        }
        if (std::rename(tmp.c_str(), argv[2]) != 0)
            throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cx_resgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
