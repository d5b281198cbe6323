#include "scene/RunState.h"

#include <chrono>

namespace cx {

constinit TRunState RunState;

namespace {
// A whole cache line, so the draw threads' decrements never slow down reads
// of the flags and settings that would otherwise share it.
struct alignas(64) TCountdownLine
{
    std::atomic<int32_t> Value{0};
};
TCountdownLine CountdownLine;
} // namespace
std::atomic<int32_t>& PixelCountdown = CountdownLine.Value;

std::vector<TVec4> AccumBuffer;
std::vector<std::vector<TVec4>> RowBuffer;
TXKTSingleImage DisplayImage;
std::vector<int32_t> SampleCounts;
std::vector<int32_t> PixelOrder;

uint32_t GetTickCount32()
{
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

void ResetRunState()
{
#define CX_RESET(type, name, value) RunState.name = value;
    CX_RUN_STATE(CX_RESET)
#undef CX_RESET
    PixelCountdown = 0;
    SampleCounts.clear();
    SampleCounts.shrink_to_fit();
    PixelOrder.clear();
    PixelOrder.shrink_to_fit();
}

} // namespace cx
