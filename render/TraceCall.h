// Every ray the integrators cast goes through Trace, which counts rays per
// thread for the throughput figures without any shared counter in the loop.
#pragma once

#include <cstdint>

#include "render/RayKernel.h"
#include "render/Renderer.h"
#include "render/ThreadContext.h"

namespace cx::trace {

inline bool Trace(TThreadContext& ctx, bool camera) {
  ++tlsRays;
  return TraceRay(ctx, camera);
}

}  // namespace cx::trace
