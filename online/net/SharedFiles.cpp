#include "online/net/SharedFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "control/MainWindowCore.h"
#include "online/net/NetSettings.h"
#include "store/FileOps.h"
#include "store/NoFollowFolder.h"
#include "store/RunInputs.h"
#include "store/SafePath.h"
#include "store/Stream.h"
#include "text/AsciiText.h"

namespace cx {

namespace fs = std::filesystem;

namespace {

// Bytes read or written at a time.
constexpr size_t kBlock = size_t(1) << 20;

std::string Quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

std::string ResolvedFolder(const std::string& folder)
{
    std::error_code ec;
    const fs::path p = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(p, ec)) return {};
    return p.string();
}

// Where `path` lies: the folder it is reached from (the shared folder, the
// user's own setting, as given or resolved; else the path's own folder),
// the folders below that, and the file's name.
struct TSharePlace
{
    std::string root, below, name;
};

TSharePlace PlaceOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    TSharePlace place;
    place.name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string parent = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    place.root = parent;
    if (!NetSettings.NetSharedFolder.empty()) {
        std::string given = NetSettings.NetSharedFolder;
        if (given.back() != '/') given += '/';
        std::string resolved = ResolvedFolder(NetSettings.NetSharedFolder);
        if (!resolved.empty() && resolved.back() != '/') resolved += '/';
        for (const std::string& root : {given, resolved})
            if (!root.empty() && parent.size() >= root.size() && parent.compare(0, root.size(), root) == 0) {
                place.root = root;
                place.below = parent.substr(root.size());
                break;
            }
    }
    return place;
}

// The folder of `path`, reached from the shared folder without following a
// link below it, and the file's name in it. A path outside the shared
// folder is reached from its own folder. Empty, or why.
std::string OpenFolderOf(const std::string& path, bool make, TNoFollowFolder& folder, std::string& name)
{
    const TSharePlace place = PlaceOf(path);
    name = place.name;
    return folder.Open(place.root, place.below, make);
}

// What a peer put at one of the job's names in place of the master's own
// plain file or folder (a link, a pipe, an empty folder) is removed, never
// what it leads to, and told: it costs its own name, not the job. Empty,
// or why it stays.
std::string RemovePlanted(TNoFollowFolder& folder, const std::string& name, const std::string& refusal)
{
    if (std::string stays = folder.RemovePlanted(name); !stays.empty()) return stays;
    net::Report(refusal + " in the shared folder: it was removed (nothing it led to was touched)");
    return std::string();
}

// The folder of a file the master writes in the job folder, opened as
// OpenFolderOf opens it and made where missing, with whatever was planted
// on the way or at the file's own name cleared. Empty, or why.
std::string OpenForJobFile(const std::string& path, TNoFollowFolder& folder, std::string& name)
{
    const TSharePlace place = PlaceOf(path);
    name = place.name;
    std::string why;
    // one planted folder name cleared a round: the path has few
    for (int round = 0; round < 16; ++round) {
        why = folder.Open(place.root, place.below, true);
        if (why.empty() || !folder.Refused() || folder.RefusedName().empty()) break;
        const std::string refused = folder.RefusedName();
        const size_t slash = refused.find_last_of("/\\");
        TNoFollowFolder parent;
        if (parent
                .Open(place.root, slash == std::string::npos ? std::string() : refused.substr(0, slash),
                      false)
                .empty())
            why =
                RemovePlanted(parent, slash == std::string::npos ? refused : refused.substr(slash + 1), why);
        if (!why.empty()) return why;
    }
    if (!why.empty()) return why;
    if (std::string refused = folder.Look(name, nullptr); !refused.empty())
        return RemovePlanted(folder, name, refused);
    return std::string();
}

