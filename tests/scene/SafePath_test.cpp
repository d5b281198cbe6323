// Paths from outside are taken only inside the folder the program chose.
#include "store/SafePath.h"
#include "tests/common/TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace cx;
namespace fs = std::filesystem;

TEST(SafePath, ResolveInsideTheRootOnly)
{
    const test_support::TTempFolder temp("cx-safepath");
    const fs::path base = temp.Path();
    fs::create_directories(base / "share" / "job");
    fs::create_directories(base / "outside");
    std::ofstream(base / "share" / "job" / "model.cmz") << "m";
    std::ofstream(base / "outside" / "secret.txt") << "s";
    // escape.cmz sits inside the share but points outside, so its expected refusal shows the
    // link's target is judged, not just its spelling.
    fs::create_symlink(base / "outside" / "secret.txt", base / "share" / "job" / "escape.cmz");
    fs::create_directory_symlink(base / "outside", base / "share" / "door");
    fs::create_symlink(base / "share" / "job" / "model.cmz", base / "share" / "alias.cmz");
    const std::string root = (base / "share").string();
    // The resolved form of the job file, which every taken spelling that contains "model" must
    // come back as.
    const std::string model = fs::canonical(base / "share" / "job" / "model.cmz").string();

    struct Case
    {
        std::string path;
        bool taken;
    };
    // "job/../job/model.cmz" stays inside yet is refused, so any ".." part refuses a path. The
    // last spelling is 15 bytes, with a NUL after "model.cmz".
    const Case cases[] = {
        {"job/model.cmz", true},
        {"job\\model.cmz", true},
        {"./job/model.cmz", true},
        {(base / "share" / "job" / "model.cmz").string(), true}, // absolute, inside
        {"alias.cmz", true},                                     // a link that stays inside
        {"../outside/secret.txt", false},
        {"job/../../outside/secret.txt", false},
        {"job/../job/model.cmz", false}, // no ".." at all
        {(base / "outside" / "secret.txt").string(), false},
        {"job/escape.cmz", false},  // a link out of the share
        {"door/secret.txt", false}, // a folder link out of the share
        {"job/missing.cmz", false},
        {"", false},
        {".", false}, // the root itself
        {std::string("job/model.cmz\0x", 15), false},
    };
    for (const auto& c : cases) {
        const auto r = ResolveInside(root, c.path);
        EXPECT_EQ(r.has_value(), c.taken) << c.path;
        // alias.cmz has no "model" in its name, so what it resolves to goes unchecked here.
        if (r && c.path.find("model") != std::string::npos) {
            EXPECT_EQ(*r, model) << c.path;
        }
    }
    // A root that does not exist takes nothing.
    EXPECT_FALSE(ResolveInside((base / "nothing").string(), "job/model.cmz"));
    // PathBelow is strictly below. A trailing slash on the base is fine, "/a/bc" only shares a
    // prefix with "/a/b", and the base is not below itself.
    EXPECT_TRUE(PathBelow("/a/b", "/a/b/c"));
    EXPECT_TRUE(PathBelow("/a/b/", "/a/b/c"));
    EXPECT_FALSE(PathBelow("/a/b", "/a/bc"));
    EXPECT_FALSE(PathBelow("/a/b", "/a/b"));
}
