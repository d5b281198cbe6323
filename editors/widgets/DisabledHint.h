// A control that is disabled says why: its own hint, then the reason, in the
// tooltip and (for actions) on the status line. The control's own hint is
// kept aside the first time, so the reason goes when it is enabled again.
#pragma once

#include <QAction>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <string>

namespace cx {

namespace disabled_hint {

inline QString OwnHint(QWidget* c)
{
    const QVariant kept = c->property("cxOwnHint");
    if (kept.isValid()) return kept.toString();
    c->setProperty("cxOwnHint", c->toolTip());
    return c->toolTip();
}

inline QString WithReason(const QString& hint, bool enabled, const std::string& reason)
{
    if (enabled || reason.empty()) return hint;
    const QString why = QString::fromStdString(reason);
    return hint.isEmpty() ? why : hint + "\n" + why;
}

} // namespace disabled_hint

inline void SetEnabledWithReason(QAction* a, bool enabled, const std::string& reason)
{
    if (!a->property("cxOwnHint").isValid()) {
        // QAction's tooltip falls back to its text: that is no hint of its own
        const QString tip = a->toolTip();
        a->setProperty("cxOwnHint", tip == QString(a->text()).remove('&') ? QString() : tip);
        a->setProperty("cxOwnStatus", a->statusTip());
    }
    const QString hint = a->property("cxOwnHint").toString();
    const QString status = a->property("cxOwnStatus").toString();
    a->setEnabled(enabled);
    if (enabled || reason.empty()) {
        a->setToolTip(hint);
        a->setStatusTip(status);
        return;
    }
    const QString own = hint.isEmpty() ? QString(a->text()).remove('&') : hint;
    a->setToolTip(disabled_hint::WithReason(own, false, reason));
    const QString why = disabled_hint::WithReason(status.isEmpty() ? own : status, false, reason);
    a->setStatusTip(QString(why).replace('\n', ' '));
}

inline void SetEnabledWithReason(QWidget* w, bool enabled, const std::string& reason)
{
    const QString hint = disabled_hint::OwnHint(w);
    w->setEnabled(enabled);
    w->setToolTip(disabled_hint::WithReason(hint, enabled, reason));
}

} // namespace cx
