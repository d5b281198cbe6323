// Hostile input through every loader: the bundled sample model, OBJ and MTL
// files, a material definition file and small pictures, each fed seeded
// mutations (truncations, byte flips, deleted and doubled lines, huge, negative
// and non-finite numbers, long lines, bytes that are not UTF-8, CRLF, empty
// files). Every load must succeed or throw an exception with a text; nothing
// may crash, trip the sanitizers or hang, and after a failed load a clean load
// of the sample must give the same scene as the first one did.
//
// The mutations are drawn from fixed seeds, so every run feeds the same files.
// Cases that once broke a loader stand in the tables as fixed entries.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/VecImage.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/EngineLink.h"
#include "control/HeadlessWindow.h"
#include "control/MainWindowCore.h"
#include "control/ModelLoad.h"
#include "control/RenderSize.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "formats/MaterialFile.h"
#include "formats/ModelReader.h"
#include "formats/ObjMtl.h"
#include "render/RayKernel.h"
#include "render/RenderSession.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Grass.h"
#include "scene/Instances.h"
#include "scene/Lights.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/Scene.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"
#include "store/Registry.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/ScopedEnvironment.h"
#include "tests/common/StoreChecks.h"
#include "tests/common/TestDocument.h"

#ifndef CX_SOURCE_DIR
#define CX_SOURCE_DIR "."
#endif

namespace fs = std::filesystem;
using namespace cx;

namespace {

// Deterministic on every platform (the standard distributions are not).
struct Rng
{
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t Next()
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    size_t Below(size_t n) { return n ? size_t(Next() % n) : 0; }
};

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const fs::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size() - 1;
        lines.push_back(text.substr(at, nl + 1 - at));
        at = nl + 1;
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines)
        s += l;
    return s;
}

// Numbers a hostile or broken writer may put where a number belongs.
const char* const HostileNumbers[] = {
    "nan",        "-nan",        "inf",
    "-inf",       "1e39",        "-1e39",
    "1e308",      "1e-320",      "99999999999999999999",
    "2147483648", "-2147483649", "-1",
    "0",          "-0",          "4294967295",
    "+",          "-",           "1e",
    ".",          "0x10",        "1.#QNAN",
    "1.#INF",     "9e9999",
};

// The next number-like field at or after `from` in `text` as [b, e).
bool FindNumber(const std::string& text, size_t from, size_t& b, size_t& e)
{
    for (size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= '0' && c <= '9') ||
            ((c == '-' || c == '+') && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9')) {
            b = i;
            e = i + 1;
            while (e < text.size() && ((text[e] >= '0' && text[e] <= '9') || text[e] == '.' ||
                                       text[e] == 'e' || text[e] == 'E' || text[e] == '-' || text[e] == '+'))
                ++e;
            return true;
        }
    }
    return false;
}

// CX_HOSTILE_SCALE=N multiplies the rounds, for a longer hunt by hand.
int Rounds(int n)
{
    const char* e = std::getenv("CX_HOSTILE_SCALE");
    const int k = e ? std::atoi(e) : 1;
    return n * (k > 0 ? k : 1);
}

// One seeded mutation of a text or binary file; `what` names it for the trace.
std::string Mutate(const std::string& src, uint64_t seed, std::string& what)
{
    Rng r(seed);
    std::string s = src;
    const int kind = int(r.Below(11));
    switch (kind) {
    case 0: { // truncation
        const size_t at = r.Below(s.size() + 1);
        what = "truncated at " + std::to_string(at);
        s.resize(at);
        break;
    }
    case 1: { // byte flips
        const int n = 1 + int(r.Below(8));
        what = std::to_string(n) + " byte flips";
        for (int i = 0; i < n && !s.empty(); ++i) {
            const size_t at = r.Below(s.size());
            s[at] = char(uint8_t(r.Next()));
        }
        break;
    }
    case 2: { // deleted lines
        std::vector<std::string> lines = SplitLines(s);
        const int n = 1 + int(r.Below(6));
        what = "deleted " + std::to_string(n) + " lines";
        for (int i = 0; i < n && !lines.empty(); ++i)
            lines.erase(lines.begin() + std::ptrdiff_t(r.Below(lines.size())));
        s = JoinLines(lines);
        break;
    }
    case 3: { // duplicated lines
        std::vector<std::string> lines = SplitLines(s);
        const int n = 1 + int(r.Below(6));
        what = "doubled " + std::to_string(n) + " lines";
        for (int i = 0; i < n && !lines.empty(); ++i) {
            const size_t at = r.Below(lines.size());
            lines.insert(lines.begin() + std::ptrdiff_t(at), lines[at]);
        }
        s = JoinLines(lines);
        break;
    }
    case 4:
    case 5: { // hostile numbers in place of real ones
        const int n = 1 + int(r.Below(4));
        what = "hostile numbers:";
        for (int i = 0; i < n; ++i) {
            size_t b, e;
            if (!FindNumber(s, r.Below(s.size()), b, e) && !FindNumber(s, 0, b, e)) break;
            const char* h = HostileNumbers[r.Below(std::size(HostileNumbers))];
            what += std::string(" ") + h;
            s.replace(b, e - b, h);
        }
        break;
    }
    case 6: { // a very long line
        const size_t len = 100000 + r.Below(300000);
        std::vector<std::string> lines = SplitLines(s);
        const size_t at = r.Below(lines.size() + 1);
        std::string l = at < lines.size() ? lines[at] : std::string();
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        const char fill = "9 /aZ"[r.Below(5)];
        l += std::string(len, fill) + "\n";
        lines.insert(lines.begin() + std::ptrdiff_t(at), l);
        what = "long line of " + std::to_string(len) + " at line " + std::to_string(at);
        s = JoinLines(lines);
        break;
    }
    case 7: { // bytes that are not UTF-8
        const int n = 1 + int(r.Below(5));
        what = "non-UTF-8 bytes";
        for (int i = 0; i < n; ++i) {
            static const char* const bad[] = {"\xff\xfe",     "\xc3",         "\x80\x80",
                                              "\xed\xa0\x80", "\xef\xbb\xbf", "\x00"};
            const char* b = bad[r.Below(std::size(bad))];
            s.insert(r.Below(s.size() + 1), std::string(b, b[0] ? std::char_traits<char>::length(b) : 1));
        }
        break;
    }
    case 8: { // line ends changed
        std::string o;
        const bool toCr = r.Below(2) == 0;
        what = toCr ? "CR only" : "CRLF";
        for (char c : s) {
            if (c == '\n')
                o += toCr ? "\r" : "\r\n";
            else
                o += c;
        }
        s = o;
        break;
    }
    case 9: { // a block of the file moved somewhere else
        if (s.size() > 2) {
            const size_t b = r.Below(s.size()), n = r.Below(s.size() - b);
            const std::string piece = s.substr(b, n);
            s.erase(b, n);
            s.insert(r.Below(s.size() + 1), piece);
            what = "moved " + std::to_string(n) + " bytes";
        }
        break;
    }
    default: { // several of the above
        what = "mixed:";
        std::string sub;
        for (int i = 0; i < 3; ++i) {
            s = Mutate(s, r.Next(), sub);
            what += " [" + sub + "]";
        }
    }
    }
    return s;
}

// The counts a load leaves, compared after every clean reload.
struct Counts
{
    int32_t triangles = 0, materials = 0, lights = 0, instances = 0, emitters = 0;
    size_t textures = 0, scenes = 0, vertices = 0, sections = 0;
    bool operator==(const Counts&) const = default;
};

Counts CurrentCounts(const TScene& scene)
{
    Counts c;
    c.triangles = scene.Triangles.Count();
    c.materials = scene.Materials.Count();
    c.lights = scene.Lights.LightCount;
    c.emitters = int32_t(scene.Lights.Emitters.size());
    c.instances = scene.Instances.Count;
    c.textures = scene.Textures.size();
    c.scenes = scene.Scenes.size();
    c.vertices = scene.Vertices.size();
    c.sections = scene.SectionPlanes.size();
    return c;
}

