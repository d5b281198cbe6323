// Zip archives made at test time, with any entry names and contents.
#pragma once

#include <minizip/zip.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace cx::test {

// Builds the archive in a fresh temporary file, reads its bytes back and removes the file, so the
// caller holds the whole archive as a string.
inline std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string name = (std::filesystem::temp_directory_path() / "cx_zipfixture_XXXXXX").string();
    char* path = name.data();
    // mkstemp only reserves a unique name; the descriptor is closed so zipOpen64 can open the same
    // path itself in create mode.
    const int fd = ::mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp");
    ::close(fd);
    zipFile z = zipOpen64(path, APPEND_STATUS_CREATE);
    if (!z) throw std::runtime_error("zipOpen64");
    for (const auto& [name, data] : entries) {
        zip_fileinfo info{};
        zipOpenNewFileInZip64(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0);
        zipWriteInFileInZip(z, data.data(), unsigned(data.size()));
        zipCloseFileInZip(z);
    }
    // The archive is complete only after zipClose, so it must come before the file is read back.
    zipClose(z, nullptr);
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::remove(path);
    return ss.str();
}

// Writes a 32-bit little-endian value at offset.
inline void PutLE32(std::string& bytes, size_t offset, uint32_t v)
{
    // Lowest byte first: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        bytes[offset + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// Makes every stated uncompressed size of the archive `size` (a lie).
inline void StateUncompressedSize(std::string& zip, uint32_t size)
{
    // Local headers hold the uncompressed size 22 bytes in, central-directory headers 24 bytes in;
    // the i + 30 bound keeps both 4-byte writes inside the string.
    for (size_t i = 0; i + 30 <= zip.size(); ++i) {
        if (zip.compare(i, 4, "PK\x03\x04") == 0)
            PutLE32(zip, i + 22, size);
        else if (zip.compare(i, 4, "PK\x01\x02") == 0)
            PutLE32(zip, i + 24, size);
    }
}

} // namespace cx::test
