/*
 * Runs a body on its own pthread: the constructor fills an Impl with the body and idle flag and
 * creates the thread with a kThreadStackSize stack, and Run executes the body on that thread,
 * lowering its priority first when asked. Join waits once and clears joinable; the destructor
 * joins. A test counter, reset at process reset, can make a start fail as EAGAIN.
 */
#include "control/Threads.h"
#include "scene/ProcessState.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace cx {

struct TNativeThread::Impl
{
    std::function<void()> body;
    bool idle = false;
    pthread_t handle{};
    bool joinable = false;

    static void* Run(void* arg)
    {
        auto* self = static_cast<Impl*>(arg);
        if (self->idle) {
            // Idle scheduling needs no privilege; fall back to the lowest
            // nice value when the kernel refuses it.
            sched_param p{};
            p.sched_priority = 0;
            if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &p) != 0)
                setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 19);
        }
        try {
            self->body();
        } catch (...) {
        }
        return nullptr;
    }
};

namespace {
std::atomic<int> StartsBeforeFailure{-1};
const TStateReset resetThreadStartFailureAtProcessReset{TStateRank::Control,
                                                        [] { StartsBeforeFailure = -1; }};
} // namespace

void FailThreadStartsAfter(int starts)
{
    StartsBeforeFailure = starts;
}

TNativeThread::TNativeThread(std::function<void()> body, bool idlePriority) : impl_(std::make_unique<Impl>())
{
    // The start fails when the counter was 0 before this decrement: after FailThreadStartsAfter(2)
    // two starts succeed, the third throws, and the counter then stays at -1.
    if (StartsBeforeFailure.load() >= 0 && StartsBeforeFailure.fetch_sub(1) == 0)
        throw std::system_error(EAGAIN, std::generic_category(), "thread start");
    impl_->body = std::move(body);
    impl_->idle = idlePriority;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kThreadStackSize);
    int rc = pthread_create(&impl_->handle, &attr, &Impl::Run, impl_.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "thread start");
    // Set only once pthread_create succeeded, so Join never waits on a handle that was never
    // created.
    impl_->joinable = true;
}

TNativeThread::~TNativeThread()
{
    Join();
}

void TNativeThread::Join()
{
    // A thread cannot join itself, so a call from the body's own thread returns without waiting.
    if (impl_ && impl_->joinable && !IsCurrent()) {
        pthread_join(impl_->handle, nullptr);
        impl_->joinable = false;
    }
}

bool TNativeThread::Joinable() const
{
    return impl_ && impl_->joinable;
}

bool TNativeThread::IsCurrent() const
{
    return impl_ && impl_->joinable && pthread_equal(impl_->handle, pthread_self());
}

} // namespace cx
