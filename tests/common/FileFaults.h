#pragma once
// Failing a save at each of its file operations in turn: a fault plan on the
// file seam of every save (store/FileOps.h) that counts the operations on the
// files of one folder and fails the k-th of them (or fills the disk from
// there on), and a driver that runs a save once to count its operations and
// then once per operation with that one failing. Also what a test compares:
// every file of a folder with its bytes, and the staging names a save must
// never leave behind.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "store/FileOps.h"
#include "tests/common/TestFolder.h"

namespace cx::test_support {

class TFileFaultPlan : public IFileFaults
{
  public:
    // Only operations on paths inside `folder` count (and fail).
    explicit TFileFaultPlan(std::string folder) : folder_(std::move(folder)) {}

    // Fails the k-th operation (from 1) with `err`; 0: none fails.
    void FailAt(int k, int err = EIO)
    {
        std::lock_guard g(lock_);
        failAt_ = k;
        err_ = err;
        diskFull_ = false;
        failFrom_ = false;
        Restart();
    }
    // Every write from the k-th operation on finds the disk full.
    void FillDiskAt(int k)
    {
        std::lock_guard g(lock_);
        failAt_ = k;
        err_ = ENOSPC;
        diskFull_ = true;
        failFrom_ = false;
        Restart();
    }
    // Every operation from the k-th on fails with `err` (a disk that went
    // away): what the save does to undo itself fails too.
    void FailFrom(int k, int err = EIO)
    {
        std::lock_guard g(lock_);
        failAt_ = k;
        err_ = err;
        diskFull_ = false;
        failFrom_ = true;
        Restart();
    }
    int Count() const
    {
        std::lock_guard g(lock_);
        return count_;
    }
    // "create /path" ... of the operations seen, in order.
    std::vector<std::string> Log() const
    {
        std::lock_guard g(lock_);
        return log_;
    }
    // The operation that failed first, as "create /path"; empty when none did.
    std::string Failed() const
    {
        std::lock_guard g(lock_);
        return failed_;
    }
    TFileOp FailedOp() const
    {
        std::lock_guard g(lock_);
        return failedOp_;
    }

    int Before(TFileOp op, const std::string& path) override
    {
        std::lock_guard g(lock_);
        if (path.compare(0, folder_.size(), folder_) != 0) return 0;
        ++count_;
        const std::string what = std::string(FileOpName(op)) + " " + path;
        log_.push_back(what);
        if (failAt_ <= 0 || count_ < failAt_) return 0;
        if (diskFull_ ? op != TFileOp::Write : !failFrom_ && count_ != failAt_) return 0;
        if (failed_.empty()) {
            failed_ = what;
            failedOp_ = op;
        }
        return err_;
    }

  private:
    void Restart()
    {
        count_ = 0;
        log_.clear();
        failed_.clear();
        failedOp_ = TFileOp::Create;
    }

