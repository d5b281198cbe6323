/*
 * Wraps Qt's override-cursor stack; TBusyCursor counts nested busy states, so only the outermost
 * Set(true) pushes and the balancing Set(false) pops.
 */
#include "qtsupport/WaitCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace cx {

void PushWaitCursor()
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

void PopWaitCursor()
{
    QGuiApplication::restoreOverrideCursor();
}

TBusyCursor::~TBusyCursor()
{
    if (depth_ > 0) PopWaitCursor();
}

void TBusyCursor::Set(bool busy)
{
    if (busy) {
        if (depth_++ == 0) PushWaitCursor();
    } else if (depth_ > 0 && --depth_ == 0) {
        PopWaitCursor();
    }
}

} // namespace cx
