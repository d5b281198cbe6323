// Every OBJ file of the packaged test-model collection (assimp-testmodels)
// through the model reader: a robustness run, not a golden comparison. Each
// file must load without a crash, within a bounded time, into a store whose
// counts and indices are consistent. Skipped when the package is missing.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "formats/ModelReader.h"
#include "formats/ObjMtl.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/Scene.h"
#include "scene/Triangle.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/ScopedEnvironment.h"
#include "tests/common/StoreChecks.h"
#include "tests/common/TestDocument.h"

namespace fs = std::filesystem;
using namespace cx;

namespace {

std::vector<fs::path> PackageObjFiles()
{
    std::vector<fs::path> files;
    // "2>/dev/null" keeps dpkg's complaint about an uninstalled package out of the test log. The
    // loop then reads nothing, and the empty list turns into a skip.
    FILE* p = ::popen("dpkg -L assimp-testmodels 2>/dev/null", "r");
    if (!p) return files;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) {
        std::string line(buf);
        // The trailing newline and carriage return are stripped so the extension check sees the
        // path's real last characters and is_regular_file gets the exact path.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        // A name needs at least one character before the extension. For example, "/m/a.OBJ"
        // lowercases to ".obj" and is kept. Listed directories and other non-files fail
        // is_regular_file and are dropped.
        if (line.size() > 4) {
            std::string ext = line.substr(line.size() - 4);
            for (char& c : ext)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            if (ext == ".obj" && fs::is_regular_file(line)) files.emplace_back(line);
        }
    }
    ::pclose(p);
    return files;
}

// Face lines of an ASCII file and the most triangles they can give.
int64_t MaxTriangles(const fs::path& file, int64_t& faceLines)
{
    std::ifstream in(file, std::ios::binary);
    std::string line;
    int64_t most = 0;
    faceLines = 0;
    // A line is a face only when its first non-blank character is 'f' or 'F' followed by a space
    // or tab. So "f 1 2 3" counts, while "fo 1" and a bare "f" do not.
    while (std::getline(in, line)) {
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || (line[b] != 'f' && line[b] != 'F') || b + 1 >= line.size() ||
            (line[b + 1] != ' ' && line[b + 1] != '\t'))
            continue;
        ++faceLines;
        // Corners are counted as runs of non-blank characters. For example, "f 1/1 2/2 3/3 4/4"
        // gives 4, whatever the slashes inside each run.
        int64_t corners = 0;
        bool in = false;
        for (size_t i = b + 1; i < line.size(); ++i) {
            const bool blank = line[i] == ' ' || line[i] == '\t' || line[i] == '\r';
            if (!blank && !in) ++corners;
            in = !blank;
        }
        // A polygon of n corners fans into at most n - 2 triangles, so the quad above adds 2. A
        // line with fewer than three corners adds nothing. The sum is the upper bound the loaded
        // count is checked against.
        most += corners > 2 ? corners - 2 : 0;
    }
    return most;
}

