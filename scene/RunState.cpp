#include "scene/RunState.h"

#include <chrono>

namespace cx {

std::atomic<bool> StopRequested{false};
std::atomic<bool> AbortRequested{false};
std::atomic<bool> PauseRequested{false};
std::atomic<bool> InterruptPass{false};

std::atomic<bool> RenderActive{false};
std::atomic<bool> ContinueRendering{false};
std::atomic<bool> KeepRenderBuffer{false};
std::atomic<bool> SettingsChanged{false};
std::atomic<bool> CameraChanged{false};
std::atomic<bool> SunChanged{false};
std::atomic<bool> HoldPreviewRedraw{false};
std::atomic<bool> ZoomExtentsOnLoad{true};
std::atomic<bool> SkyDirty{true};

std::atomic<int32_t> PauseDepth{0};
std::atomic<int32_t> RestartPending{0};
std::atomic<int32_t> RedevelopRequests{0};
std::atomic<int32_t> PassCount{0};
namespace {
// A whole cache line, so the draw threads' decrements never slow down reads
// of the flags and settings that would otherwise share it.
struct alignas(64) TCountdownLine {
    std::atomic<int32_t> Value{0};
};
TCountdownLine CountdownLine;
}  // namespace
std::atomic<int32_t>& PixelCountdown = CountdownLine.Value;
std::atomic<int32_t> MaxThreads{0};
std::atomic<int32_t> AnimFrameCount{0};
std::atomic<int32_t> DrawThreadsRunning{0};

std::atomic<uint32_t> RenderStartTick{0};
std::atomic<uint32_t> PauseTick{0};

std::atomic<int32_t> CurrentTask{wkNone};
std::atomic<int32_t> NetworkState{nsNone};
std::atomic<bool> GrassRegenerated{true};
std::atomic<int32_t> GLUpdateMask{0};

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
    StopRequested = false;
    AbortRequested = false;
    PauseRequested = false;
    InterruptPass = false;
    RenderActive = false;
    ContinueRendering = false;
    KeepRenderBuffer = false;
    SettingsChanged = false;
    CameraChanged = false;
    SunChanged = false;
    HoldPreviewRedraw = false;
    ZoomExtentsOnLoad = true;
    SkyDirty = true;
    PauseDepth = 0;
    RestartPending = 0;
    RedevelopRequests = 0;
    PassCount = 0;
    PixelCountdown = 0;
    MaxThreads = 0;
    AnimFrameCount = 0;
    DrawThreadsRunning = 0;
    RenderStartTick = 0;
    PauseTick = 0;
    CurrentTask = wkNone;
    NetworkState = nsNone;
    GrassRegenerated = true;
    GLUpdateMask = 0;
    SampleCounts.clear();
    SampleCounts.shrink_to_fit();
    PixelOrder.clear();
    PixelOrder.shrink_to_fit();
}

}  // namespace cx