// Reads the open descriptor to its end, each block to `take`; `shown`
// names it. Empty, or why.
std::string ReadAllOf(int fd, const std::string& shown,
                      const std::function<std::string(const uint8_t*, size_t)>& take)
{
    std::vector<uint8_t> block(kBlock);
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Quoted(shown) + " cannot be read: " + FsReason(errno);
        if (got == 0) return std::string();
        if (std::string stop = take(block.data(), size_t(got)); !stop.empty()) return stop;
    }
}

// The seal of the bytes the descriptor holds from where it stands.
std::string SealOfDescriptor(int fd, const std::string& shown, TFileSeal& seal)
{
    TFileDigest digest;
    std::string why = ReadAllOf(fd, shown, [&digest](const uint8_t* data, size_t size) {
        digest.Add(data, size);
        return std::string();
    });
    seal = digest.Seal();
    return why;
}

// The seal of the master's own file (outside the shared folder, or the job's
// own when the job folder is the model's).
std::string SealOfSource(const std::string& source, TFileSeal& seal)
{
    try {
        TFileStream in(source, TFileStream::fmOpenRead);
        return SealOfDescriptor(in.Handle(), source, seal);
    } catch (const std::exception& e) {
        return e.what();
    }
}

bool IsPlainFileBelow(const std::string& root, const std::string& path, std::string& why)
{
    const fs::path p(path);
    const std::string below = p.parent_path().lexically_relative(fs::path(root).lexically_normal()).string();
    TNoFollowFolder folder;
    why = folder.Open(root, below == "." ? std::string() : below, false);
    struct stat st
    {
    };
    if (why.empty()) why = folder.Look(p.filename().string(), &st);
    return why.empty() && st.st_nlink != 0;
}

