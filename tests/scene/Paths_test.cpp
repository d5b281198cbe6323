#include "scene/Paths.h"
#include "tests/common/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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
