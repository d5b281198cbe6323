// A folder that others write too (the shared folder of network rendering,
// which every machine of a job reaches): each file the program makes,
// replaces, reads or removes there is reached from the folder itself, and
// every folder on the way down is opened without following a symbolic link.
// A name that is a link, or anything but a plain file (a folder on the way:
// anything but a folder), is refused, and the refusal says so; a link that a
// peer plants never leads a write, a read or a removal anywhere else.
//
// Every operation goes through the file seam (store/FileOps.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cx {

class TNoFollowFolder
{
  public:
    TNoFollowFolder() = default;
    ~TNoFollowFolder();
    TNoFollowFolder(TNoFollowFolder&& other) noexcept;
    TNoFollowFolder& operator=(TNoFollowFolder&& other) noexcept;
    TNoFollowFolder(const TNoFollowFolder&) = delete;
    TNoFollowFolder& operator=(const TNoFollowFolder&) = delete;

    // Opens `root` as given (a folder the user chose: its links are the
    // user's), then each folder of `below` ('/' or '\' between them) without
    // following a link, making those that are missing when `make` (the
    // umask applies). A "." or ".." in `below` is refused. Empty, or why.
    std::string Open(const std::string& root, std::string_view below, bool make);
    bool IsOpen() const { return fd_ >= 0; }
    // The last Open failed on a name it refuses (a link, no folder, ".."):
    // no passing fault, trying again will not help.
    bool Refused() const { return refused_; }
    // The folder's path, ending with '/'.
    const std::string& Path() const { return path_; }

    // What `name` is: empty when it is a plain file (`st` filled) or not
    // there (`st->st_nlink` 0), else why it is refused.
    std::string Look(const std::string& name, struct stat* st) const;

    // Opens the plain file `name` for reading: its descriptor, or -1 and
    // `why` (`refused`, when given, says whether the name was refused rather
    // than missing or unreadable).
    int OpenForReading(const std::string& name, std::string& why, bool* refused = nullptr) const;
    // The whole plain file `name` when it is at most `maxBytes` long; false
    // (and `why`) otherwise.
    bool Read(const std::string& name, uint64_t maxBytes, std::vector<uint8_t>& bytes,
              std::string& why) const;

    // Writes its pieces through `write`, which says whether the piece was
    // written; returns empty, or why it stopped.
    using TWriter = std::function<bool(const void* data, size_t size)>;
    using TFiller = std::function<std::string(const TWriter& write)>;
    // Makes or replaces the plain file `name` with what `fill` writes: under
    // a staging name in this folder, renamed over `name` when whole, so that
    // a reader never sees half of it and a failure leaves the earlier file.
    // `modified`, when given, becomes the file's date. Empty, or why.
    std::string Replace(const std::string& name, const TFiller& fill, const timespec* modified = nullptr);
    std::string Replace(const std::string& name, std::string_view bytes, const timespec* modified = nullptr);

    // A new plain file `prefix` + six letters or digits + `suffix`, made
    // exclusively (mode 0600): its name in `name`, or false and `why`.
    bool CreateUnique(const std::string& prefix, const std::string& suffix, std::string& name,
                      std::string& why);

    // Removes the plain file `name`. Empty (also when it is not there), or
    // why.
    std::string Remove(const std::string& name);
    // Removes what a peer put at `name` in place of a plain file or folder:
    // a link itself (never what it points to), a pipe, a socket or a device
    // node, an empty folder. Empty, or why it stays.
    std::string RemovePlanted(const std::string& name);

    // The names this folder holds ("." and ".." left out). False with errno.
    bool List(std::vector<std::string>& names) const;
    // What the folder itself is.
    bool Stat(struct stat& st) const;

    // A folder on the way that Open found to be something else: set with
    // the name, relative to the root, of what stands there.
    const std::string& RefusedName() const { return refusedName_; }

  private:
    // Refuses a name that is not one name of this folder.
    std::string CheckName(const std::string& name) const;
    void Close();

    int fd_ = -1;
    std::string path_;
    bool refused_ = false;
    std::string refusedName_;
};

// The folders others write too, for the whole process (the shared folder of
// network rendering while the network runs): every file opened for reading
// through the file seam (TFileStream, ReadWholeFileLimited) whose path lies
// below one of them is reached from that folder as TNoFollowFolder reaches
// it, so that no reader, the model's, the settings' or the pictures', reads
// through a link planted there. Each root is taken as given and resolved. A
// name refused there is told through `tell` (any thread) besides failing the
// open. No roots: every path is opened as it stands. `closed`: nothing below
// them is opened by name at all (a network-render slave, which reads the
// shared folder only through the network's door, as each file was sealed),
// and each such open is refused and told.
void SetNoFollowAreas(const std::vector<std::string>& roots, std::function<void(const std::string&)> tell,
                      bool closed = false);
// The folder of those that holds `path` (lexically, as given or resolved),
// or empty.
std::string NoFollowAreaOf(const std::string& path);

// Opens `path` for reading: a plain file only, never waiting on a pipe;
// inside a no-follow area as above. Its descriptor, or -1 and `why`. The
// file is an input of the run (store/RunInputs.h).
int OpenPlainFileForReading(const std::string& path, std::string& why);

// What `path` is: inside a no-follow area reached from the area's root
// without following a link (a link there is a link, and a name below one
// is not there), elsewhere as its links lead. False with errno.
bool LookAtPath(const std::string& path, struct stat& st);
// The names in the folder `path` ("." and ".." left out), reached as
// LookAtPath reaches it, and the folder's own `st` when given. False with
// errno.
bool ListFolder(const std::string& path, std::vector<std::string>& names, struct stat* st = nullptr);

} // namespace cx