bool IsUpdateFileName(const std::string& name)
{
    // "$" + six letters or digits + ".tmp", as the slave makes them
    if (name.size() != 11 || name[0] != '$' || name.compare(7, 4, ".tmp") != 0) return false;
    for (size_t i = 1; i < 7; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

// The descriptor of an open file, closed when it goes.
struct TOpenFile
{
    int fd = -1;
    ~TOpenFile()
    {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

// ---------------------------------------------------------------- the master's job files

bool CopySharedFile(const std::string& source, const std::string& dest, std::string* why, TFileSeal* seal)
{
    std::string failed;
    auto fail = [&](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    struct stat from
    {
    };
    if (::stat(source.c_str(), &from) != 0)
        return fail("\"" + source + "\" cannot be read: " + FsReason(errno));
    for (int attempt = 0; attempt < 3; ++attempt) {
        // (a slave may hold the earlier copy open for a moment)
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        TNoFollowFolder folder;
        std::string name;
        if (failed = OpenForJobFile(dest, folder, name); !failed.empty()) {
            // a name that stays refused is no passing fault
            if (folder.Refused() || folder.IsOpen()) return fail(failed);
            continue;
        }
        struct stat to
        {
        };
        if (failed = folder.Look(name, &to); !failed.empty()) return fail(failed);
        if (to.st_nlink != 0 && to.st_size == from.st_size && to.st_mtim.tv_sec == from.st_mtim.tv_sec &&
            to.st_mtim.tv_nsec == from.st_mtim.tv_nsec) {
            // the same size and date: the same bytes too, or anyone who wrote
            // the shared folder would have them taken for the master's
            TFileSeal own, there;
            {
                // the job's own copy, compared: no input of the run
                const TNotRunInput compared;
                TOpenFile copy{folder.OpenForReading(name, failed)};
                if (copy.fd >= 0) failed = SealOfDescriptor(copy.fd, dest, there);
            }
            if (failed.empty()) failed = SealOfSource(source, own);
            if (!failed.empty()) continue;
            if (own == there) {
                if (seal) *seal = own;
                return true;
            }
        }
        NetSettings.NetRenderKind = nkRender; // something changed: the slaves start afresh
        std::unique_ptr<TFileStream> in;
        try {
            in = std::make_unique<TFileStream>(source, TFileStream::fmOpenRead);
        } catch (const std::exception& e) {
            failed = e.what();
            continue;
        }
        // under a staging name first, as every save: a slave never reads half
        // a file, a failed copy leaves the earlier one, and what a killed copy
        // left is cleared by the next; the copy keeps the source's date, so
        // that an unchanged file is not copied again. The seal is of the
        // bytes written.
        TFileDigest digest;
        failed = folder.Replace(
            name,
            [&](const TNoFollowFolder::TWriter& write) -> std::string {
                std::vector<char> chunk(kBlock);
                for (;;) {
                    int64_t got = 0;
                    try {
                        got = in->Read(chunk.data(), int64_t(chunk.size()));
                    } catch (const std::exception& e) {
                        return std::string(e.what());
                    }
                    if (got < 0) return "\"" + source + "\" cannot be read: " + FsReason(errno);
                    if (got == 0) return std::string();
                    digest.Add(chunk.data(), size_t(got));
                    if (!write(chunk.data(), size_t(got)))
                        return "\"" + dest + "\" cannot be written: " + FsReason(errno);
                }
            },
            &from.st_mtim);
        if (failed.empty()) {
            if (seal) *seal = digest.Seal();
            return true;
        }
    }
    return fail(failed);
}

std::string WriteJobText(const std::string& path, std::string_view text, TFileSeal& seal)
{
    seal = SealOfBytes(text);
    TNoFollowFolder folder;
    std::string name;
    if (std::string why = OpenForJobFile(path, folder, name); !why.empty()) return why;
    // only a plain file no longer than the text is read; the job's own
    // copy, compared: no input of the run
    std::vector<uint8_t> held;
    std::string longer;
    const TNotRunInput compared;
    if (folder.Read(name, text.size(), held, longer) &&
        std::string_view(reinterpret_cast<const char*>(held.data()), held.size()) == text)
        return std::string();
    return folder.Replace(name, text);
}

// ---------------------------------------------------------------- render updates

std::string CreateUpdateFile(const std::string& jobFolder, std::string& why)
{
    TNoFollowFolder folder;
    std::string name;
    std::string inFolder = jobFolder;
    if (inFolder.empty() || inFolder.back() != '/') inFolder += '/';
    if (why = OpenFolderOf(inFolder, false, folder, name); !why.empty()) return {};
    if (!folder.CreateUnique("$", ".tmp", name, why)) return {};
    return folder.Path() + name;
}

std::string WriteUpdateFile(const std::string& path, std::span<const uint8_t> bytes, TFileSeal& seal)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    seal = SealOfBytes(text);
    TNoFollowFolder folder;
    std::string name;
    if (std::string why = OpenFolderOf(path, false, folder, name); !why.empty()) return why;
    return folder.Replace(name, text);
}

std::string RemoveSharedFile(const std::string& path)
{
    TNoFollowFolder folder;
    std::string name;
    if (std::string why = OpenFolderOf(path, false, folder, name); !why.empty()) return why;
    return folder.Remove(name);
}

// ---------------------------------------------------------------- sealed files read

std::string ReadSealedFile(const std::string& path, const TFileSeal& seal,
                           const std::function<std::string(const uint8_t* data, size_t size)>& take)
{
    // a copy of the session's, no input of the run (the reader that takes
    // it says what it is)
    const TNotRunInput shared;
    TNoFollowFolder folder;
    std::string name, why;
    if (why = OpenFolderOf(path, false, folder, name); !why.empty()) return why;
    const TOpenFile file{folder.OpenForReading(name, why)};
    if (file.fd < 0) return why;
    struct stat st
    {
    };
    if (::fstat(file.fd, &st) != 0) return Quoted(path) + " cannot be read: " + FsReason(errno);
    const std::string changed = Quoted(path) + " changed after it was sealed: ";
    if (uint64_t(st.st_size) != seal.Size)
        return changed + "it holds " + std::to_string(st.st_size) + " bytes, the session's line names " +
               std::to_string(seal.Size);
    // never more than the sealed length: what grows meanwhile is no file of
    // the session's either
    TFileDigest digest;
    uint64_t held = 0;
    why = ReadAllOf(file.fd, path, [&](const uint8_t* data, size_t size) {
        held += size;
        if (held > seal.Size) return changed + "it grew beyond the length the session's line names";
        digest.Add(data, size);
        return take(data, size);
    });
    if (!why.empty()) return why;
    if (held != seal.Size) return changed + "it shrank below the length the session's line names";
    if (digest.Seal() != seal) return changed + "its bytes are not those the session's line names";
    return std::string();
}

std::string FetchSealedFile(const std::string& path, const TFileSeal& seal, const std::string& copy,
                            const std::atomic<bool>* cancelled)
{
    const std::string folder = fs::path(copy).parent_path().string();
    if (!FsMakeFolders(folder, 0700)) return Quoted(folder) + " cannot be made: " + FsReason(errno);
    std::string staging;
    TStagingLock lock;
    TOpenFile out{FsCreateStaging(copy, 0600, staging, lock)};
    if (out.fd < 0) return Quoted(copy) + " cannot be made: " + FsReason(errno);
    std::string why = ReadSealedFile(path, seal, [&](const uint8_t* data, size_t size) {
        if (cancelled && cancelled->load()) return std::string("the job was given up");
        if (!FsWrite(out.fd, data, size, staging))
            return Quoted(copy) + " cannot be written: " + FsReason(errno);
        return std::string();
    });
    if (why.empty() && !FsClose(out.fd, staging))
        why = Quoted(copy) + " cannot be written: " + FsReason(errno);
    out.fd = -1;
    if (why.empty() && !FsRename(staging, copy)) why = Quoted(copy) + " cannot be made: " + FsReason(errno);
    if (!why.empty()) FsRemove(staging);
    return why;
}

bool PlaceCopy(const std::string& from, const std::string& to)
{
    if (FsLink(from, to)) return true;
    std::string why;
    // the process's own copy: no input of the run
    const TNotRunInput own;
    const TOpenFile in{FsOpenForReading(from, why)};
    if (in.fd < 0) return false;
    TOpenFile out{FsCreate(to, O_WRONLY | O_TRUNC | O_CLOEXEC, 0600)};
    if (out.fd < 0) return false;
    why = ReadAllOf(in.fd, from, [&](const uint8_t* data, size_t size) {
        return FsWrite(out.fd, data, size, to) ? std::string() : std::string("not written");
    });
    const bool closed = FsClose(out.fd, to);
    out.fd = -1;
    return why.empty() && closed;
}

// ---------------------------------------------------------------- paths a peer names

std::optional<std::string> JobModelInShare(const std::string& shareRoot, std::string_view path,
                                           std::string* why)
{
    // as written, below the shared folder: no link there is followed, on the
    // way to the model or at its name
    const std::optional<std::string> model = LexicallyInside(shareRoot, path);
    if (!model || !(HasExtension(*model, ".cmz") || HasExtension(*model, ".obj"))) {
        if (why) *why = "\"" + EscapedText(path) + "\" is no model in the shared folder";
        return std::nullopt;
    }
    std::string bad;
    if (!IsPlainFileBelow(shareRoot, *model, bad)) {
        if (why) *why = bad.empty() ? "\"" + EscapedText(path) + "\" is not in the shared folder" : bad;
        return std::nullopt;
    }
    return model;
}

std::optional<std::string> UpdateFileInJob(const std::string& shareRoot, const std::string& jobFolder,
                                           std::string_view file)
{
    const std::optional<std::string> update = LexicallyInside(shareRoot, file);
    const std::optional<std::string> job = LexicallyInside(shareRoot, jobFolder);
    std::string bad;
    // (a link is no file a slave makes)
    if (!update || !job || fs::path(*update).parent_path().string() != *job ||
        !IsUpdateFileName(fs::path(*update).filename().string()) ||
        !IsPlainFileBelow(shareRoot, *update, bad))
        return std::nullopt;
    return update;
}

} // namespace cx
