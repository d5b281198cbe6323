#include "control/WindowPorts.h"

#include <atomic>
#include <climits>

#include "scene/Helpers.h"
#include "scene/ProcessState.h"

namespace cx {

namespace {

// The gauge's value as last shown: it is touched only when that changes.
std::atomic<int32_t> ShownGauge{INT32_MIN};

void ResetWindowPorts()
{
    ShownGauge = INT32_MIN;
}

const TStateReset resetWindowPortsAtProcessReset{TStateRank::Control, &ResetWindowPorts};

} // namespace

int32_t GetShiftState()
{
    return MainWindow().GetShiftState();
}

TModalResult ShowMessageDialog(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons)
{
    return MainWindow().ShowMessageDialog(text, kind, buttons);
}

void ShowMemoryGauge()
{
    const int32_t load = LastMemoryLoad();
    const int32_t gauge = 100 - load * 2;
    if (ShownGauge.load(std::memory_order_relaxed) != gauge && ShownGauge.exchange(gauge) != gauge)
        EditorHooks().SetMemoryGauge(gauge, 100.0 - load);
}

bool CheckMemory()
{
    const bool low = MemoryIsLow();
    ShowMemoryGauge();
    return low;
}

} // namespace cx
