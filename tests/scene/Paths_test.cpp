#include "scene/Paths.h"
#include "tests/common/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "store/NoFollowFolder.h"
#include "tests/common/TestFolder.h"

namespace fs = std::filesystem;
using namespace cx;

TEST(Paths, RelativeOrAbsolute)
{
    struct Case
    {
        const char* path;
        bool relative;
    } cases[] = {
        {"tex\\wood.png", true},
        {".\\wood.png", true},
        {"..\\x\\wood.png", true},
        {"c:\\t\\wood.png", false},
        {"C:/t/wood.png", false},
        {"\\\\server\\share\\a.png", false},
        {"/home/u/a.png", false},
        {"\\home\\u\\a.png", false},
        {"wood.png", true},
        {"", true},
        {"1:x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsRelativeModelPath(c.path), c.relative) << c.path;
}

TEST(Paths, NativeFormAndFileName)
{
    struct Case
    {
        const char* in;
        const char* native;
        const char* name;
    } cases[] = {
        {"a\\b\\c.png", "a/b/c.png", "c.png"},
        {"a\\\\b//c.png", "a/b/c.png", "c.png"},
        {"\\\\server\\share\\x.jpg", "/server/share/x.jpg", "x.jpg"},
        {"c:wood.png", "c:wood.png", "wood.png"},
        {"plain", "plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToNativePath(c.in), c.native) << c.in;
        EXPECT_EQ(ModelPathFileName(c.in), c.name) << c.in;
    }
}

TEST(Paths, ResolvesCaseAndSeparators)
{
    std::string tmpl = (fs::temp_directory_path() / "cx-paths-XXXXXX").string();
    const std::string dir = ::mkdtemp(tmpl.data());
    test_support::TScopedEnvironment env;
    env.Set("CANDELORIX_CONFIG_DIR", dir);
    fs::create_directories(dir + "/Model Files/House_Textures");
    std::ofstream(dir + "/Model Files/House_Textures/Wood Floor.JPG") << "x";
    std::ofstream(dir + "/Model Files/house.cmz") << "x";
    const std::string real = dir + "/Model Files/House_Textures/Wood Floor.JPG";

    struct Case
    {
        std::string path, modelFolder, want;
    } cases[] = {
        {real, "", real},
        {dir + "/model files/house_textures/wood floor.jpg", "", real},
        {dir + "\\MODEL FILES\\\\house_textures\\WOOD FLOOR.jpg", "", real},
        {dir + "/model files/./house_textures/../house_textures/wood floor.jpg", "", ""},
        // a drive path from the model's machine: the file of that name beside the model
        {"c:\\users\\bob\\wood floor.jpg", dir + "/model files/house_textures", real},
        // not found anywhere: the native path, so the open names it
        {dir + "\\nowhere\\x.png", "", dir + "/nowhere/x.png"},
    };
    for (const auto& c : cases) {
        const std::string got = ResolveModelPath(c.path, c.modelFolder);
        if (c.want.empty())
            EXPECT_TRUE(fs::equivalent(got, real)) << c.path << " -> " << got;
        else
            EXPECT_EQ(got, c.want) << c.path;
    }
    EXPECT_TRUE(ModelFileExists(dir + "/MODEL FILES/HOUSE.CMZ"));
    EXPECT_FALSE(ModelFileExists(dir + "/model files")); // a folder is not a file
    EXPECT_FALSE(ModelFileExists(""));
    EXPECT_FALSE(ModelFileExists(dir + "/model files/none.png"));

    // The folder of a model file gives it.
    EXPECT_EQ(ResolveModelPath("d:\\old\\WOOD FLOOR.JPG",
                               ModelFolderOf(dir + "/Model Files/House_Textures/house.cmz")),
              real);
    EXPECT_EQ(ModelFolderOf(""), "");
    fs::remove_all(dir);
}

TEST(Paths, SeesFilesThatComeAndGo)
{
    // Folder listings are reused between lookups; a file made or removed
    // right after a lookup must still be seen.
    std::string tmpl = (fs::temp_directory_path() / "cx-paths-XXXXXX").string();
    const std::string dir = ::mkdtemp(tmpl.data());
    std::ofstream(dir + "/First.PNG") << "x";
    EXPECT_EQ(ResolveModelPath(dir + "/first.png"), dir + "/First.PNG");
    for (int i = 0; i < 20; ++i) {
        const std::string name = "New" + std::to_string(i) + ".PNG";
        std::ofstream(dir + "/" + name) << "x";
        EXPECT_EQ(ResolveModelPath(dir + "/new" + std::to_string(i) + ".png"), dir + "/" + name);
        fs::remove(dir + "/" + name);
        EXPECT_FALSE(ModelFileExists(dir + "/new" + std::to_string(i) + ".png"));
        // the same name in another case takes its place
        const std::string other = "NEW" + std::to_string(i) + ".png";
        std::ofstream(dir + "/" + other) << "x";
        EXPECT_EQ(ResolveModelPath(dir + "/New" + std::to_string(i) + ".png"), dir + "/" + other);
    }
    fs::remove_all(dir);
}

// Inside a folder others write too (the shared folder of network
// rendering) every lookup, exact or without regard to case, goes through
// the no-follow folder: a link there, at a folder on the way or at the
// name, leads nowhere, and the case-blind search never lists a folder a
// link leads to outside. Once "SAMPLE_TEXTURES\OAK_FLOOR.PNG" found the
// user's picture through a link "sample_textures" to a folder outside.
TEST(Paths, LookupsInASharedFolderNeverFollowALink)
{
    const test_support::TTestFolder base("cx-paths-share");
    const std::string share = base / "share", outside = base / "outside";
    fs::create_directories(share + "/q10/Real");
    fs::create_directories(outside);
    std::ofstream(outside + "/Oak_Floor.png") << "the user's";
    std::ofstream(share + "/q10/Real/Tex.png") << "the job's";
    fs::create_directory_symlink(outside, share + "/q10/sample_textures");
    fs::create_symlink(outside + "/Oak_Floor.png", share + "/q10/Linked.png");
    SetNoFollowAreas({share}, nullptr);
    struct Case
    {
        std::string path, found; // found: what it resolves to, "" when nothing
        bool file;
    } cases[] = {
        {share + "/q10/REAL/TEX.PNG", share + "/q10/Real/Tex.png", true},
        {share + "/q10/real/tex.png", share + "/q10/Real/Tex.png", true},
        {share + "\\q10\\SAMPLE_TEXTURES\\OAK_FLOOR.PNG", "", false},
        {share + "/q10/sample_textures/Oak_Floor.png", "", false},
        {share + "/q10/sample_textures/oak_floor.png", "", false},
        // a link at the name is found as the link (its read is refused and told)
        {share + "/q10/linked.png", share + "/q10/Linked.png", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string resolved = ResolveModelPath(c.path);
        EXPECT_EQ(resolved.find(outside), std::string::npos) << resolved;
        if (!c.found.empty()) {
            EXPECT_EQ(resolved, c.found);
        }
        EXPECT_EQ(ModelFileExists(c.path), c.file);
    }
    SetNoFollowAreas({}, nullptr);
    // outside such a folder a link is the user's: followed as ever
    EXPECT_EQ(ResolveModelPath(share + "/q10/SAMPLE_TEXTURES/OAK_FLOOR.PNG"),
              share + "/q10/sample_textures/Oak_Floor.png");
}
