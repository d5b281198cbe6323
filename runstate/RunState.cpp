/*
 * Defines the process-wide run state and network role, a steady millisecond tick, and resets that
 * set each field back to the start value its X-macro list gives.
 */
#include "runstate/RunState.h"

#include <chrono>

namespace cx {

constinit TRunState RunState;
constinit std::atomic<int32_t> NetworkState{nsNone};

uint32_t GetTickCount32()
{
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // Truncating to 32 bits makes the tick wrap after 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

void TDocumentState::Reset()
{
#define CX_RESET(type, name, value) name = value;
    CX_DOCUMENT_STATE(CX_RESET)
#undef CX_RESET
}

void ResetRunState()
{
#define CX_RESET(type, name, value) RunState.name = value;
    CX_RUN_STATE(CX_RESET)
#undef CX_RESET
    NetworkState = nsNone;
}

} // namespace cx
