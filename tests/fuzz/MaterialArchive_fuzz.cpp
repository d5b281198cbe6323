// A material archive as the online library (or anyone posing as it) may
// send it, unpacked as the renderer's download does (its material text into
// a private folder) and as the host extension's does (the text's first
// embedded texture into a private folder): nothing is ever written outside
// the private folder, nothing beyond the size cap, and what is written is
// what the archive holds. An upload archive built of the text reads back
// as built.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "online/client/MaterialArchive.h"
#include "tests/common/TestFolder.h"
#include "tests/fuzz/FuzzCommon.h"

namespace {

// Small enough that a packed bomb reaches it at once.
constexpr int64_t kCap = int64_t(256) << 10;

namespace fs = std::filesystem;

bool Inside(const std::string& folder, const std::string& path)
{
    const fs::path f = fs::path(folder).lexically_normal(), p = fs::path(path).lexically_normal();
    const std::string fs_ = f.string(), ps = p.string();
    return ps.size() > fs_.size() && ps.compare(0, fs_.size(), fs_) == 0 &&
           (fs_.back() == '/' || ps[fs_.size()] == '/');
}

// Everything in the cage lies in the private folder, as plain files.
void CheckCage(const std::string& cage, const std::string& privateFolder)
{
    using cx::fuzz::Require;
    std::string plain = privateFolder;
    while (!plain.empty() && plain.back() == '/')
        plain.pop_back();
    const std::string own = fs::path(plain).filename().string();
    for (const auto& [name, bytes] : cx::fuzz::FolderSnapshot(cage)) {
        const bool isFolder = name == own;
        Require(isFolder || name.rfind(own + "/", 0) == 0, "nothing is written outside the private folder");
        if (!isFolder) {
            Require(name.find('/', own.size() + 1) == std::string::npos, "files go straight into the folder");
            const size_t mode = bytes.find(' ');
            Require(bytes != "/" && !bytes.starts_with("-> ") && mode != std::string::npos,
                    "what is written is a plain file");
            Require(int64_t(bytes.size() - mode - 1) <= kCap, "no file is larger than the cap");
        }
    }
    struct stat st
    {
    };
    Require(::stat(privateFolder.c_str(), &st) == 0 && (st.st_mode & 077) == 0,
            "the private folder is the user's alone");
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace cx;
    using fuzz::Require;
    const std::string_view zip(reinterpret_cast<const char*>(data), size);
    const std::string cage = fuzz::WorkFolder() + "archive/";
    std::error_code ec;
    fs::remove_all(cage, ec);
    fs::create_directories(cage, ec);
    const std::string folder = MakePrivateFolder(cage);

    bool read = false;
    TArchiveEntry entry;
    try {
        entry = ReadFirstArchiveEntry(zip, kCap);
        read = true;
        Require(int64_t(entry.Data.size()) <= kCap, "an entry is read no further than the cap");
    } catch (const EArchiveError&) {
    }
    try {
        const std::string path = ExtractFirstEntry(zip, folder, kCap);
        Require(read, "what cannot be read is not extracted");
        Require(Inside(folder, path), "the material text goes into the private folder");
        Require(test_support::ReadAll(path) == entry.Data, "the file holds the archive's entry");
    } catch (const EArchiveError&) {
        // the folder is new: no name in it is taken
        Require(!read, "an archive that reads is extracted");
    }
    if (read) {
        if (const auto texture = FindEmbeddedTexture(entry.Data)) {
            Require(texture->FileName.size() > 4 &&
                        texture->FileName.compare(texture->FileName.size() - 4, 4, ".png") == 0 &&
                        texture->FileName.find_first_of("/\\") == std::string::npos,
                    "the texture's name is a plain file name ending in .png");
            try {
                const std::string path = SaveEmbeddedTexture(*texture, folder);
                Require(Inside(folder, path), "the texture goes into the private folder");
                Require(fs::file_size(path, ec) <= texture->Base64.size(), "the texture is its decoded data");
            } catch (const EArchiveError&) {
            }
        }
        // what an upload sends reads back as it was built
        const std::vector<std::string> lines = Lines(entry.Data);
        std::string text = "# Title = t\r\n# Categories = c\r\n";
        for (const std::string& line : lines)
            text += line + "\r\n";
        const std::string upload = BuildUploadArchive("t", "c", lines);
        Require(ReadFirstArchiveEntry(upload, int64_t(text.size()) + 1).Data == text,
                "an upload archive reads back as built");
    }
    CheckCage(cage, folder);
    return 0;
}
