/*
 * ProgramControl returns the control installed by InstallProgramControl, or a file-local one until
 * a pointer is stored; the release store pairs with the acquire load.
 */
#include "runstate/PassControl.h"

namespace cx {

namespace {

TPassControl OwnControl;
std::atomic<TPassControl*> Installed{nullptr};

} // namespace

TPassControl& ProgramControl()
{
    TPassControl* c = Installed.load(std::memory_order_acquire);
    return c ? *c : OwnControl;
}

void InstallProgramControl(TPassControl* control)
{
    Installed.store(control, std::memory_order_release);
}

} // namespace cx
