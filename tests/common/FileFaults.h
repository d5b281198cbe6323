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
        Restart();
    }
    // Every write from the k-th operation on finds the disk full.
    void FillDiskAt(int k)
    {
        std::lock_guard g(lock_);
        failAt_ = k;
        err_ = ENOSPC;
        diskFull_ = true;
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
        if (diskFull_ ? op != TFileOp::Write : count_ != failAt_) return 0;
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
    std::string failed;    // "write /path/x.tmp123-0"
    TFileOp op = TFileOp::Create;
    // A staging name left behind is allowed only where the failed operation
    // is the removal of one: the next save there clears it.
    bool FailedCleanUp() const { return op == TFileOp::Remove; }
    std::string Trace() const
    {
        return "operation " + std::to_string(k) + (diskFull ? " (disk full from there)" : "") + ": " + failed;
    }
};

// Runs `save` once to count the file operations on `folder`, then once for
// each operation failing with EIO and once for the disk filling up at each
// write; `check` runs after each of those runs. `reset` puts the earlier
// files back before every run (no operation fails in it). Returns the number of operations of a save.
inline int ForEachFailingStep(const std::string& folder, const std::function<void()>& reset,
                              const std::function<void()>& save,
                              const std::function<void(const TFailedStep&)>& check)
{
    TFileFaultPlan plan(folder);
    TFileFaultScope scope(plan);
    reset();
    plan.FailAt(0);
    save();
    const int count = plan.Count();
    const std::vector<std::string> log = plan.Log();
    EXPECT_GT(count, 0) << "the save made no file operation in " << folder;
    for (int diskFull = 0; diskFull < 2; ++diskFull)
        for (int k = 1; k <= count; ++k) {
            if (diskFull && log[size_t(k - 1)].rfind("write ", 0) != 0) continue;
            plan.FailAt(0);
            reset();
            if (diskFull)
                plan.FillDiskAt(k);
            else
                plan.FailAt(k);
            save();
            TFailedStep step{k, diskFull != 0, plan.Failed(), plan.FailedOp()};
            SCOPED_TRACE(step.Trace());
            check(step);
        }
    plan.FailAt(0);
    return count;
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

// What a save leaves beside `target` when its process is killed: a staging
// file holding `bytes` (or, with `folder`, a staging folder holding a file
// "inside" of them), made by a child process the way a save makes it. The
// child ends at once, or, with `running`, lives on until the leftover goes
// out of scope: a save that is still under way.
class TSaveLeftover
{
  public:
    TSaveLeftover(const std::string& target, const std::string& bytes, bool folder = false,
                  bool running = false)
    {
        int made[2], hold[2];
        if (::pipe(made) != 0 || ::pipe(hold) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(made[0]);
            ::close(hold[1]);
            std::string name;
            bool ok = false;
            if (folder) {
                ok = FsMakeStagingFolder(target, 0700, name) &&
                     FsWriteNewFile(name + "/inside", bytes.data(), bytes.size()).empty();
            } else {
                const int fd = FsCreateStaging(target, 0666, name);
                ok = fd >= 0 && FsWrite(fd, bytes.data(), bytes.size(), name) && ::close(fd) == 0;
            }
            if (!ok) name.clear();
            const ssize_t told = ::write(made[1], name.data(), name.size());
            ::close(made[1]);
            if (running) {
                char c;
                while (::read(hold[0], &c, 1) < 0 && errno == EINTR) {
                }
            }
            ::_exit(told < 0 ? 1 : 0);
        }
        ::close(made[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(made[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) path_.append(buffer, size_t(n));
        ::close(made[0]);
        if (!running) End();
    }
    ~TSaveLeftover() { End(); }
    TSaveLeftover(const TSaveLeftover&) = delete;
    TSaveLeftover& operator=(const TSaveLeftover&) = delete;
    // The staging file's or folder's path (empty when it could not be made).
    const std::string& Path() const { return path_; }

  private:
    void End()
    {
        if (hold_ >= 0) ::close(hold_);
        hold_ = -1;
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
        child_ = -1;
    }
    pid_t child_ = -1;
    int hold_ = -1;
    std::string path_;
};

// A staging file of this process that no save uses any more (its clean-up
// failed): what the next save there clears.
inline std::string OwnStaleStaging(const std::string& target, const std::string& bytes)
{
    std::string name;
    const int fd = FsCreateStaging(target, 0666, name);
    if (fd < 0) return {};
    const bool ok = FsWrite(fd, bytes.data(), bytes.size(), name);
    ::close(fd);
    ReleaseStagingName(name);
    return ok ? name : std::string();
}

} // namespace cx::test_support
