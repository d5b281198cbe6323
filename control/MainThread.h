// The hand-off to the main (window) thread. The worker and the draw threads
// never touch the windows: they post work to the main thread, or run it
// there and wait ("synchronise"). The program installs the Qt loop; tests use
// the headless loop below, which they pump themselves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace cx {

class IMainThread
{
  public:
    virtual ~IMainThread() = default;
    virtual bool IsMainThread() const = 0;
    // Runs `fn` later on the main thread; never blocks.
    virtual void Post(std::function<void()> fn) = 0;
    // Runs `fn` on the main thread and waits for it (at once when called
    // there). Returns false without running it once shutdown has begun, so a
    // thread that waits on the main thread can never deadlock a closing
    // program that waits for that thread.
    virtual bool RunSync(std::function<void()> fn) = 0;
    // Lets the main thread run what is pending (main thread only).
    virtual void ProcessMessages() = 0;
    // From now on RunSync fails fast; waiting callers are released.
    virtual void BeginShutdown() = 0;
    virtual bool ShuttingDown() const = 0;
};

// nullptr installs the process's headless loop again.
void InstallMainThread(IMainThread* loop);
IMainThread& MainThread();

struct TDocument;

// Runs `fn` later on the main thread for `doc`, only if the document is
// still there by then: a document may go while work posted for it waits (a
// job's, a test's), and nothing may run on one that is gone. Work that
// reaches a document is posted so (scripts/check-layering).
void PostFor(const TDocument& doc, std::function<void()> fn);

// The notes of saves (a file saved anew whose other names, hard links, keep
// the earlier content) go to the user: shown on the main thread once the
// save is done, whatever thread saved.
void InstallSaveNotes();

// A main loop that the owner pumps. The thread that created it (or called
// `Adopt`) is its main thread.
class THeadlessMainLoop : public IMainThread
{
  public:
    THeadlessMainLoop();
    void Adopt(); // the calling thread becomes the main thread; shutdown is lifted

    bool IsMainThread() const override;
    void Post(std::function<void()> fn) override;
    bool RunSync(std::function<void()> fn) override;
    void ProcessMessages() override;
    void BeginShutdown() override;
    bool ShuttingDown() const override;

    // Runs posted work until `done` holds or the time is up; returns `done()`.
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));
    // Runs pending work; returns how many items ran.
    int RunPending();
    // Another thread waits in RunSync for its work to run.
    bool ThreadWaiting() const;

  private:
    struct Item
    {
        std::function<void()> fn;
        std::shared_ptr<std::promise<bool>> done; // set for RunSync items
    };
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Item> queue_;
    std::thread::id main_;
    bool shutdown_ = false;
};

THeadlessMainLoop& HeadlessMainLoop();

} // namespace cx