std::ostream& operator<<(std::ostream& o, const Counts& c)
{
    return o << "triangles=" << c.triangles << " materials=" << c.materials << " lights=" << c.lights
             << " emitters=" << c.emitters << " instances=" << c.instances << " textures=" << c.textures
             << " scenes=" << c.scenes << " vertices=" << c.vertices << " sections=" << c.sections;
}

// Every link of the store points at something that exists.
void ExpectStoreConsistent(const TScene& scene)
{
    cx::test_support::ExpectTriangleLinksValid(scene);
    if (::testing::Test::HasFatalFailure()) return;
    // The list is one run of triangles: a pointer is good when it lies in it.
    auto inStore = [&scene](const TTriangle* e) {
        const TTriangle* start = scene.Triangles.Data();
        return start && e >= start && e < start + scene.Triangles.Count();
    };
    for (const TTriangle* e : scene.Lights.Emitters)
        ASSERT_TRUE(inStore(e)) << "an emitter outside the store";
    for (const TLight& l : scene.Lights.Items)
        for (const TTriangle* e : l.LightTriangles)
            ASSERT_TRUE(inStore(e)) << "a light triangle outside the store";
}

// One face line of the model format (y up): corners, their normal, texture
// coordinates, then the material numbers.
std::string FaceLine(const float (&p)[9], float nx, float ny, float nz, int front, int back)
{
    auto num = [](float v) {
        char b[32];
        const auto r = std::to_chars(b, b + sizeof b, v);
        return std::string(b, r.ptr);
    };
    std::string s = "f ";
    for (int c = 0; c < 3; ++c)
        s += num(p[3 * c]) + "/" + num(p[3 * c + 1]) + "/" + num(p[3 * c + 2]) + " " + num(nx) + "/" +
             num(ny) + "/" + num(nz) + " " + num(0.5f * float(c)) + "/" + num(float(c % 2)) + "/1 0/0/1 ";
    return s + std::to_string(front) + "/" + std::to_string(back) + "\n";
}

// The sample with what it lacks for the readers' other paths: a lamp, a
// portal, a grass material, a normal map, components with their matrices and
// nested section planes with groups. Its materials 10 to 13 are the new ones.
std::string RichSample(const std::string& sample)
{
    const float lamp[9] = {0, 90, 0, 10, 90, 0, 0, 90, -10};
    const float portal[9] = {-40, 40, 95, 40, 40, 95, -40, 70, 95};
    const float meadow[9] = {200, 0, 200, 230, 0, 200, 200, 0, 170};
    const float bumpy[9] = {-100, 1, 0, -90, 1, 0, -100, 1, -10};
    const float part[9] = {9, 1, -1, 11, 1, -1, 9, 3, -1};
    std::string extra = "# SectionPlane = x:1 y:0 z:0 w:-50 g:7\n";
    extra += "g 5 lamp\n" + FaceLine(lamp, 0, -1, 0, 10, 10);
    extra += "g 6 window\n" + FaceLine(portal, 0, 0, -1, 11, 0);
    extra += "# SectionPlane = x:0 y:0 z:1 w:20 g:8\n";
    extra += "g 7 meadow\n" + FaceLine(meadow, 0, 1, 0, 12, 12);
    extra += "g 8 bumpy\n" + FaceLine(bumpy, 0, 1, 0, 13, 0);
    extra += "ep\nep\n";
    extra += "g 9 part\ngt 1 7\ngc 0 0 0\n" + FaceLine(part, 0, 0, 1, 5, 5);
    extra += "g 10 part\ngt 2 7\ngm 0 1 0 -1 0 0 0 0 1\ngl 1 1 1\n" + FaceLine(part, 1, 0, 0, 5, 5);
    extra += "g 11 part\ngt 3 7\ngm 2 0 0 0 2 0 0 0 2\ngl 0.5 0.5 0.5\ngo 0 1 0 -1 0 0 0 0 1\n" +
             FaceLine(part, 1, 0, 0, 5, 5);
    extra += "g 12 \ngt 0 0\n";
    const std::string blocks =
        "[Material Begin]\n  Name Lamp\n  Kd 1 1 0.8\n  se 1\n  sp 50\n  sa 60\n[end]\n"
        "[Material Begin]\n  Name Portal north\n  Kd 1 1 1\n[end]\n"
        "[Material Begin]\n  Name Meadow\n  Kd 0.3 0.5 0.2\n  gr1 2\n  gr2 4\n  gr3 0.2\n"
        "  gr4 0.4\n  gr5 0\n  gr6 20\n  gr7 -1\n  gr8 1\n  gr13 0.5\n  gr14 30\n[end]\n"
        "[Material Begin]\n  Name Bumpy\n  Kd 0.5 0.5 0.5\n  sb 0.5\n  sg 0.3\n  sr 0.2\n"
        "  mp sample_textures\\Oak_Floor.png\n[end]\n";
    std::string s = sample;
    const size_t at = s.find("[Material Begin]");
    const size_t eof = s.rfind("!EOF");
    if (at == std::string::npos || eof == std::string::npos) return s;
    s.insert(eof, blocks);
    s.insert(at, extra);
    return s;
}

class HostileInput : public test_support::TDocumentTest
{

  protected:
    test_support::TScopedEnvironment env_;
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "cx-hostile-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        fs::create_directories(dir_ / "config");
        env_.Set("CANDELORIX_CONFIG_DIR", (dir_ / "config").c_str());
        InstallObjMtlReader();
        const fs::path samples = fs::path(CX_SOURCE_DIR) / "samples";
        fs::copy(samples / "sample.cmz", dir_ / "sample.cmz");
        fs::copy(samples / "sample_textures", dir_ / "sample_textures", fs::copy_options::recursive);
        fs::create_directories(dir_ / "work");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // One load as the worker runs it, bounded in time. Returns the error text
    // ("" on success); a crash or a sanitizer report ends the program.
    std::string Load(const fs::path& model, bool* ok = nullptr)
    {
        doc.Session().Control.StopRequested = false;
        doc.Session().Control.AbortRequested = false;
        std::string error;
        bool threw = false, foreign = false;
        auto done = std::async(std::launch::async, [&] {
            try {
                const TModelRead read =
                    LoadModel(doc, scene, doc.Session().Control, model.string(), progress_);
                if (!read.Error.empty()) throw std::runtime_error(read.Error);
                // the worker's steps after a load; grass asks first when
                // large, and the headless answer is No
                const TGrassPlan grass = PlanGrass(scene, doc.ModelUnit.load(), doc.GrassRandomSeed);
                if (GrassQuestion(grass).empty())
                    GrowGrass(doc.Settings, scene, doc.Session().Control, grass);
                ComputeSceneBounds(doc.Settings, scene);
                BuildLightList(scene);
                BuildInstances(scene);
                TRenderSession session;
                session.BuildRayScene(scene);
            } catch (const std::exception& e) {
                threw = true;
                error = e.what();
            } catch (...) {
                foreign = true;
            }
        });
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            doc.Session().Control.StopRequested = true;
            if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                ADD_FAILURE() << "the load of " << model << " does not end";
                std::fflush(nullptr);
                std::_Exit(1);
            }
            ADD_FAILURE() << "the load of " << model << " ended only when stopped";
        }
        EXPECT_FALSE(foreign) << "a load threw something that is not an exception";
        if (threw) {
            EXPECT_FALSE(error.empty()) << "a failed load without a text";
        }
        if (ok) *ok = !threw && !foreign;
        doc.Session().Control.StopRequested = false;
        return threw && error.empty() ? "(empty)" : error;
    }

    // Loads the sample untouched and checks it gives the first load's scene.
    void ExpectCleanReload(const Counts& first, const std::string& after)
    {
        bool ok = false;
        const std::string e = Load(dir_ / "sample.cmz", &ok);
        ASSERT_TRUE(ok) << "clean load after " << after << ": " << e;
        EXPECT_EQ(CurrentCounts(scene), first) << "clean load after " << after;
    }

    // Writes each mutation of `source` to `target` and loads `load`;
    // `reloadEvery` loads, and after each failure, the clean sample is loaded.
    void Campaign(const std::string& source, const fs::path& target, const fs::path& load, uint64_t seed0,
                  int rounds, const Counts& first)
    {
        int failures = 0;
        for (int i = 0; i < rounds; ++i) {
            std::string what;
            const std::string text = Mutate(source, seed0 + uint64_t(i), what);
            WriteAll(target, text);
            SCOPED_TRACE("seed " + std::to_string(seed0 + uint64_t(i)) + ": " + what);
            bool ok = false;
            const std::string error = Load(load, &ok);
            if (!ok && std::getenv("CX_HOSTILE_VERBOSE"))
                std::printf("    %s\n", error.substr(0, 160).c_str());
            // a failed load leaves a store the program can still draw
            ExpectStoreConsistent(scene);
            if (::testing::Test::HasFatalFailure()) {
                if (const char* keep = std::getenv("CX_HOSTILE_KEEP")) WriteAll(keep, text);
                return;
            }
            if (!ok) ++failures;
            if (!ok || i % 8 == 0) ExpectCleanReload(first, what);
            if (::testing::Test::HasFailure()) return;
        }
        std::printf("  %s: %d of %d mutations refused\n", target.filename().c_str(), failures, rounds);
    }

    Counts FirstLoad()
    {
        bool ok = false;
        const std::string e = Load(dir_ / "sample.cmz", &ok);
        EXPECT_TRUE(ok) << e;
        EXPECT_GT(scene.Triangles.Count(), 0);
        return CurrentCounts(scene);
    }

    test_support::TProcessStateScope processState_{doc};
    // the program's (the worker's clear reaches it)
    TScene& scene = doc.Scene;
    fs::path dir_;
    // told how far each load got (none: nobody)
    ILoadProgress* progress_ = nullptr;
};

