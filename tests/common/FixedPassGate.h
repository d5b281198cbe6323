#pragma once
// Pass gates that tests install in place of the default one.

#include "control/RenderPass.h"

namespace cx::test_support {

class TFixedPassGate : public IPassGate
{
  public:
    explicit TFixedPassGate(bool open) : open_(open) {}
    bool PassMayStart(TDocument&) override { return open_; }

  private:
    bool open_;
};

// Every pass may start (no ray-kernel scene needed).
inline TFixedPassGate& OpenPassGate()
{
    static TFixedPassGate gate(true);
    return gate;
}

// No pass starts.
inline TFixedPassGate& ClosedPassGate()
{
    static TFixedPassGate gate(false);
    return gate;
}

} // namespace cx::test_support
