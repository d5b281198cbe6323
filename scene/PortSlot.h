#pragma once
// Where an installable port lives: the implementation a higher library
// installed, or else the headless one (nullptr puts it back). Installing is
// not synchronised with calls in flight, as for the ports in Ports.h.

#include <atomic>

namespace cx {

template <class TPort, class THeadless> class TPortSlot
{
  public:
    void Install(TPort* port) { installed_.store(port, std::memory_order_release); }
    // Puts the headless implementation back if `port` is the one installed
    // (an object that goes takes itself out, and leaves another in).
    void Remove(TPort* port) { installed_.compare_exchange_strong(port, nullptr, std::memory_order_acq_rel); }
    TPort& Get()
    {
        TPort* port = installed_.load(std::memory_order_acquire);
        return port ? *port : headless_;
    }
    // The headless implementation, whether or not another is installed.
    THeadless& Headless() { return headless_; }

  private:
    std::atomic<TPort*> installed_{nullptr};
    THeadless headless_;
};

// The one slot of a port, made on first use.
template <class TPort, class THeadless> TPortSlot<TPort, THeadless>& PortSlot()
{
    static TPortSlot<TPort, THeadless> slot;
    return slot;
}

} // namespace cx
