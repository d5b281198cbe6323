#pragma once
// A test's own temporary folder, removed with all it holds at the end; the
// test folder is also where its settings store lives (CANDELORIX_CONFIG_DIR):
// nothing a test writes reaches the home folder. And the whole files the
// tests write and read back.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <stdlib.h>

#include "tests/common/ScopedEnvironment.h"

namespace cx::test_support {

// A folder of its own under the system's temporary folder.
class TTempFolder
{
  public:
    explicit TTempFolder(const std::string& prefix = "cx-test")
    {
        std::error_code ec;
        std::string name = (std::filesystem::temp_directory_path(ec) / (prefix + "-XXXXXX")).string();
        if (ec || mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("no temporary folder for " + prefix);
        path_ = name;
    }
    ~TTempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    // Without a separator at the end.
    const std::string& Path() const { return path_; }
    // A file or folder name inside it.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A temporary folder that is the settings folder from its making on, and
// until it goes: then the settings folder is the one before it again (not a
// folder that is gone, which the next test's store would make again).
class TTestFolder : public TTempFolder
{
  public:
    explicit TTestFolder(const std::string& prefix = "cx-test") : TTempFolder(prefix)
    {
        env_.Set("CANDELORIX_CONFIG_DIR", Path());
    }

  private:
    TScopedEnvironment env_;
};

// The bytes of a file (empty when it cannot be read).
inline std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes a file of these bytes, with the folders it needs.
inline void WriteAll(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every file under `folder` by its path inside it, with its mode and bytes
// ("<mode> <bytes>", the mode in decimal); folders as "/" and links as
// "-> target". What cannot be read is left out (a folder that is not there
// gives nothing): what a save or a reader left behind.
inline std::map<std::string, std::string> FolderSnapshot(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path p = it->path();
        // (appended: GCC 12 warns falsely of an overlap in assigning a literal here)
        std::string what;
        if (it->is_symlink(ec)) {
            what.append("-> ");
            what += fs::read_symlink(p, ec).string();
        } else if (it->is_directory(ec)) {
            what.push_back('/');
        } else {
            struct stat st
            {
            };
            ::stat(p.c_str(), &st);
            what += std::to_string(st.st_mode & 0777);
            what.push_back(' ');
            what += ReadAll(p);
        }
        files.emplace(fs::relative(p, folder, ec).string(), std::move(what));
    }
    return files;
}

} // namespace cx::test_support
