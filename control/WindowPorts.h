// What the program's control shows through the windows' ports: the message
// dialog, the keys held, and the memory gauge. The scene and the engine show
// nothing themselves: they return what a user is to be told, and control
// tells it.
#pragma once

#include <cstdint>
#include <string>

#include "scene/Ports.h"

namespace cx {

// 3 Shift+Ctrl, 1 Shift, 2 Ctrl, 0 none (from the main window).
int32_t GetShiftState();

// The toolkit's modal message dialog (through the main window port).
TModalResult ShowMessageDialog(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons);

// The memory monitor (MemoryIsLow, scene/Helpers.h) with the main window's
// memory gauge: the free share is shown whenever its value changed. True at
// a load of 91 % or more.
bool CheckMemory();
// The gauge shows the load the monitor read last (a long load's progress
// refreshes it).
void ShowMemoryGauge();

} // namespace cx