    mutable std::mutex lock_;
    std::string folder_;
    int failAt_ = 0;
    int err_ = EIO;
    bool diskFull_ = false;
    bool failFrom_ = false;
    int count_ = 0;
    std::vector<std::string> log_;
    std::string failed_;
    TFileOp failedOp_ = TFileOp::Create;
};

// Installs a plan for its lifetime.
class TFileFaultScope
{
  public:
    explicit TFileFaultScope(IFileFaults& plan) { FileFaults().store(&plan); }
    ~TFileFaultScope() { FileFaults().store(nullptr); }
    TFileFaultScope(const TFileFaultScope&) = delete;
    TFileFaultScope& operator=(const TFileFaultScope&) = delete;
};

// One run of a save with a failure: which operation failed, how.
struct TFailedStep
{
    int k = 0;             // the operation that failed (from 1)
    bool diskFull = false; // every write from there on failed
    bool from = false;     // every operation from there on failed, the undo's too
    std::string failed;    // "write /path/x.tmp123-0"
    TFileOp op = TFileOp::Create;
    // A staging name left behind is allowed only where the failed operation
    // is the removal of one: the next save there clears it.
    bool FailedCleanUp() const { return op == TFileOp::Remove; }
    std::string Trace() const
    {
        return "operation " + std::to_string(k) +
               (diskFull ? " (disk full from there)"
                : from   ? " (and every one after it)"
                         : "") +
               ": " + failed;
    }
};

namespace detail {

enum class TFaultMode { One, DiskFull, AllFrom };

inline int RunFailingSteps(const std::string& folder, const std::function<void()>& reset,
                           const std::function<void()>& save,
                           const std::function<void(const TFailedStep&)>& check,
                           std::initializer_list<TFaultMode> modes)
{
    TFileFaultPlan plan(folder);
    TFileFaultScope scope(plan);
    reset();
    plan.FailAt(0);
    save();
    const int count = plan.Count();
    const std::vector<std::string> log = plan.Log();
    EXPECT_GT(count, 0) << "the save made no file operation in " << folder;
    for (const TFaultMode mode : modes)
        for (int k = 1; k <= count; ++k) {
            if (mode == TFaultMode::DiskFull && log[size_t(k - 1)].rfind("write ", 0) != 0) continue;
            plan.FailAt(0);
            reset();
            if (mode == TFaultMode::DiskFull)
                plan.FillDiskAt(k);
            else if (mode == TFaultMode::AllFrom)
                plan.FailFrom(k);
            else
                plan.FailAt(k);
            save();
            TFailedStep step{k, mode == TFaultMode::DiskFull, mode == TFaultMode::AllFrom, plan.Failed(),
                             plan.FailedOp()};
            SCOPED_TRACE(step.Trace());
            check(step);
        }
    plan.FailAt(0);
    return count;
}

} // namespace detail

// Runs `save` once to count the file operations on `folder`, then once for
// each operation failing with EIO and once for the disk filling up at each
// write; `check` runs after each of those runs. `reset` puts the earlier
// files back before every run (no operation fails in it). Returns the number of operations of a save.
inline int ForEachFailingStep(const std::string& folder, const std::function<void()>& reset,
                              const std::function<void()>& save,
                              const std::function<void(const TFailedStep&)>& check)
{
    return detail::RunFailingSteps(folder, reset, save, check,
                                   {detail::TFaultMode::One, detail::TFaultMode::DiskFull});
}

// As ForEachFailingStep, but with every operation from the k-th on failing
// (a disk that went away), for each k: what a save does to put itself back
// fails as well.
inline int ForEachFailingFrom(const std::string& folder, const std::function<void()>& reset,
                              const std::function<void()>& save,
                              const std::function<void(const TFailedStep&)>& check)
{
    return detail::RunFailingSteps(folder, reset, save, check, {detail::TFaultMode::AllFrom});
}

// A file of a save: what it held before (none: it was not there) and what
// the save writes (none: anything but the earlier content).
struct TSavedFile
{
    std::string path;
    std::optional<std::string> earlier;
    std::optional<std::string> written;
};

// Checks that the message of a failed save tells truly what each of its
// files holds: one it does not name as changed holds its earlier content
// (or is not there, as before); one named as holding the new content does,
// one named as not there is not, and the earlier copy of either is under
// the name the message gives. Returns those names, with what they hold.
inline std::map<std::string, std::string> ExpectToldTruly(const std::string& message,
                                                          const std::vector<TSavedFile>& files)
{
    std::map<std::string, std::string> copies;
    std::smatch keptAsBefore;
    std::regex_search(message, keptAsBefore,
                      std::regex("The earlier (.*?) (was kept as it was|were kept as they were)\\."));
    for (const TSavedFile& f : files) {
        SCOPED_TRACE(f.path);
        const std::string q = "\"" + f.path + "\"";
        const bool holdsNew = message.find(q + " holds the new content") != std::string::npos;
        const bool missing = message.find(q + " is not there") != std::string::npos;
        const bool toldKept = !keptAsBefore.empty() && keptAsBefore[1].str().find(q) != std::string::npos;
        EXPECT_FALSE(toldKept && (holdsNew || missing)) << message;
        std::error_code ec;
        const bool there = std::filesystem::exists(std::filesystem::symlink_status(f.path, ec));
        if (!holdsNew && !missing) {
            if (f.earlier)
                EXPECT_EQ(ReadAll(f.path), *f.earlier) << message;
            else
                EXPECT_FALSE(there) << message;
            continue;
        }
        if (missing) {
            EXPECT_FALSE(there) << message;
        } else if (f.written) {
            EXPECT_EQ(ReadAll(f.path), *f.written) << message;
        } else {
            EXPECT_TRUE(there && (!f.earlier || ReadAll(f.path) != *f.earlier)) << message;
        }
        if (!f.earlier) continue;
        std::smatch kept;
        const std::string escaped = std::regex_replace(q, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
        if (!std::regex_search(message, kept,
                               std::regex(escaped +
                                          " (holds the new content|is not there): the earlier one could "
                                          "not be put back \\([^)]*\\) and is kept as \"([^\"]+)\"\\."))) {
            ADD_FAILURE() << "no name for the earlier copy: " << message;
            continue;
        }
        EXPECT_EQ(ReadAll(kept[2].str()), *f.earlier) << message;
        copies.emplace(kept[2].str(), *f.earlier);
    }
    return copies;
}

// The earlier copies a failed save named (ExpectToldTruly) stay through the
// saves after it, each without a fault (`save` gives its message: none),
// until the user removes them.
inline void ExpectCopiesOutliveTheNextSaves(const std::map<std::string, std::string>& copies,
                                            const std::function<std::string()>& save)
{
    IFileFaults* plan = FileFaults().exchange(nullptr);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(save(), "");
    FileFaults().store(plan);
    for (const auto& [copy, earlier] : copies)
        EXPECT_EQ(ReadAll(copy), earlier) << copy;
}

// Ends the process just before the k-th file operation on the files of one
// folder, as a kill there would.
class TKillPlan : public IFileFaults
{
  public:
    TKillPlan(std::string folder, int k) : folder_(std::move(folder)), k_(k) {}
    int Before(TFileOp, const std::string& path) override
    {
        if (path.compare(0, folder_.size(), folder_) == 0 && ++count_ == k_) ::_exit(0);
        return 0;
    }

  private:
    std::string folder_;
    int k_;
    int count_ = 0;
};

// Runs `save` once here to count its file operations on `folder`, then once
// for each of them in a child process killed just before it; `check` runs
// here after each child ended, with "killed before <operation>". `reset`
// puts the earlier files back before every run. Returns the number of
// operations of a save.
inline int ForEachKilledStep(const std::string& folder, const std::function<void()>& reset,
                             const std::function<void()>& save,
                             const std::function<void(const std::string& trace)>& check)
{
    std::vector<std::string> log;
    {
        TFileFaultPlan plan(folder);
        TFileFaultScope scope(plan);
        reset();
        plan.FailAt(0);
        save();
        log = plan.Log();
    }
    EXPECT_FALSE(log.empty()) << "the save made no file operation in " << folder;
    for (size_t k = 1; k <= log.size(); ++k) {
        reset();
        const pid_t child = ::fork();
        if (child == 0) {
            TKillPlan plan(folder, int(k));
            FileFaults().store(&plan);
            try {
                save();
            } catch (...) {
            }
            ::_exit(0);
        }
        ::waitpid(child, nullptr, 0);
        check("killed before operation " + std::to_string(k) + ": " + log[k - 1]);
    }
    return int(log.size());
}

// The staging names ("<name>.tmp<process>-<n>" and its marked form
// "<name>.tmp<process>-<n>.<mark>") under `folder`.
inline std::vector<std::string> StagingLeftovers(const std::string& folder)
{
    namespace fs = std::filesystem;
    static const std::regex staging(R"(.*\.tmp[0-9]+-[0-9]+(\.[0-9a-f]{16})?$)");
    std::vector<std::string> left;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (std::regex_match(it->path().filename().string(), staging))
            left.push_back(fs::relative(it->path(), folder).string());
    return left;
}

// How the save that made a leftover stands.
enum class TLeftoverSave {
    Ended,   // killed: its process is gone
    Running, // still under way
    // still under way in a process that this one cannot see (another
    // process namespace: a container, or the host of one): the number in
    // its name is of no process here
    RunningElsewhere,
};

// What a save leaves beside `target` when its process is killed: a staging
// file holding `bytes` (or, with `folder`, a staging folder holding a file
// "inside" of them), made by a child process the way a save makes it. The
// child ends at once, or lives on, as `save` says, until the leftover goes
// out of scope: a save that is still under way.
class TSaveLeftover
{
  public:
    TSaveLeftover(const std::string& target, const std::string& bytes, bool folder = false,
                  TLeftoverSave save = TLeftoverSave::Ended)
    {
        int made[2], hold[2], gone[2];
        if (::pipe(made) != 0 || ::pipe(hold) != 0 || ::pipe(gone) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(made[0]);
            ::close(hold[1]);
            ::close(gone[0]);
            std::string name;
            TStagingLock lock;
            bool ok = false;
            if (folder) {
                ok = FsMakeStagingFolder(target, 0700, name, lock) &&
                     FsWriteNewFile(name + "/inside", bytes.data(), bytes.size()).empty();
            } else {
                const int fd = FsCreateStaging(target, 0666, name, lock);
                ok = fd >= 0 && FsWrite(fd, bytes.data(), bytes.size(), name) && ::close(fd) == 0;
            }
            if (!ok) name.clear();
            // the save goes on in a process of its own, and the one whose
            // number the name carries ends
            if (save == TLeftoverSave::RunningElsewhere && ::fork() != 0) ::_exit(0);
            const ssize_t told = ::write(made[1], name.data(), name.size());
            ::close(made[1]);
            if (save != TLeftoverSave::Ended) {
                char c;
                while (::read(hold[0], &c, 1) < 0 && errno == EINTR) {
                }
            }
            // ended before the pipe that tells it closes
            lock.Release();
            ::_exit(told < 0 ? 1 : 0);
        }
        ::close(made[1]);
        ::close(hold[0]);
        ::close(gone[1]);
        hold_ = hold[1];
        gone_ = gone[0];
        if (save == TLeftoverSave::RunningElsewhere) {
            ::waitpid(child_, nullptr, 0);
            child_ = -1;
        }
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(made[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) path_.append(buffer, size_t(n));
        ::close(made[0]);
        if (save == TLeftoverSave::Ended) End();
    }
    ~TSaveLeftover() { End(); }
    TSaveLeftover(const TSaveLeftover&) = delete;
    TSaveLeftover& operator=(const TSaveLeftover&) = delete;
    // The staging file's or folder's path (empty when it could not be made).
    const std::string& Path() const { return path_; }
    // Ends the save (its process is gone when this returns).
    void End()
    {
        if (hold_ >= 0) ::close(hold_);
        hold_ = -1;
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
        child_ = -1;
        // the last process that holds the save's files closed them
        for (char c; gone_ >= 0;) {
            const ssize_t r = ::read(gone_, &c, 1);
            if (r > 0 || (r < 0 && errno == EINTR)) continue;
            ::close(gone_);
            gone_ = -1;
        }
    }

  private:
    pid_t child_ = -1;
    int hold_ = -1;
    int gone_ = -1;
    std::string path_;
};

// A staging file of this process that no save uses any more (its clean-up
// failed): what the next save there clears.
inline std::string OwnStaleStaging(const std::string& target, const std::string& bytes)
{
    std::string name;
    TStagingLock lock;
    const int fd = FsCreateStaging(target, 0666, name, lock);
    if (fd < 0) return {};
    const bool ok = FsWrite(fd, bytes.data(), bytes.size(), name);
    ::close(fd);
    lock.Release();
    return ok ? name : std::string();
}

} // namespace cx::test_support
