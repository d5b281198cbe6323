/*
 * Runs work on the Qt application's main thread. Post queues a function on the application
 * object's event loop and returns at once. RunSync queues it and blocks the calling thread until
 * it has run or shutdown cancels it. Each waiting synchronous call is kept in a shared set, so
 * BeginShutdown can wake every caller whose call has not started yet; a call that is already
 * running is left to finish. Reopen clears the shutdown flag for a later window.
 */
#include "app/ui/QtMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>

namespace cx {

struct TQtMainThread::Call
{
    std::function<void()> fn;
    std::mutex mutex;
    std::condition_variable cv;
    bool running = false;
    bool done = false;
    bool cancelled = false;
};

bool TQtMainThread::IsMainThread() const
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void TQtMainThread::Post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

bool TQtMainThread::RunSync(std::function<void()> fn)
{
    // On the main thread the function runs inline: waiting here for the queued copy would block
    // the very loop that must run it.
    if (IsMainThread()) {
        fn();
        return true;
    }
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    {
        std::lock_guard<std::mutex> g(mutex_);
        // After shutdown no new call is queued, and the caller learns it did not run.
        if (shutdown_) return false;
        waiting_.insert(call);
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [call] {
            {
                std::lock_guard<std::mutex> g(call->mutex);
                // Cancellation and the running flag are both set under the call's lock, so a call
                // is either skipped whole or run whole, never cancelled partway.
                if (call->cancelled) return;
                call->running = true;
            }
            call->fn();
            std::lock_guard<std::mutex> g(call->mutex);
            call->done = true;
            call->cv.notify_all();
        },
        Qt::QueuedConnection);
    bool ran;
    {
        std::unique_lock<std::mutex> lk(call->mutex);
        call->cv.wait(lk, [&] { return call->done || call->cancelled; });
        // The return value is true only when the function really ran; a call woken by
        // BeginShutdown returns false.
        ran = call->done;
    }
    std::lock_guard<std::mutex> g(mutex_);
    waiting_.erase(call);
    return ran;
}

void TQtMainThread::ProcessMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TQtMainThread::BeginShutdown()
{
    std::set<std::shared_ptr<Call>> calls;
    {
        std::lock_guard<std::mutex> g(mutex_);
        shutdown_ = true;
        calls = waiting_;
    }
    for (const auto& call : calls) {
        std::lock_guard<std::mutex> g(call->mutex);
        // a call already running finishes first: its caller's data is still in use
        if (!call->done && !call->running) {
            call->cancelled = true;
            call->cv.notify_all();
        }
    }
}

void TQtMainThread::Reopen()
{
    std::lock_guard<std::mutex> g(mutex_);
    shutdown_ = false;
}

bool TQtMainThread::ShuttingDown() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return shutdown_;
}

} // namespace cx
