/*
 * Builds and reads zip archives entirely in memory and writes their contents into a folder. A
 * TMemoryFile and the Mem callbacks let minizip read from a string_view or grow a std::string. The
 * file object's address is passed as the archive's path, and MemOpen hands it back as the stream.
 * BuildUploadArchive deflates one text entry, and ReadFirstArchiveEntry inflates the first entry
 * under a byte cap. ExtractFirstEntry and SaveEmbeddedTexture hand their bytes to
 * WriteFileInFolder, which reduces the name with SafeFileName and creates a new file with mode
 * 0600.
 */
#include "online/client/MaterialArchive.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <nettle/base64.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "store/FileOps.h"
#include "text/AsciiText.h"
#include "text/SafeFileName.h"

namespace cx {

namespace {

// --- zip files in memory for minizip ---------------------------------------------
struct TMemoryFile
{
    // When target is set, reads, sizes and seeks all use the string being written; otherwise they
    // use source.
    std::string_view source;       // reading
    std::string* target = nullptr; // writing
    uint64_t pos = 0;

    uint64_t Size() const { return target ? target->size() : source.size(); }
};

// The callers pass the TMemoryFile's address as the file name, so it comes back here unchanged as
// the stream every other callback receives; the mode is ignored.
voidpf MemOpen(voidpf, const void* file, int)
{
    return const_cast<void*>(file);
}

uLong MemRead(voidpf, voidpf stream, void* buf, uLong size)
{
    auto* f = static_cast<TMemoryFile*>(stream);
    const uint64_t total = f->Size();
    // At or past the end a read returns 0 bytes. Example: with size 100 and pos 90, a request for
    // 64 copies 10 bytes.
    if (f->pos >= total) return 0;
    const uint64_t n = std::min<uint64_t>(size, total - f->pos);
    const char* from = f->target ? f->target->data() : f->source.data();
    std::memcpy(buf, from + f->pos, n);
    f->pos += n;
    return uLong(n);
}

uLong MemWrite(voidpf, voidpf stream, const void* buf, uLong size)
{
    auto* f = static_cast<TMemoryFile*>(stream);
    if (!f->target) return 0;
    // Writing past the end grows the string, and resize fills any gap left by an earlier seek with
    // '\0' bytes.
    if (f->pos + size > f->target->size()) f->target->resize(f->pos + size);
    std::memcpy(f->target->data() + f->pos, buf, size);
    f->pos += size;
    return size;
}

ZPOS64_T MemTell(voidpf, voidpf stream)
{
    return static_cast<TMemoryFile*>(stream)->pos;
}

long MemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* f = static_cast<TMemoryFile*>(stream);
    uint64_t base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = f->pos;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = f->Size();
        break;
    default:
        return -1;
    }
    // In read mode a seek past the end fails. std::min keeps the subtraction from wrapping when
    // pos already lies beyond the end. Example: size 100, SEEK_CUR from pos 40 with offset 70: 70
    // > 60, so -1 is returned.
    if (offset > f->Size() - std::min(base, f->Size()) && !f->target) return -1;
    f->pos = base + offset;
    return 0;
}

// There is nothing to release, because the TMemoryFile belongs to the caller.
int MemClose(voidpf, voidpf)
{
    return 0;
}

int MemError(voidpf, voidpf)
{
    return 0;
}

// This is the callback table that zipOpen2_64 and unzOpen2_64 take together with a TMemoryFile
// address.
zlib_filefunc64_def MemoryFunctions()
{
    zlib_filefunc64_def f{};
    f.zopen64_file = &MemOpen;
    f.zread_file = &MemRead;
    f.zwrite_file = &MemWrite;
    f.ztell64_file = &MemTell;
    f.zseek64_file = &MemSeek;
    f.zclose_file = &MemClose;
    f.zerror_file = &MemError;
    return f;
}

// Name with its extension (from the last "." of the name) made ext.
std::string WithExtension(const std::string& name, std::string_view ext)
{
    // A dot at position 0 is not taken as an extension. "a.b.jpg" gives "a.b.png", ".jpg" gives
    // ".jpg.png", and "tex" gives "tex.png".
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + std::string(ext);
}

} // namespace

