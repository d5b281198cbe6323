#pragma once
// A test's own temporary folder, which is also where its settings store
// lives (CANDELORIX_CONFIG_DIR): nothing a test writes reaches the home
// folder, and the folder goes with the test.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <stdlib.h>

namespace cx::test_support {

class TTestFolder {
public:
    TTestFolder()
    {
        char dir[] = "/tmp/cx-test-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            ADD_FAILURE() << "no temporary folder";
        path_ = dir;
        setenv("CANDELORIX_CONFIG_DIR", dir, 1);
    }
    ~TTestFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TTestFolder(const TTestFolder&) = delete;
    TTestFolder& operator=(const TTestFolder&) = delete;
    const std::string& Path() const { return path_; }
    // A file or folder name inside it.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace cx::test_support