// ---------------------------------------------------------------------------
// Model files

TEST_F(HostileInput, SampleModelSurvivesSeededMutations)
{
    const Counts first = FirstLoad();
    ASSERT_FALSE(HasFailure());
    const std::string sample = ReadAll(dir_ / "sample.cmz");
    // Truncation at evenly spread points, then the seeded mix.
    for (int i = 0; i <= 24; ++i) {
        const size_t at = sample.size() * size_t(i) / 24;
        WriteAll(dir_ / "work" / "cut.cmz", sample.substr(0, at));
        SCOPED_TRACE("truncated at " + std::to_string(at));
        fs::create_directories(dir_ / "work" / "sample_textures");
        bool ok = false;
        Load(dir_ / "work" / "cut.cmz", &ok);
        ExpectStoreConsistent(scene);
        if (!ok || i % 6 == 0) ExpectCleanReload(first, "truncation");
        ASSERT_FALSE(HasFailure());
    }
    fs::copy(dir_ / "sample_textures", dir_ / "work" / "sample_textures",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    Campaign(sample, dir_ / "work" / "m.cmz", dir_ / "work" / "m.cmz", 1000, Rounds(120), first);
}

TEST_F(HostileInput, RichModelSurvivesSeededMutations)
{
    const Counts first = FirstLoad();
    ASSERT_FALSE(HasFailure());
    fs::copy(dir_ / "sample_textures", dir_ / "work" / "sample_textures", fs::copy_options::recursive);
    const std::string rich = RichSample(ReadAll(dir_ / "sample.cmz"));
    WriteAll(dir_ / "work" / "rich.cmz", rich);
    bool ok = false;
    const std::string e = Load(dir_ / "work" / "rich.cmz", &ok);
    ASSERT_TRUE(ok) << e;
    // the additions reached the lists they were written for
    EXPECT_GT(scene.Lights.LightCount, 0);
    EXPECT_GT(scene.Instances.Count, 0);
    EXPECT_GT(scene.Triangles.Count(), first.triangles + 6) << "no grass grew";
    ExpectStoreConsistent(scene);
    Campaign(rich, dir_ / "work" / "rich.cmz", dir_ / "work" / "rich.cmz", 400000, Rounds(120), first);
}

// Hand-made hostile lines in a small model, each appended to a valid header
// and material block. Each must load or fail cleanly.
TEST_F(HostileInput, ModelLineTable)
{
    const Counts first = FirstLoad();
    ASSERT_FALSE(HasFailure());
    const std::string head = "[Candelorix v4.00+]\n# view width = 100\n# view height = 100\n";
    const std::string tri = "f 0/0/0 0/1/0 0/0/1 0/0/1 1/0/0 0/1/0 0/0/1 0/0/1 0/0/1 0/1/0 0/0/1 0/0/1 ";
    const std::string mat = "[Material Begin]\n  Name m\n  Kd 0.5 0.5 0.5\n[end]\n";
    struct Case
    {
        const char* what;
        std::string body;
    } cases[] = {
        {"empty file", ""},
        {"only the header", "[Candelorix v4.00+]\n"},
        {"header without line end", "[Candelorix v4.00+]"},
        {"material number too big", tri + "999999/0\n"},
        {"material number negative", tri + "-5/-7\n"},
        {"material number beyond 32 bits", tri + "4294967298/0\n"},
        {"face with two corners", "f 0/0/0 0/1/0 0/0/1 0/0/1 1/0/0 0/1/0 0/0/1 0/0/1 2/0\n"},
        {"face with NaN corners",
         "f nan/nan/nan 0/1/0 0/0/1 0/0/1 inf/0/0 0/1/0 0/0/1 0/0/1 0/0/1 0/1/0 0/0/1 "
         "0/0/1 2/0\n"},
        {"face without fields", "f\nf \nf /\nf ////////\n"},
        {"edge lines broken", "e\ne 1\ne nan/nan/nan\ne 1/2/3 4/5/6 7\n"},
        {"scene number huge", "# Scene 2147483647 name = x\n# Scene 99999 Camera FOV = 45\n"},
        {"scene number negative", "# Scene -3 name = x\n# Scene 0 Camera FOV = 45\n"},
        {"view size huge", "# view width = 2147483647\n# view height = -5\n"},
        {"view size not a number", "# view width = nan\n# view height = 1e9\n"},
        {"group lines broken", "g\ngt\ngt 9 9 9 9\ngt -1 -1\ng 2147483647\n"},
        {"instance matrices short", "gt 2 0 0\n" + tri + "2/0\ngt 3 0 1\n" + tri + "2/0\n"},
        {"section plane without end", "# SectionPlane = x:0 y:1 z:0 w:nan g:9\nep\nep\nep\n"},
        {"section plane of an empty group", "# SectionPlane = x:0 y:0 z:0 w:0 g:99999\n"},
        {"settings with hostile numbers",
         "# Camera FOV = nan\n# Latitude = inf\n# Zone = 1e39\n# Month = 99\n"
         "# Day = -1\n# Hour = 2147483648\n# FogEndDist = -inf\n"},
        {"colours out of range", "# GroundColor = r:99999 g:-5 b:nan\n# SkyColor = r g b\n"},
        {"material block not ended", "[Material Begin]\n  Name x\n  Kd 1 1 1\n"},
        {"material block with hostile keys",
         "[Material Begin]\n  Name y\n  Kd nan inf -1\n  Ns 1e39\n  map_Kd ../../../../etc/passwd\n"
         "  map_Kd \n  d -5\n[end]\n"},
        {"two end marks", "[end]\n[end]\n!EOF\n!EOF\n"},
        {"face after end of file mark", "!EOF\n" + tri + "2/0\n"},
        {"binary noise", std::string("\x00\x01\x02\xff\xfe\r\r\r\n\n\x7f", 11)},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path p = dir_ / "work" / ("t" + std::to_string(i++) + ".cmz");
        WriteAll(p, std::string(c.what) == std::string("empty file") ? std::string()
                                                                     : head + mat + c.body + mat);
        bool ok = false;
        Load(p, &ok);
        if (ok) ExpectStoreConsistent(scene);
        ExpectCleanReload(first, c.what);
        ASSERT_FALSE(HasFailure());
    }
}

// The stop button at every progress step of a load: the load ends, leaves a
// store the program can draw, and the next load is whole.
class StopAtProgress : public ILoadProgress
{

  public:
    StopAtProgress(TDocument& doc, int at) : doc_(doc), at_(at) {}
    int calls = 0;

    void Progress(int32_t, int32_t) override
    {
        if (++calls == at_) doc_.Session().Control.StopRequested = true;
    }
    void Status(const std::string&) override {}

  private:
    TDocument& doc_;
    int at_;
};

TEST_F(HostileInput, StopAtEveryProgressStep)
{
    const Counts first = FirstLoad();
    ASSERT_FALSE(HasFailure());
    fs::copy(dir_ / "sample_textures", dir_ / "work" / "sample_textures", fs::copy_options::recursive);
    WriteAll(dir_ / "work" / "rich.cmz", RichSample(ReadAll(dir_ / "sample.cmz")));
    int steps = 0;
    {
        StopAtProgress count(doc, -1);
        progress_ = &count;
        bool ok = false;
        Load(dir_ / "work" / "rich.cmz", &ok);
        progress_ = nullptr;
        ASSERT_TRUE(ok);
        steps = count.calls;
        EXPECT_GT(steps, 1);
    }
    for (int at = 1; at <= std::min(steps, 60); ++at) {
        SCOPED_TRACE("stop at progress step " + std::to_string(at));
        StopAtProgress stop(doc, at);
        doc.Session().Control.StopRequested = false;
        std::string error;
        try {
            error = LoadModel(doc, scene, doc.Session().Control, (dir_ / "work" / "rich.cmz").string(), &stop)
                        .Error;
            if (!error.empty()) throw std::runtime_error(error);
            if (!doc.Session().Control.StopRequested) {
                const TGrassPlan grass = PlanGrass(scene, doc.ModelUnit.load(), doc.GrassRandomSeed);
                if (GrassQuestion(grass).empty())
                    GrowGrass(doc.Settings, scene, doc.Session().Control, grass);
                ComputeSceneBounds(doc.Settings, scene);
                BuildLightList(scene);
                BuildInstances(scene);
            }
        } catch (const std::exception& e) {
            error = e.what();
            EXPECT_NE(error, "");
        }
        doc.Session().Control.StopRequested = false;
        ExpectStoreConsistent(scene);
        ExpectCleanReload(first, "a stop");
        ASSERT_FALSE(HasFailure());
    }
}

// CRLF and LF give the same scene.
TEST_F(HostileInput, SampleWithWindowsLineEndsGivesTheSameScene)
{
    const Counts first = FirstLoad();
    ASSERT_FALSE(HasFailure());
    std::string crlf;
    for (char c : ReadAll(dir_ / "sample.cmz")) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    fs::copy(dir_ / "sample_textures", dir_ / "work" / "sample_textures", fs::copy_options::recursive);
    WriteAll(dir_ / "work" / "crlf.cmz", crlf);
    bool ok = false;
    const std::string e = Load(dir_ / "work" / "crlf.cmz", &ok);
    ASSERT_TRUE(ok) << e;
    EXPECT_EQ(CurrentCounts(scene), first);
}

// ---------------------------------------------------------------------------
// OBJ and MTL

const char* const ObjFixture = "# hostile-input fixture\n"
                               "mtllib box.mtl\n"
                               "o box\n"
                               "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                               "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                               "vn 0 0 -1\nvn 0 0 1\nvn 0 -1 0\nvn 1 0 0\nvn 0 1 0\nvn -1 0 0\n"
                               "g bottom\nusemtl wood\n"
                               "f 1/1/1 4/4/1 3/3/1 2/2/1\n"
                               "g top\nusemtl glass\n"
                               "f 5/1/2 6/2/2 7/3/2 8/4/2\n"
                               "g sides\nusemtl wood\n"
                               "f 1/1/3 2/2/3 6/3/3 5/4/3\n"
                               "f 2//4 3//4 7//4 6//4\n"
                               "f -5/-3/-2 -6/-4/-2 -2/-1/-2 -1/-2/-2\n"
                               "f 4 1 5 8\n"
                               "l 1 2 3\n"
                               "s off\n";

const char* const MtlFixture = "# materials\n"
                               "newmtl wood\n"
                               "Kd 0.6 0.4 0.2\nKs 0.1 0.1 0.1\nNs 32\nd 1\nillum 2\n"
                               "map_Kd -s 1 1 1 tex/wood.png\n"
                               "map_bump -bm 0.5 tex/bump.png\n"
                               "newmtl glass\n"
                               "Kd 0.9 0.9 1\nd 0.2\nTr 0.8\nNi 1.5\nKe 0 0 0\n";

class HostileObj : public HostileInput
{
  protected:
    void SetUp() override
    {
        HostileInput::SetUp();
        fs::create_directories(dir_ / "work" / "tex");
        TXKTSingleImage img(8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                img.SetPixel32(x, y, 0xFF000000u | uint32_t(x * 30) << 16 | uint32_t(y * 30));
        img.SaveToFile((dir_ / "work" / "tex" / "wood.png").string());
        img.SaveToFile((dir_ / "work" / "tex" / "bump.png").string());
    }
};

TEST_F(HostileObj, ObjAndMtlSurviveSeededMutations)
{
    const Counts first = FirstLoad();
    ASSERT_FALSE(HasFailure());
    WriteAll(dir_ / "work" / "box.mtl", MtlFixture);
    WriteAll(dir_ / "work" / "box.obj", ObjFixture);
    bool ok = false;
    const std::string e = Load(dir_ / "work" / "box.obj", &ok);
    ASSERT_TRUE(ok) << e;
    EXPECT_EQ(scene.Triangles.Count(), 12);
    Campaign(ObjFixture, dir_ / "work" / "box.obj", dir_ / "work" / "box.obj", 100000, Rounds(120), first);
    WriteAll(dir_ / "work" / "box.obj", ObjFixture);
    Campaign(MtlFixture, dir_ / "work" / "box.mtl", dir_ / "work" / "box.obj", 200000, Rounds(60), first);
}

TEST_F(HostileObj, ObjLineTable)
{
    const Counts first = FirstLoad();
    ASSERT_FALSE(HasFailure());
    WriteAll(dir_ / "work" / "box.mtl", MtlFixture);
    const std::string verts = "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvn 0 0 1\n";
    struct Case
    {
        const char* what;
        std::string body;
        int32_t triangles; // -1: any number
    } cases[] = {
        {"indices zero", verts + "f 0 0 0\n", 0},
        {"indices beyond the list", verts + "f 1 2 4\nf 1 2 2147483647\nf 1 2 99999999999999\n", 0},
        {"negative indices before the start", verts + "f -1 -2 -4\nf -2147483648 1 2\n", 0},
        {"texture and normal numbers out of range", verts + "f 1/9/1 2/1/9 3/-9/-9\n", -1},
        {"a valid face survives its broken neighbours", verts + "f 1 2\nf 1 2 3\nf\n", 1},
        {"non-finite positions", "v nan nan nan\nv inf 0 0\nv 1e39 0 0\nf 1 2 3\n", -1},
        {"continuation at the end", verts + "f 1 2 \\\n", -1},
        {"continued face", verts + "f 1 \\\n 2 3\n", -1},
        {"inline comment in a face", verts + "f 1 2 3 # 4 5\n", 1},
        {"usemtl without a name", verts + "usemtl\nusemtl \nf 1 2 3\n", 1},
        {"mtllib missing", "mtllib nowhere.mtl ../../../../etc/passwd\n" + verts + "f 1 2 3\n", 1},
        {"mtllib naming itself", "mtllib box.obj\n" + verts + "f 1 2 3\n", -1},
        {"byte-order mark", "\xef\xbb\xbf" + verts + "f 1 2 3\n", 1},
        {"huge polygon",
         verts + "f" +
             [] {
                 std::string s;
                 for (int i = 0; i < 20000; ++i)
                     s += " " + std::to_string(1 + i % 3);
                 return s;
             }() +
             "\n",
         -1},
        {"only comments", "#\n#\n# nothing\n", 0},
        {"empty file", "", 0},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path p = dir_ / "work" / ("o" + std::to_string(i++) + ".obj");
        WriteAll(p, c.body);
        bool ok = false;
        const std::string e = Load(p, &ok);
        if (ok) {
            ExpectStoreConsistent(scene);
            if (c.triangles >= 0) {
                EXPECT_EQ(scene.Triangles.Count(), c.triangles);
            }
        }
        ExpectCleanReload(first, c.what);
        ASSERT_FALSE(HasFailure());
    }
}

// ---------------------------------------------------------------------------
// Material definition files

class HostileMaterialFile : public HostileInput
{
  protected:
    void SetUp() override
    {
        HostileInput::SetUp();
        const fs::path lib = dir_ / "Favorite Materials";
        doc.Settings.GlobalMaterialsFolder = (lib / "Global").string() + "/";
        doc.Settings.MaterialTexturesFolder = (lib / "Textures").string() + "/";
        doc.Settings.MaterialNormalMapsFolder = (lib / "Normal Maps").string() + "/";
        for (const std::string& f : {doc.Settings.GlobalMaterialsFolder, doc.Settings.MaterialTexturesFolder,
                                     doc.Settings.MaterialNormalMapsFolder})
            fs::create_directories(f);
        fs::create_directories(dir_ / "model");
        scene.ModelFile = (dir_ / "model" / "house.cmz").string();
    }
    void TearDown() override
    {
        doc.Settings.GlobalMaterialsFolder.clear();
        doc.Settings.MaterialTexturesFolder.clear();
        doc.Settings.MaterialNormalMapsFolder.clear();
        HostileInput::TearDown();
    }
    TReadNotes notes_; // what the readings had to tell
};

TEST_F(HostileMaterialFile, DefinitionFilesSurviveSeededMutations)
{
    TXKTSingleImage img(40, 40);
    uint32_t s = 2463534242u;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            img.SetPixel32(x, y, s | 0xFF000000u);
        }
    img.SaveToFile(doc.Settings.MaterialTexturesFolder + "stone.png");
    img.SaveToFile(doc.Settings.MaterialNormalMapsFolder + "stone_n.png");
    const std::string def = "# Standard material\n"
                            "Color = r:0.8 g:0.7 b:0.6\n"
                            "Reflection = 0.25\n"
                            "Glossiness = 0.5\n"
                            "Transparency = 0\n"
                            "isPortal = False\n"
                            "EmitterPower = 240\n"
                            "ProjAngle = 45\n"
                            "Sections = 3\n"
                            "TipCutOff = 12.5\n"
                            "Texture = stone.png\n"
                            "Normal Map = stone_n.png\n"
                            "Texture Data = " +
                            ImageToBase64Png(img) +
                            "\n"
                            "Recreate UV = True\n";
    const fs::path path = fs::path(doc.Settings.GlobalMaterialsFolder) / "stone.txt";
    WriteAll(path, def);
    {
        TMaterial m("stone");
        EXPECT_TRUE(ReadMaterialFile(doc.Settings, scene, doc.Session().Control, m, path.string(), true,
                                     notes_, doc.ModelUnit.load()));
    }
    for (uint64_t seed = 300000; seed < 300000 + uint64_t(Rounds(120)); ++seed) {
        std::string what;
        WriteAll(path, Mutate(def, seed, what));
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + what);
        TMaterial m("stone");
        try {
            ReadMaterialFile(doc.Settings, scene, doc.Session().Control, m, path.string(), true, notes_,
                             doc.ModelUnit.load());
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()), "");
        }
        if (m.TextureImage) {
            EXPECT_FALSE(m.TextureImage->Empty());
        }
        ClearTextures(scene);
        ASSERT_FALSE(HasFailure());
    }
}

