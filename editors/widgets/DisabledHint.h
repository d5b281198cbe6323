// A control that is disabled says why: its own hint, then the reason, in the
// tooltip and on the status line. The control's own hints are kept aside the
// first time, so the reason goes when it is enabled again; the reason itself
// is kept on the control ("cxWhy"), for a click on it or its key.
#pragma once

#include <QAction>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <string>

namespace cx {

namespace disabled_hint {

inline QString WithReason(const QString& hint, bool enabled, const std::string& reason)
{
    if (enabled || reason.empty()) return hint;
    const QString why = QString::fromStdString(reason);
    return hint.isEmpty() ? why : hint + "\n" + why;
}

// The same on the status line, which has one line: each part's line
// breaks become single blanks, and the hint ends as a sentence before the
// reason begins ("Start/Resume render. A render is running: ...").
inline QString OneLine(const QString& text)
{
    return text.simplified();
}
inline QString StatusWithReason(const QString& hint, const std::string& reason)
{
    const QString why = OneLine(QString::fromStdString(reason));
    const QString own = OneLine(hint);
    if (why.isEmpty()) return own;
    if (own.isEmpty()) return why;
    const QChar last = own.back();
    const bool ended = last == '.' || last == '!' || last == '?' || last == ':';
    return own + (ended ? " " : ". ") + why;
}

// The control's tooltip and status tip for its state, from its own hints
// (kept aside the first time: `ownHint` gives the tooltip that is no hint of
// its own) and the reason.
template <class Control, class OwnHint>
void Apply(Control* c, bool enabled, const std::string& reason, OwnHint ownHint)
{
    if (!c->property("cxOwnHint").isValid()) {
        c->setProperty("cxOwnHint", ownHint(c));
        c->setProperty("cxOwnStatus", c->statusTip());
    }
    const QString hint = c->property("cxOwnHint").toString();
    const QString status = c->property("cxOwnStatus").toString();
    const bool refused = !enabled && !reason.empty();
    c->setProperty("cxWhy", refused ? QString::fromStdString(reason) : QString());
    c->setEnabled(enabled);
    if (!refused) {
        c->setToolTip(hint);
        c->setStatusTip(status);
        return;
    }
    c->setToolTip(WithReason(hint, false, reason));
    c->setStatusTip(StatusWithReason(status.isEmpty() ? hint : status, reason));
}

} // namespace disabled_hint

inline void SetEnabledWithReason(QAction* a, bool enabled, const std::string& reason)
{
    // QAction's tooltip falls back to its text: that is no hint of its own,
    // but the status line names the command by it
    disabled_hint::Apply(a, enabled, reason, [](QAction* c) {
        const QString tip = c->toolTip();
        return tip == QString(c->text()).remove('&') ? QString() : tip;
    });
    if (!enabled && !reason.empty() && a->property("cxOwnHint").toString().isEmpty()) {
        const QString own = QString(a->text()).remove('&');
        a->setToolTip(disabled_hint::WithReason(own, false, reason));
        a->setStatusTip(disabled_hint::StatusWithReason(own, reason));
    }
}

inline void SetEnabledWithReason(QWidget* w, bool enabled, const std::string& reason)
{
    disabled_hint::Apply(w, enabled, reason, [](QWidget* c) { return c->toolTip(); });
}

// Why the control is refused now ("" when it is not).
inline QString RefusalOf(const QObject* control)
{
    return control ? control->property("cxWhy").toString() : QString();
}

} // namespace cx