std::string BuildUploadArchive(std::string_view title, std::string_view categories,
                               const std::vector<std::string>& lines)
{
    // The text has two header lines and then each definition line, and every line ends in CR LF.
    std::string text =
        "# Title = " + std::string(title) + "\r\n# Categories = " + std::string(categories) + "\r\n";
    for (const std::string& line : lines)
        text += line + "\r\n";

    std::string zip;
    TMemoryFile file;
    file.target = &zip;
    zlib_filefunc64_def functions = MemoryFunctions();
    // APPEND_STATUS_CREATE starts a fresh archive in the empty string zip.
    zipFile z = zipOpen2_64(&file, APPEND_STATUS_CREATE, nullptr, &functions);
    if (!z) throw EArchiveError("Unable to create the material archive");
    zip_fileinfo info{};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The date is set only when localtime_r succeeds and the year is 1980 or later, the earliest a
    // zip date holds. Otherwise the zeroed date stays.
    if (localtime_r(&now, &local) && local.tm_year >= 80) {
        info.tmz_date.tm_sec = uInt(local.tm_sec);
        info.tmz_date.tm_min = uInt(local.tm_min);
        info.tmz_date.tm_hour = uInt(local.tm_hour);
        info.tmz_date.tm_mday = uInt(local.tm_mday);
        info.tmz_date.tm_mon = uInt(local.tm_mon);
        info.tmz_date.tm_year = uInt(local.tm_year + 1900);
    }
    // The entry takes no extra fields and no comment, is deflated at the default level, and is not
    // raw, so minizip writes the usual header and CRC.
    bool ok = zipOpenNewFileInZip64(z, "Material.txt", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(z, text.data(), unsigned(text.size())) == ZIP_OK;
    // Each close call comes before "&& ok", so short-circuiting never skips it even after an
    // earlier failure, while ok still keeps that failure.
    ok = zipCloseFileInZip(z) == ZIP_OK && ok;
    ok = zipClose(z, nullptr) == ZIP_OK && ok;
    if (!ok) throw EArchiveError("Unable to create the material archive");
    return zip;
}

TArchiveEntry ReadFirstArchiveEntry(std::string_view zip, int64_t maxBytes)
{
    TMemoryFile file;
    file.source = zip;
    zlib_filefunc64_def functions = MemoryFunctions();
    unzFile u = unzOpen2_64(&file, &functions);
    if (!u) throw EArchiveError("The material archive is damaged or is no zip archive");
    // TCloser closes the unzip handle on every exit, including each throw below.
    struct TCloser
    {
        unzFile u;
        ~TCloser() { unzClose(u); }
    } closer{u};
    if (unzGoToFirstFile(u) != UNZ_OK) throw EArchiveError("The material archive is empty");
    unz_file_info64 info{};
    // The first call learns only the name's length. The second call fills a buffer of exactly that
    // size.
    if (unzGetCurrentFileInfo64(u, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        throw EArchiveError("The material archive is damaged");
    TArchiveEntry entry;
    entry.Name.resize(info.size_filename);
    if (info.size_filename > 0 &&
        unzGetCurrentFileInfo64(u, &info, entry.Name.data(), uLong(entry.Name.size()), nullptr, 0, nullptr,
                                0) != UNZ_OK)
        throw EArchiveError("The material archive is damaged");
    // the file would be made under the name cut at the NUL, not the one checked
    if (entry.Name.find('\0') != std::string::npos)
        throw EArchiveError("The material archive names its entry with a NUL byte");
    // Bit 0 of the general-purpose flag marks an encrypted entry.
    if (info.flag & 1) throw EArchiveError("The material archive is encrypted");
    const std::string tooLarge =
        "The material archive unpacks to more than " + std::to_string(maxBytes) + " bytes";
    // The declared size refuses a large entry before any inflating. The loop below checks the
    // bytes that really come out.
    if (info.uncompressed_size > uint64_t(maxBytes)) throw EArchiveError(tooLarge);
    if (unzOpenCurrentFile(u) != UNZ_OK) throw EArchiveError("The material archive is damaged");
    // the stated size may lie: the cap holds for what really comes out
    char block[65536];
    for (;;) {
        const int n = unzReadCurrentFile(u, block, sizeof block);
        if (n < 0) {
            unzCloseCurrentFile(u);
            throw EArchiveError("The material archive is damaged");
        }
        if (n == 0) break;
        // The check runs before appending, so Data never exceeds maxBytes. Example: with maxBytes
        // 100 and 96 bytes held, a read of 8 bytes throws.
        if (int64_t(entry.Data.size()) + n > maxBytes) {
            unzCloseCurrentFile(u);
            throw EArchiveError(tooLarge);
        }
        entry.Data.append(block, size_t(n));
    }
    // Closing after a full read is where minizip reports a CRC mismatch, so this close is checked
    // here rather than left to TCloser.
    if (unzCloseCurrentFile(u) != UNZ_OK) throw EArchiveError("The material archive is damaged");
    return entry;
}

// A '/' is added only when parent is non-empty and lacks one. An empty result from
// FsMakeUniqueFolder counts as failure, and the message uses the current errno.
std::string MakePrivateFolder(const std::string& parent)
{
    std::string name = parent;
    if (!name.empty() && name.back() != '/') name += '/';
    name = FsMakeUniqueFolder(name + "dl");
    if (name.empty())
        throw std::runtime_error("Cannot create a temporary folder: " + std::string(std::strerror(errno)));
    return name + "/";
}

std::string WriteFileInFolder(const std::string& folder, std::string_view name, std::string_view data,
                              std::string_view fallback)
{
    // A name holding a NUL byte is refused before it reaches SafeFileName.
    if (name.find('\0') != std::string_view::npos)
        throw EArchiveError("Unable to create a file whose name holds a NUL byte");
    std::string safe = SafeFileName(name);
    // When nothing is left after the reduction, the caller's fallback name is used.
    if (safe.empty()) safe = std::string(fallback);
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += safe;
    // a new file of its own; one that cannot be written whole is removed
    const std::string failed = FsWriteNewFile(path, data.data(), data.size(), 0600, true);
    // FsWriteNewFile returns an empty string on success, or else the reason, which goes into the
    // message with the path.
    if (!failed.empty()) throw EArchiveError("Unable to write file " + path + ": " + failed);
    return path;
}

std::string ExtractFirstEntry(std::string_view zip, const std::string& folder, int64_t maxBytes)
{
    const TArchiveEntry entry = ReadFirstArchiveEntry(zip, maxBytes);
    // The entry's own name is used, and "Material.txt" only when nothing usable remains of it.
    return WriteFileInFolder(folder, entry.Name, entry.Data, "Material.txt");
}

std::optional<TEmbeddedTexture> FindEmbeddedTexture(std::string_view materialText)
{
    std::string name;
    size_t start = 0;
    while (start < materialText.size()) {
        size_t end = materialText.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = materialText.size();
        const std::string_view line = materialText.substr(start, end - start);
        // Lines split at each CR or LF. A CR LF pair therefore yields an empty line between them,
        // which matches neither prefix.
        start = end + 1;
        if (line.starts_with("Texture = ")) {
            // Each "Texture = " line replaces the name, so the last one before the data line
            // counts; its prefix is 10 characters long.
            name = std::string(TrimControls(line.substr(10)));
        } else if (line.starts_with("Texture Data = ")) {
            std::string file = SafeFileName(name);
            if (file.empty()) file = "Texture.jpg";
            // The data prefix is 15 characters long. The fallback "Texture.jpg" becomes
            // "Texture.png" through WithExtension.
            return TEmbeddedTexture{WithExtension(file, ".png"), std::string(TrimControls(line.substr(15)))};
        }
    }
    // With no data line, including for empty text, there is no texture.
    return std::nullopt;
}

std::string SaveEmbeddedTexture(const TEmbeddedTexture& texture, const std::string& folder)
{
    // the text was capped when the archive was read; blanks and line breaks are skipped
    base64_decode_ctx ctx;
    base64_decode_init(&ctx);
    // BASE64_DECODE_LENGTH gives a bound on the output, for example 6 bytes for 8 characters.
    // length then receives the count actually written.
    std::string bytes(BASE64_DECODE_LENGTH(texture.Base64.size()), '\0');
    size_t length = bytes.size();
    if (!base64_decode_update(&ctx, &length, reinterpret_cast<uint8_t*>(bytes.data()), texture.Base64.size(),
                              texture.Base64.data()) ||
        !base64_decode_final(&ctx))
        throw EArchiveError("The material's texture data is damaged");
    // The buffer is trimmed to the bytes actually decoded.
    bytes.resize(length);
    return WriteFileInFolder(folder, texture.FileName, bytes, "Texture.png");
}

} // namespace cx
