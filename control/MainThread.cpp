/*
 * Routes work to the main thread through an installable IMainThread port, with THeadlessMainLoop
 * as the fallback. The headless loop keeps one mutex-guarded queue. Post appends an item without a
 * promise. RunSync appends one with a promise and blocks on it, unless it is called on the main
 * thread. RunPending drains the queue on the thread that pumps it and fulfils each promise it
 * meets. BeginShutdown fulfils the waiting promises with false, and Adopt moves the main thread
 * elsewhere and lifts the shutdown. PostFor wraps work in a weak reference to the document's
 * lifetime flag.
 */
#include "control/MainThread.h"

#include <algorithm>

#include "control/WindowPorts.h"
#include "scene/Document.h"
#include "scene/PortSlot.h"
#include "scene/Ports.h"
#include "store/FileOps.h"

namespace cx {

namespace {
auto& Slot()
{
    return PortSlot<IMainThread, THeadlessMainLoop>();
}
} // namespace

THeadlessMainLoop& HeadlessMainLoop()
{
    return Slot().Headless();
}

void InstallMainThread(IMainThread* loop)
{
    Slot().Install(loop);
}

IMainThread& MainThread()
{
    return Slot().Get();
}

void PostFor(const TDocument& doc, std::function<void()> fn)
{
    // Only a weak_ptr is captured, so queued work does not keep the document alive; when the lock
    // fails, fn is dropped without a word.
    MainThread().Post([lifetime = std::weak_ptr<const bool>(doc.Lifetime), fn = std::move(fn)] {
        // held while it runs: the document stays until the work is done
        if (const std::shared_ptr<const bool> alive = lifetime.lock()) fn();
    });
}

void InstallSaveNotes()
{
    SaveNoteSink().store([](const std::string& text) {
        // The text is captured by value because the saving thread's string is gone by the time the
        // main thread runs this.
        MainThread().Post([text] { MainWindow().ShowMessageDialog(text, mtInformation, mbOK); });
    });
}

// The constructing thread is the main thread until Adopt is called.
THeadlessMainLoop::THeadlessMainLoop() : main_(std::this_thread::get_id()) {}

void THeadlessMainLoop::Adopt()
{
    std::lock_guard<std::mutex> g(mutex_);
    main_ = std::this_thread::get_id();
    shutdown_ = false;
}

bool THeadlessMainLoop::IsMainThread() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return std::this_thread::get_id() == main_;
}

void THeadlessMainLoop::Post(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Post does not check shutdown_, so posted work is still queued and run after
        // BeginShutdown.
        queue_.push_back({std::move(fn), nullptr});
    }
    cv_.notify_all();
}

bool THeadlessMainLoop::RunSync(std::function<void()> fn)
{
    // Runs inline, because a wait on the main thread's own queue could never end.
    if (IsMainThread()) {
        fn();
        return true;
    }
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Once shut down, the work is neither queued nor run.
        if (shutdown_) return false;
        queue_.push_back({std::move(fn), done});
    }
    cv_.notify_all();
    // Blocks until RunPending sets true, or BeginShutdown sets false.
    return result.get();
}

bool THeadlessMainLoop::ThreadWaiting() const
{
    std::lock_guard<std::mutex> g(mutex_);
    // Only RunSync items carry a promise, so posted work does not count.
    return std::any_of(queue_.begin(), queue_.end(), [](const Item& i) { return bool(i.done); });
}

int THeadlessMainLoop::RunPending()
{
    int n = 0;
    for (;;) {
        Item item;
        {
            std::lock_guard<std::mutex> g(mutex_);
            if (queue_.empty()) return n;
            // The item is taken out and the lock released before it runs, so fn may Post or
            // RunSync itself without deadlocking on the non-recursive mutex.
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        ++n;
        if (item.done) {
            try {
                item.fn();
            } catch (...) {
                // The waiter is released with true even though its work threw; items still queued
                // wait for the next call.
                item.done->set_value(true);
                throw;
            }
            item.done->set_value(true);
        } else {
            item.fn();
        }
    }
}

void THeadlessMainLoop::ProcessMessages()
{
    RunPending();
}

bool THeadlessMainLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        RunPending();
        if (done()) return true;
        std::unique_lock<std::mutex> lk(mutex_);
        // The deadline is checked only between drains; waiting in 2 ms slices lets done() be
        // checked again even when nothing is posted.
        if (std::chrono::steady_clock::now() >= end) return false;
        cv_.wait_for(lk, std::chrono::milliseconds(2), [&] { return !queue_.empty(); });
    }
}

void THeadlessMainLoop::BeginShutdown()
{
    std::deque<Item> dropped;
    {
        std::lock_guard<std::mutex> g(mutex_);
        shutdown_ = true;
        // waiting RunSync callers are released without running their work
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (it->done) {
                dropped.push_back(std::move(*it));
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The promises are set after the lock is released, so released callers do not contend for it.
    for (auto& item : dropped)
        item.done->set_value(false);
}

bool THeadlessMainLoop::ShuttingDown() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return shutdown_;
}

} // namespace cx
