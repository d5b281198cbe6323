// Files that must never be left half written (render data, model settings,
// pictures, material definitions, the settings store): the bytes go to a new
// temporary file beside the target, which then replaces the target in one
// rename. A failed or interrupted write leaves the previous file as it was;
// what a killed writer left beside it is cleared by the next save there.
//
// A save keeps the user's file as the user made it: through a symbolic link
// the link's target is written (the link stays), the new file gets the
// earlier file's mode, and a read-only file is refused instead of replaced.
// Every file operation goes through the seam of store/FileOps.h.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "store/FileOps.h"

namespace cx {

class TAtomicFileSet;

// A file could not be written; the text names the file and the reason, and
// says whether the earlier file was kept.
class EFileWriteError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// A file written piece by piece and put in place whole: the pieces go to a
// temporary file beside the target, and Commit renames it over the target.
// Without Commit (an error, an exception) the temporary file is removed and
// the target stays as it was.
class TAtomicFileWriter
{
  public:
    // `newMode`: the rights of a file that did not exist before (the umask
    // applies); a file that did keeps its own. Throws EFileWriteError.
    explicit TAtomicFileWriter(const std::string& path, mode_t newMode = 0666)
        : TAtomicFileWriter(path, newMode, nullptr)
    {
    }
    ~TAtomicFileWriter();
    TAtomicFileWriter(const TAtomicFileWriter&) = delete;
    TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;
    void Write(std::span<const uint8_t> bytes);
    // With `sync` the data reaches the disk before the rename, so not even a
    // power cut can leave an empty file behind the name.
    void Commit(bool sync);

    // The name given, and the file it writes (a link's target).
    const std::string& Path() const { return path_; }
    const std::string& Target() const { return target_.Path; }
    bool Replaces() const { return target_.Exists; }

    // The text of a failure of this file: what failed and what was kept.
    std::string FailureText(const std::string& reason) const;

  private:
    friend class TAtomicFileSet;
    // A file of a set: its failures speak of the set's files.
    TAtomicFileWriter(const std::string& path, mode_t newMode, const TAtomicFileSet* set);
    // Writes out and closes the temporary file (Commit's first half).
    void Finish(bool sync);

    const TAtomicFileSet* set_ = nullptr;
    std::string path_, temp_;
    TStagingLock lock_; // the temporary file is this save's own until it is in place
    TSaveTarget target_;
    int fd_ = -1;
    bool committed_ = false;
};

// Staged files put in the place of their targets, all of them or none: each
// earlier file keeps a second name (locked, see store/FileOps.h) until the
// whole set is in place, so that a failure part way puts every one back. An
// undo removes only what the placement itself put there, and tells truly
// what it could not put back: what each file holds then, and the name under
// which the earlier copy stays until the user removes it (no clean-up takes
// an earlier file's only copy). Every save of several files goes through it
// (render data with its settings, an export with its textures).
class TPlacement
{
  public:
    TPlacement() = default;
    // Without Finish, what was placed is put back.
    ~TPlacement();
    TPlacement(const TPlacement&) = delete;
    TPlacement& operator=(const TPlacement&) = delete;

    // Names every file the set puts in place, before the first (the journal
    // beside the first of them, store/FileOps.h): a save killed at any step
    // leaves files that say what they hold, and the next save clears what
    // it left. False with errno.
    bool Begin(const std::vector<TSaveTarget>& targets);

    // Makes the missing folder `path` for the files that follow; an undo
    // removes it again when nothing else is in it. False with errno.
    bool MakeFolder(const std::string& path);
    // Puts the staged file `staged` in the place of `target.Path` (the
    // earlier file's mode kept; a copy beside the target goes in when the
    // staged file lies on another file system); `shown` is the name the
    // user gave. False with errno: the caller undoes.
    bool Place(const std::string& shown, const std::string& staged, const TSaveTarget& target);
    // The whole set is in place: the earlier files' second names go.
    void Finish();