// A damaged library file and a damaged texture of the model during whole
// loads: the load goes on with what is good and shows a message for the rest.
TEST_F(HostileMaterialFile, DamagedLibraryFilesAndTexturesDuringModelLoads)
{
    const Counts first = FirstLoad();
    ASSERT_FALSE(HasFailure());
    TXKTSingleImage img(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            img.SetPixel32(x, y, 0xFF000000u | uint32_t(x * 16) << 8 | uint32_t(y * 16));
    const std::string def = "Color = r:0.5 g:0.4 b:0.3\nReflection = 0.1\nGlossiness = 0.4\n"
                            "Texture Data = " +
                            ImageToBase64Png(img) + "\nRecreate UV = False\n";
    const std::string png = ReadAll(dir_ / "sample_textures" / "Oak_Floor.png");
    fs::copy(dir_ / "sample.cmz", dir_ / "work" / "sample.cmz");
    fs::create_directories(dir_ / "work" / "sample_textures");
    {
        // the untouched library file reaches the model's material
        WriteAll(fs::path(doc.Settings.GlobalMaterialsFolder) / "Oak.txt", def);
        WriteAll(dir_ / "work" / "sample_textures" / "Oak_Floor.png", png);
        bool ok = false;
        const std::string e = Load(dir_ / "work" / "sample.cmz", &ok);
        ASSERT_TRUE(ok) << e;
        const TMaterial* oak = FindMaterial(scene.Materials, "Oak");
        ASSERT_NE(oak, nullptr);
        EXPECT_FLOAT_EQ(oak->Reflection, 0.1f);
    }
    for (uint64_t seed = 800000; seed < 800000 + uint64_t(Rounds(40)); ++seed) {
        std::string whatDef, whatPng;
        WriteAll(fs::path(doc.Settings.GlobalMaterialsFolder) / "Oak.txt", Mutate(def, seed, whatDef));
        WriteAll(dir_ / "work" / "sample_textures" / "Oak_Floor.png", Mutate(png, seed + 7, whatPng));
        SCOPED_TRACE("seed " + std::to_string(seed) + ": library [" + whatDef + "] texture [" + whatPng +
                     "]");
        bool ok = false;
        const std::string e = Load(dir_ / "work" / "sample.cmz", &ok);
        EXPECT_TRUE(ok) << e;
        if (ok) {
            ExpectStoreConsistent(scene);
            EXPECT_EQ(scene.Triangles.Count(), first.triangles);
        }
        ClearTextures(scene);
        ASSERT_FALSE(HasFailure());
    }
    fs::remove(fs::path(doc.Settings.GlobalMaterialsFolder) / "Oak.txt");
    ExpectCleanReload(first, "damaged library files");
}

// ---------------------------------------------------------------------------
// Pictures

TEST(HostilePictures, DecodersSurviveSeededMutations)
{
    TXKTSingleImage img(24, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
            img.SetPixel32(x, y,
                           0xFF000000u | uint32_t(x * 10) << 16 | uint32_t(y * 15) << 8 | uint32_t(x ^ y));
    for (const char* ext : {"png", "jpg", "bmp", "hdr", "tga", "ppm", "pgm", "pfm"}) {
        std::vector<uint8_t> good;
        ASSERT_NO_THROW(good = img.SaveToMemory(ext)) << ext;
        const std::string src(good.begin(), good.end());
        // the checks that refuse cut files take the whole one
        ASSERT_NO_THROW(TXKTSingleImage::CreateFromStream(good)) << ext;
        for (uint64_t seed = 0; seed < uint64_t(Rounds(150)); ++seed) {
            std::string what;
            const std::string bytes = Mutate(src, seed * 31 + 7, what);
            SCOPED_TRACE(std::string(ext) + " seed " + std::to_string(seed) + ": " + what);
            TXKTSingleImage out;
            try {
                out.LoadFromStream(
                    std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
                EXPECT_FALSE(out.Empty());
                EXPECT_GE(out.Size(),
                          size_t(out.Width()) * size_t(out.Height()) * size_t(out.BytesPerPixel()));
            } catch (const std::exception& e) {
                EXPECT_NE(std::string(e.what()), "");
                EXPECT_TRUE(out.Empty()) << "a failed load changed the picture";
            }
            ASSERT_FALSE(HasFailure());
        }
    }
}

// ---------------------------------------------------------------------------
// Clearing the store leaves no links to triangles that are gone.

TEST_F(HostileInput, ClearingTheStoreEmptiesLightsAndInstances)
{
    const Counts first = FirstLoad();
    ASSERT_FALSE(HasFailure());
    // Put at least one emitter and one instance in the lists whatever the
    // sample holds, so the test does not depend on its content.
    if (scene.Lights.Emitters.empty()) {
        scene.Triangles[0].FrontMaterial->Emitting = true;
        BuildLightList(scene);
    }
    ASSERT_FALSE(scene.Lights.Emitters.empty());
    if (scene.Instances.Templates.empty()) scene.Instances.Templates.emplace_back();
    scene.Instances.Count = std::max<int32_t>(scene.Instances.Count, 1);

    scene.Clear();
    EXPECT_TRUE(scene.Lights.Emitters.empty());
    EXPECT_TRUE(scene.Lights.Items.empty());
    EXPECT_EQ(scene.Lights.LightCount, 0);
    EXPECT_TRUE(scene.Instances.Templates.empty());
    EXPECT_TRUE(scene.Instances.Objects.empty());
    EXPECT_EQ(scene.Instances.Count, 0);
    ExpectStoreConsistent(scene);

    // the worker's clear of the model lists as well
    ExpectCleanReload(first, "clear");
    if (scene.Lights.Emitters.empty()) {
        scene.Triangles[0].FrontMaterial->Emitting = true;
        BuildLightList(scene);
    }
    ASSERT_FALSE(scene.Lights.Emitters.empty());
    link::ClearScene(doc);
    EXPECT_TRUE(scene.Lights.Emitters.empty());
    EXPECT_TRUE(scene.Lights.Items.empty());
    EXPECT_EQ(scene.Instances.Count, 0);
    EXPECT_TRUE(scene.Instances.Templates.empty());
    ExpectStoreConsistent(scene);
    ExpectCleanReload(first, "the worker's clear");
}

} // namespace

namespace {

std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

void Be32(std::string& s, uint32_t v)
{
    for (int k = 24; k >= 0; k -= 8)
        s += char(uint8_t(v >> k));
}

void Le32(std::string& s, uint32_t v)
{
    for (int k = 0; k < 32; k += 8)
        s += char(uint8_t(v >> k));
}

// Headers that claim a large picture followed by (almost) nothing: each must be
// refused, not decoded into a picture of made-up pixels. A run-length HDR file
// cut inside its rows once made the decoder loop for ever; cut flat HDR and
// BMP files decoded into pictures of zeros.
TEST(HostilePictures, HeadersClaimingLargePicturesWithoutTheirDataAreRefused)
{
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    {
        std::string png("\x89PNG\r\n\x1a\n", 8);
        Be32(png, 13);
        png += "IHDR";
        Be32(png, 4096);
        Be32(png, 4096);
        png += std::string("\x08\x06\x00\x00\x00", 5);
        Be32(png, 0); // CRC, wrong on purpose
        cases.push_back({"png header only", png});
    }
    cases.push_back({"hdr flat pixels missing",
                     "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4096 +X 7\n" + std::string(16, '\x80')});
    cases.push_back(
        {"hdr run-length rows missing",
         "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4096 +X 4096\n" + std::string("\x02\x02\x10\x00", 4)});
    {
        std::string bmp = "BM";
        Le32(bmp, 54);
        Le32(bmp, 0);
        Le32(bmp, 54);
        Le32(bmp, 40);
        Le32(bmp, 4096);
        Le32(bmp, 4096);
        bmp += std::string("\x01\x00\x18\x00", 4);
        for (int i = 0; i < 6; ++i)
            Le32(bmp, 0);
        cases.push_back({"bmp pixels missing", bmp});
    }
    // 16-bit PNM samples: the reader's channel conversion once wrote past its
    // buffer. Whole files decode, cut ones are refused or decode; both safely.
    {
        const std::string gray16 = "P5\n3 2\n65535\n" + std::string(12, '\x7f');
        const std::vector<uint8_t> g = Bytes(gray16);
        TXKTSingleImage img16;
        ASSERT_NO_THROW(img16.LoadFromStream(std::span<const uint8_t>(g.data(), g.size())));
        EXPECT_EQ(img16.Width(), 3);
        EXPECT_EQ(img16.GetPixel32(2, 1) & 0xFFFFFFu, 0x7F7F7Fu);
        const std::string rgb16 = "P6\n2 2\n1000\n" + std::string(24, '\x01');
        const std::vector<uint8_t> c = Bytes(rgb16);
        EXPECT_NO_THROW(img16.LoadFromStream(std::span<const uint8_t>(c.data(), c.size())));
    }
    // sizes the PNM reader would overflow its int with
    cases.push_back({"ppm size of ten digits", "P6\n1699999999 2\n255\n" + std::string(12, 'x')});
    cases.push_back(
        {"pgm size after a comment", "P5\n# made by hand\n4 99999999999999\n255\n" + std::string(8, 'x')});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> b = Bytes(c.bytes);
        std::string error;
        int width = 0, height = 0;
        auto done = std::async(std::launch::async, [&] {
            try {
                TXKTSingleImage out;
                out.LoadFromStream(std::span<const uint8_t>(b.data(), b.size()));
                width = out.Width();
                height = out.Height();
            } catch (const std::exception& e) {
                error = e.what();
                if (error.empty()) error = "(empty)";
            }
        });
        if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the decoder does not end";
            std::fflush(nullptr);
            std::_Exit(1);
        }
        EXPECT_NE(error, "") << "decoded into " << width << " x " << height;
        EXPECT_NE(error, "(empty)");
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The settings store

namespace {

class HostileRegistry : public ::testing::Test
{
  protected:
    test_support::TScopedEnvironment env_;
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "cx-hostile-reg-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        env_.Set("CANDELORIX_CONFIG_DIR", dir_.c_str());
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST_F(HostileRegistry, DamagedStoreFilesAreReadAndRewrittenSafely)
{
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        RegWriteString("Paths\\Folder" + n, "C:\\models\\\"quoted\" " + n);
        RegWriteInteger("Window\\Size" + n, i * 1000 - 3);
        RegWriteBool("Flags\\On" + n, i % 2 == 0);
        RegWriteFloat("Render\\Gamma" + n, 2.2f + float(i));
    }
    const fs::path file = RegistryFilePath();
    const std::string clean = ReadAll(file);
    ASSERT_FALSE(clean.empty());
    for (uint64_t seed = 600000; seed < 600000 + uint64_t(Rounds(150)); ++seed) {
        std::string what;
        const std::string text = Mutate(clean, seed, what);
        WriteAll(file, text);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + what);
        // reads never throw and give a value; a write after them is read back
        EXPECT_NO_THROW({
            RegReadString("Paths\\Folder3", "d");
            RegReadInteger("Window\\Size4", 7);
            RegReadBool("Flags\\On5", true);
            RegReadFloat("Render\\Gamma6", 1.0);
            RegValueNames("Paths");
            RegSubKeyNames("");
        });
        ASSERT_NO_THROW(RegWriteString("Fresh\\Value", what));
        EXPECT_EQ(RegReadString("Fresh\\Value", ""), what);
        ASSERT_FALSE(HasFailure());
    }
}

// One damaged line loses that value only.
TEST_F(HostileRegistry, ADamagedLineLosesOnlyItsValue)
{
    RegWriteString("Keep\\A", "first");
    RegWriteString("Keep\\B", "second");
    RegWriteInteger("Keep\\C", 42);
    const fs::path file = RegistryFilePath();
    std::string text = ReadAll(file);
    const size_t b = text.find("\"B\"=");
    ASSERT_NE(b, std::string::npos);
    text.replace(b, 4, std::string("\"B\xff\x00=", 5));
    WriteAll(file, text);
    EXPECT_EQ(RegReadString("Keep\\A", ""), "first");
    EXPECT_EQ(RegReadInteger("Keep\\C", 0), 42);
    RegWriteString("Keep\\D", "fourth");
    EXPECT_EQ(RegReadString("Keep\\A", ""), "first");
    EXPECT_EQ(RegReadInteger("Keep\\C", 0), 42);
    EXPECT_EQ(RegReadString("Keep\\D", ""), "fourth");
}

} // namespace

// ---------------------------------------------------------------------------
// Outside input that asks for unbounded work: picture paths that name a pipe
// or a device, picture headers that claim more pixels than their data holds,
// a model line without an end, a settings-store key of unbounded depth, and a
// render size beyond what the buffers can hold. Each is refused with the
// program's message, in bounded time and memory.

namespace {

// Runs `work` and fails the whole program when it does not end: a read that
// blocks on a pipe would otherwise hang the test run.
void Bounded(const char* what, const std::function<void()>& work, int seconds = 30)
{
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << what << " does not end";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    done.get();
}

std::string LoadError(const std::vector<uint8_t>& bytes)
{
    std::string error;
    Bounded("a decoder", [&] {
        try {
            TXKTSingleImage out;
            out.LoadFromStream(std::span<const uint8_t>(bytes.data(), bytes.size()));
            error = "";
        } catch (const std::exception& e) {
            error = e.what();
            if (error.empty()) error = "(empty)";
        }
    });
    return error;
}

void Le16(std::string& s, unsigned v)
{
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}

// The limits' cases on the hostile-input fixture: a model of one face, and a
// load without the steps after it.
class HostileLimits : public HostileInput
{

  protected:
    // A small model of one face, with extra lines after its header.
    fs::path Model(const std::string& name, const std::string& extra)
    {
        const std::string text =
            "[Candelorix v4.00+]\n" + extra +
            "[Material Begin]\n  Name m\n  Kd 0.5 0.5 0.5\n[end]\n"
            "f 0/0/0 0/1/0 0/0/1 0/0/1 1/0/0 0/1/0 0/0/1 0/0/1 0/0/1 0/1/0 0/0/1 0/0/1 1/0\n"
            "!EOF\n";
        const fs::path p = dir_ / name;
        WriteAll(p, text);
        return p;
    }
    // The reading alone, bounded in time; the error text, "" when it loaded.
    std::string LoadOnly(const fs::path& model)
    {
        std::string error;
        Bounded(
            "a model load",
            [&] {
                read_ = LoadModel(doc, scene, doc.Session().Control, model.string());
                error = read_.Error;
            },
            60);
        return error;
    }
    TModelRead read_; // what the last reading had to tell
};

// ---------------------------------------------------------------- picture paths

TEST_F(HostileLimits, PictureReadsTakeOnlyRegularFilesOfABoundedSize)
{
    const fs::path fifo = dir_ / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir_ / "folder.png");
    // larger than any picture file read, without taking the disk: a hole
    const fs::path huge = dir_ / "huge.png";
    {
        std::ofstream(huge, std::ios::binary).put('x');
        fs::resize_file(huge, TXKTSingleImage::MaxFileBytes + 1);
    }
    for (const fs::path& p : {fifo, fs::path("/dev/zero"), dir_ / "folder.png", huge}) {
        SCOPED_TRACE(p.string());
        std::string error;
        Bounded("a picture read", [&] {
            try {
                TXKTSingleImage img;
                img.LoadFromFile(p.string(), doc.Session().Control);
            } catch (const ImageError& e) {
                error = e.what();
            }
        });
        EXPECT_NE(error, "");
    }

    // the same through a material's texture: the texture table's own message
    TMaterial m("m");
    std::string error;
    Bounded("a texture load",
            [&] { LoadTexture(scene, doc.Session().Control, m, fifo.string(), error, false); });
    EXPECT_EQ(error.rfind("Unable to load image file...\r\n" + fifo.string() + "\r\n", 0), 0u) << error;
    EXPECT_FALSE(m.HasTexture);

    // the stop button ends a picture read
    const fs::path good = dir_ / "good.png";
    TXKTSingleImage(8, 8).SaveToFile(good.string());
    doc.Session().Control.StopRequested = true;
    EXPECT_THROW(TXKTSingleImage::CreateFromFile(good.string(), doc.Session().Control), ImageError);
    doc.Session().Control.StopRequested = false;
    EXPECT_NO_THROW(TXKTSingleImage::CreateFromFile(good.string(), doc.Session().Control));
}

// A model's static background picture naming a pipe or a device once made
// the load wait for ever or read without end; it fails like a missing one.
TEST_F(HostileLimits, WatermarkPathOfAPipeOrADeviceFailsWithItsMessage)
{
    const fs::path fifo = dir_ / "background.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // beside the model, and a device by its full path
    for (const std::string& path : {std::string("background.jpg"), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        const std::string error = LoadOnly(Model("bg.cmz", "# watermark = " + path + "\n"));
        EXPECT_EQ(error, "");
        EXPECT_EQ(scene.Triangles.Count(), 1);
        EXPECT_FALSE(doc.Settings.ShowWatermark);
        const auto messages = read_.Notes.Messages;
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], "Unable to load...\r\n" + path);
    }
    // a model file that is a pipe is refused at once as well
    const fs::path modelFifo = dir_ / "model.cmz";
    ASSERT_EQ(::mkfifo(modelFifo.c_str(), 0600), 0);
    LoadOnly(modelFifo);
    EXPECT_TRUE(doc.Session().Control.StopRequested.load());
    EXPECT_EQ(read_.Notes.Messages.size(), 1u);
}

// ---------------------------------------------------------------- picture headers

TEST(HostilePictureHeaders, SizesTheDataCannotFillAreRefusedBeforeDecoding)
{
    const std::string tooShort = "too short for the picture it describes";
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string message; // part of the expected error
    };
    std::vector<Case> cases;
    {
        // sizes whose data a few hundred bytes could hold compressed, so
        // that each reader's own count of its data refuses them
        std::string tga(18, '\0');
        tga[2] = 2;   // true colour, flat
        tga[12] = 64; // 64 x 64
        tga[14] = 64;
        tga[16] = 24;
        cases.push_back({"tga flat, pixels missing", tga + std::string(3000, 'x'), tooShort});
        tga[2] = 10; // run-length: packets of 128 pixels for 10 of the 32 rows
        std::string packets;
        for (int i = 0; i < 10; ++i)
            packets += std::string("\xff\x10\x20\x30", 4);
        cases.push_back({"tga run-length, packets missing", tga + packets, tooShort});
        tga[12] = 0, tga[13] = 0x10; // 4096 x 4096 in 58 bytes
        tga[14] = 0, tga[15] = 0x10;
        cases.push_back({"tga of 16 million pixels in 58 bytes", tga + packets, tooShort});
    }
    cases.push_back({"ppm pixels missing", "P6\n64 64\n255\n" + std::string(100, 'x'), tooShort});
    cases.push_back(
        {"ppm of 16 million pixels in 118 bytes", "P6\n4096 4096\n255\n" + std::string(100, 'x'), tooShort});
    cases.push_back(
        {"pgm 16-bit samples half there", "P5\n64 64\n65535\n" + std::string(64 * 64, 'x'), tooShort});
    {
        // a canvas of 256 million pixels, a tiny frame, no more data
        std::string gif = "GIF89a";
        Le16(gif, 16000);
        Le16(gif, 16000);
        gif += std::string("\x00\x00\x00", 3);
        gif += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b", 16);
        cases.push_back({"gif canvas without data", gif, tooShort});
    }
    TXKTSingleImage img(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            img.SetPixel32(x, y, 0xFF000000u | uint32_t(x) << 16 | uint32_t(y) << 8 | uint32_t(x ^ y));
    const std::vector<uint8_t> jpeg = img.SaveToMemory("jpg");
    {
        const std::string whole(jpeg.begin(), jpeg.end());
        cases.push_back(
            {"jpeg cut short", whole.substr(0, whole.size() * 6 / 10), "Premature end of JPEG file"});
        // the same header claiming 16000 x 16000: its few kilobytes cannot hold that
        std::string big = whole;
        for (size_t i = 2; i + 9 < big.size(); ++i)
            if (uint8_t(big[i]) == 0xFF && uint8_t(big[i + 1]) == 0xC0) {
                big[i + 5] = char(16000 >> 8), big[i + 6] = char(16000 & 0xFF);
                big[i + 7] = char(16000 >> 8), big[i + 8] = char(16000 & 0xFF);
                break;
            }
        cases.push_back({"jpeg claiming a large picture", big, tooShort});
        // an end marker right after the scan header: no pixel data at all
        std::string hollow = whole.substr(0, whole.find(std::string("\xff\xda", 2)));
        hollow += std::string("\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00\xff\xd9", 16);
        cases.push_back({"jpeg without scan data", hollow, "JPEG"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = LoadError(Bytes(c.bytes));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }

    // whole files of the same kinds still decode
    const std::string gif1x1(
        "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00\x00\x00"
        "\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
        43);
    for (const std::vector<uint8_t>& whole :
         {Bytes(gif1x1), jpeg, img.SaveToMemory("tga"), img.SaveToMemory("ppm")})
        EXPECT_EQ(LoadError(whole), "");
}

// A file goes only to the decoder its first bytes name: a damaged JPEG is the
// JPEG decoder's failure (no second JPEG decoder takes it), and a BMP header
// that reader refuses is not handed to another reader.
TEST(HostilePictureHeaders, AFileGoesOnlyToTheDecoderOfItsKind)
{
    TXKTSingleImage img(32, 32);
    const std::vector<uint8_t> jpeg = img.SaveToMemory("jpg");
    std::vector<uint8_t> lossless = jpeg;
    for (size_t i = 2; i + 1 < lossless.size(); ++i)
        if (lossless[i] == 0xFF && lossless[i + 1] == 0xC0) {
            lossless[i + 1] = 0xC3; // a coding process no decoder here reads
            break;
        }
    EXPECT_EQ(LoadError(lossless).rfind("JPEG decode failed", 0), 0u) << LoadError(lossless);
    // stray bytes between two markers: the JPEG decoder passes over them, and
    // it alone decides (the file is not offered to another reader)
    std::vector<uint8_t> stray = jpeg;
    stray.insert(stray.begin() + 2, {0x00, 0x13});
    EXPECT_EQ(LoadError(stray), "");
    std::string bmp = "BM";
    bmp += std::string(12, '\0');
    bmp += std::string("\x07\x00\x00\x00", 4); // no header size that reader knows
    bmp += std::string(64, '\x01');
    EXPECT_EQ(LoadError(Bytes(bmp)), "Unsupported image format");
}

// ---------------------------------------------------------------- lines and keys

TEST_F(HostileLimits, ALineWithoutEndEndsTheLoadWithAMessage)
{
    const std::string longLine = "# " + std::string((size_t(17) << 20), 'x') + "\n";
    const std::string error = LoadOnly(Model("long.cmz", longLine));
    EXPECT_NE(error.find("line longer than 16 MB"), std::string::npos) << error.substr(0, 200);
    const fs::path obj = dir_ / "long.obj";
    WriteAll(obj, "v 0 0 0\nv 1 0 0\nv 0 1 0\n# " + std::string((size_t(17) << 20), 'y') + "\nf 1 2 3\n");
    const std::string objError = LoadOnly(obj);
    EXPECT_NE(objError.find("line longer than 16 MB"), std::string::npos) << objError.substr(0, 200);
}

// One key line of great depth once grew the store by its square on the next
// write (every parent key stored with its whole path); such a key is skipped.
TEST_F(HostileLimits, SettingsStoreKeysAreCappedInDepthAndLength)
{
    RegWriteString("Keep\\A", "first");
    const fs::path file = RegistryFilePath();
    std::string deep = "[Software\\Tarnwell Labs\\Candelorix4";
    for (int i = 0; i < 20000; ++i)
        deep += "\\k";
    deep += "]\n\"v\"=\"deep\"\n";
    std::string text = ReadAll(file) + deep;
    text += "[" + std::string(5000, 'w') + "]\n\"v\"=\"long\"\n";
    WriteAll(file, text);
    const auto before = fs::file_size(file);
    RegWriteString("Keep\\B", "second");
    EXPECT_LT(fs::file_size(file), before) << "the deep and long keys were written back";
    EXPECT_EQ(RegReadString("Keep\\A", ""), "first");
    EXPECT_EQ(RegReadString("Keep\\B", ""), "second");
    // the same through the store's calls: refused, and nothing stored
    std::string name;
    for (int i = 0; i < 40; ++i)
        name += "k\\";
    EXPECT_THROW(RegWriteString(name + "v", "x"), ERegistryError);
    EXPECT_EQ(RegReadString(name + "v", "default"), "default");
    EXPECT_THROW(RegWriteString(std::string(2000, 'k') + "\\v", "x"), ERegistryError);
    EXPECT_EQ(ReadAll(file).find("kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"), std::string::npos);
}

// ---------------------------------------------------------------- render size

// A model file asking for its 16384 x 16384 view at 200 % once sized the
// buffers for a billion pixels (about 44 GB); the size is held to the budget
// with a warning before anything is allocated.
TEST_F(HostileLimits, RenderSizeFromAModelFileIsHeldToTheBudget)
{
    InstallHeadlessApp(doc); // the window's own size steps, run on this thread
    const fs::path model =
        Model("huge.cmz", "# view width = 16384\n# view height = 16384\n# Export Resolution = 200\n");
    // the model file's render-size steps, as the program takes them
    const TModelRead read = LoadModel(doc, scene, doc.Session().Control, model.string());
    ASSERT_EQ(read.Error, "");
    ApplyModelRead(doc, read);
    EXPECT_LE(int64_t(doc.Camera.ViewWidth) * doc.Camera.ViewHeight, MaxRenderPixels);
    EXPECT_EQ(doc.Camera.ViewWidth, doc.Camera.ViewHeight);
    EXPECT_GE(int64_t(doc.Camera.ViewWidth) * doc.Camera.ViewHeight, MaxRenderPixels * 99 / 100);
    const auto dialogs = dynamic_cast<THeadlessMainWindow&>(MainWindow()).Snapshot().dialogs;
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back().rfind("A render of 32768 x 32768 pixels is larger than", 0), 0u)
        << dialogs.back();
    // and any other way to the size: the view geometry holds it as well
    UpdateViewGeometry(doc.Camera, 100000, 30);
    EXPECT_EQ(doc.Camera.ViewWidth, MaxRenderSide);
    EXPECT_LE(int64_t(doc.Camera.ViewWidth) * doc.Camera.ViewHeight, MaxRenderPixels);
}

} // namespace