class ObjCorpus : public test_support::TSceneDocumentTest
{
  protected:
    test_support::TScopedEnvironment env_;
    void SetUp() override
    {
        // The process id keeps concurrent runs out of each other's folders. remove_all first
        // clears anything left under the same name by an earlier run.
        root_ = fs::temp_directory_path() / ("cx_objcorpus_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "config");
        // The configuration folder is set through env_ before any load. As a result, settings
        // written during the loads land inside the temporary root that TearDown removes.
        env_.Set("CANDELORIX_CONFIG_DIR", (root_ / "config").c_str());
        InstallObjMtlReader();
    }
    void TearDown() override { fs::remove_all(root_); }
    test_support::TProcessStateScope processState_{doc};
    fs::path root_;
};

TEST_F(ObjCorpus, EveryPackagedObjFileLoadsSafely)
{
    const std::vector<fs::path> files = PackageObjFiles();
    if (files.empty()) GTEST_SKIP() << "assimp-testmodels is not installed";

    // Copies of the folders, so nothing is ever written beside the package's files.
    std::set<fs::path> folders;
    // Each folder is collected once, even when it holds several OBJ files, so it is copied once
    // together with whatever sits beside its models.
    for (const fs::path& f : files)
        folders.insert(f.parent_path());
    int n = 0;
    for (const fs::path& folder : folders) {
        // Copies are numbered set0, set1, and so on, so two package folders with the same last
        // name cannot collide under root_.
        const fs::path copy = root_ / ("set" + std::to_string(n++));
        fs::copy(folder, copy, fs::copy_options::recursive);
        for (const fs::path& f : files) {
            if (f.parent_path() != folder) continue;
            const fs::path model = copy / f.filename();
            SCOPED_TRACE(f.string());
            // Each file gets its own process-state scope and its own scene. This way a stop
            // request set for one load is not seen by the next.
            test_support::TProcessStateScope eachFile{doc};
            TScene scene;

            std::string error;
            // The load runs on its own thread so this thread can time it. error is written only
            // there and read only after the future is ready.
            auto done = std::async(std::launch::async, [&] {
                error = LoadModel(doc, scene, eachFile.Control(), model.string()).Error;
            });
            // A hang detector, not a speed test: the slowest file loads in
            // milliseconds even under the sanitizers.
            if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
                // After 120 seconds a stop is requested. If the load still runs 30 seconds later,
                // the process ends at once, because the future's destructor would otherwise wait
                // on the hung thread forever.
                eachFile.Control().StopRequested = true;
                if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                    ADD_FAILURE() << "no end to the load";
                    // _Exit skips normal cleanup, so stdio is flushed first to get the failure and
                    // the printed lines into the log.
                    std::fflush(nullptr);
                    std::_Exit(1);
                }
                // A load that ended only when stopped still counts as a failure, but the checks
                // below still run on whatever the scene holds.
                ADD_FAILURE() << "the load ended only when stopped";
            }
            int64_t faceLines = 0;
            const int64_t most = MaxTriangles(model, faceLines);
            const int32_t count = scene.Triangles.Count();
            // The reader may drop faces but never make more triangles than the file's polygons can
            // give.
            EXPECT_LE(count, most);
            // an empty file is refused as such; every other file loads
            if (fs::file_size(model) == 0)
                EXPECT_EQ(error, "The model file \"" + model.filename().string() +
                                     "\" is empty: it holds no model.");
            else
                EXPECT_TRUE(error.empty()) << error;
            // Files whose content is known: every face kept.
            static const std::pair<const char*, int32_t> known[] = {
                {"box.obj", 12},         {"box_mat_with_spaces.obj", 12}, {"box_without_lineending.obj", 12},
                {"cube_usemtl.obj", 12}, {"cube_mtllib_after_g.obj", 12}, {"multiple_spaces.obj", 1},
                {"testmixed.obj", 12},   {"concave_polygon.obj", 64},
            };
            // Known files are matched by file name alone, so a listed name is checked in whichever
            // package folder it appears.
            for (const auto& [name, triangles] : known)
                if (f.filename() == name) {
                    EXPECT_EQ(count, triangles);
                }
            // The run stops at the first broken triangle link, before the loop below uses
            // VertexIndex to look up positions.
            ASSERT_NO_FATAL_FAILURE(cx::test_support::ExpectTriangleLinksValid(scene));
            for (int32_t i = 0; i < count; ++i) {
                const TTriangle& t = scene.Triangles[i];
                for (int k = 0; k < 3; ++k) {
                    const TVec3& p = scene.Vertices[size_t(t.VertexIndex[k])];
                    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
                }
                // A triangle of area below 1e-6 fails the run, so a degenerate face of a file must
                // not reach the store.
                ASSERT_GE(double(t.Area(scene)), 1e-6);
            }
            // Each file prints one summary line, with its error appended only when the load
            // reported one.
            std::printf("  %-40s %7d triangles %4d materials%s%s\n", f.filename().c_str(), count,
                        scene.Materials.Count(), error.empty() ? "" : "  error: ", error.c_str());
        }
    }
}

} // namespace