    struct TUndone
    {
        // Sentences of what is not as it was before (empty when every file
        // is): each file that holds the new content, or is not there, and
        // where its earlier copy is kept.
        std::string Text;
        // The names (as shown) that do not hold their earlier content now.
        std::vector<std::string> Changed;
    };
    // Puts back what was placed, the last first.
    TUndone Undo();

  private:
    struct TStep
    {
        std::string shown, target;
        std::string backup;      // the earlier file's second name
        bool movedAside = false; // no hard links there: the earlier file itself was moved to it
        bool placed = false;     // the new file is in place
        bool folder = false;     // a folder this placement made
        struct stat put
        {
        }; // the file put in place
        TSaveTarget earlier;
        TStagingLock lock; // on the earlier file while the set is put in place
        std::string copy;  // a copy beside the target, while it is made
        TStagingLock copyLock;
    };
    bool PlaceCopy(TStep& step, const std::string& staged);
    std::vector<std::unique_ptr<TStep>> steps_;
    TSetJournal journal_;
    bool finished_ = false;
};

// Several files saved together (render data with its settings, a material
// definition with its pictures): all of them are put in place, or none. A
// failure at any step leaves every earlier file as it was.
class TAtomicFileSet
{
  public:
    // The files of the set, each written through its writer (operator[]).
    // Throws EFileWriteError (a read-only file, no folder to write in).
    explicit TAtomicFileSet(const std::vector<std::string>& paths, mode_t newMode = 0666);
    ~TAtomicFileSet();
    TAtomicFileSet(const TAtomicFileSet&) = delete;
    TAtomicFileSet& operator=(const TAtomicFileSet&) = delete;
    TAtomicFileWriter& operator[](size_t i) { return *files_[i]; }
    void Commit(bool sync);

  private:
    friend class TAtomicFileWriter;
    std::string FailureText(const TAtomicFileWriter& file, const std::string& reason) const;
    // What failed, which earlier files are as they were, and what an undo
    // could not put back.
    std::string FailureText(const std::string& path, const std::string& reason,
                            const TPlacement::TUndone& undone = {}) const;
    std::vector<std::pair<std::string, bool>> earlier_; // every file of the set, and whether it was there
    std::vector<std::unique_ptr<TAtomicFileWriter>> files_;
};

// Writes `bytes` to `path` atomically (the temporary file is
// "<name>.tmp<process id>-<count>", in the target's folder; `newMode` as for
// TAtomicFileWriter). Throws EFileWriteError.
void WriteFileAtomic(const std::string& path, std::span<const uint8_t> bytes, bool sync = true,
                     mode_t newMode = 0666);
void WriteFileAtomic(const std::string& path, std::string_view text, bool sync = true, mode_t newMode = 0666);

// Makes the folders of `path` that are missing (through the file seam) and
// runs `save`; when it throws, the folders made go again. A folder that
// cannot be made throws EFileWriteError ("Cannot create folder ...").
void WithFoldersOf(const std::string& path, const std::function<void()>& save);

// The whole file, or an exception with the reason. Refuses anything but a
// regular file and files longer than `maxBytes`.
std::vector<uint8_t> ReadWholeFileLimited(const std::string& path, uint64_t maxBytes);

// Empty, or why `output` must not be written: it is a file the run reads
// (store/RunInputs.h: the same file, whatever link, hard link or spelling
// names it), and the thread may not replace that kind. The text names both.
// A save asks before it writes anything (a run before it renders); the door
// refuses such a file at every write anyway.
std::string OutputReplacesInput(const std::string& output);

// At most the first `maxBytes` of a plain file; empty when it cannot be read.
std::string ReadFileStart(const std::string& path, size_t maxBytes);

// Whether two plain files hold the same bytes (`a` is not followed when it
// is a link).
bool SameFileBytes(const std::string& a, const std::string& b);

} // namespace cx
