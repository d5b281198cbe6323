#include "app/ui/StatusLine.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMainWindow>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolButton>

#include "editors/widgets/DisabledHint.h"

namespace cx {

TStatusLine::TStatusLine(QMainWindow* window, QStatusBar* line)
    : QObject(window), window_(window), line_(line)
{
    qApp->installEventFilter(this);
}

bool TStatusLine::InWindow(const QObject* object) const
{
    const auto* w = qobject_cast<const QWidget*>(object);
    return w && w->window() == window_;
}

void TStatusLine::Say(const QString& text)
{
    tipShown_ = false;
    line_->showMessage(text);
}

void TStatusLine::ShowTip(const QString& tip)
{
    shownTip_ = tip;
    tipShown_ = true;
    line_->showMessage(tip);
}

bool TStatusLine::ShowsTip() const
{
    // (whatever else wrote the line since replaced the hint)
    return tipShown_ && line_->currentMessage() == shownTip_;
}

QString TStatusLine::RefusalAt(const QWidget* widget, const QWidget* top)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (const QString why = RefusalOf(w); !why.isEmpty()) return why;
        if (const auto* b = qobject_cast<const QToolButton*>(w))
            if (const QString why = RefusalOf(b->defaultAction()); !why.isEmpty()) return why;
        if (w == top) break;
    }
    return QString();
}

QAction* TStatusLine::RefusedActionOfKey(const QWidget* window, int key, Qt::KeyboardModifiers modifiers)
{
    if (key == 0 || key == Qt::Key_unknown || key == Qt::Key_Shift || key == Qt::Key_Control ||
        key == Qt::Key_Alt || key == Qt::Key_Meta)
        return nullptr;
    const QKeySequence pressed(QKeyCombination(modifiers & ~Qt::KeypadModifier, Qt::Key(key)));
    for (QAction* a : window->findChildren<QAction*>())
        if (!a->isEnabled() && !RefusalOf(a).isEmpty())
            for (const QKeySequence& k : a->shortcuts())
                if (k.matches(pressed) == QKeySequence::ExactMatch) return a;
    return nullptr;
}

bool TStatusLine::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::StatusTip:
        // the window's hints are said on this line, not over its panels
        if (InWindow(watched)) {
            const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
            auto* w = static_cast<QWidget*>(watched);
            if (!tip.isEmpty()) {
                tipSource_ = w->statusTip() == tip ? w : nullptr;
                ShowTip(tip);
            } else if (ShowsTip()) {
                // the mouse left the control: its hint goes, and nothing said since
                tipSource_ = nullptr;
                ShowTip(QString());
            }
            return true;
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // a click on a refused control says why (the control takes none)
        if (InWindow(watched) && !static_cast<QWidget*>(watched)->isEnabled())
            if (const QString why = RefusalAt(static_cast<QWidget*>(watched), window_); !why.isEmpty())
                Say(why);
        break;
    case QEvent::KeyPress:
        // so does a refused command's key (a disabled action's key reaches
        // the focused control instead)
        if (InWindow(watched) && QApplication::activeModalWidget() == nullptr) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (QAction* a = RefusedActionOfKey(window_, key->key(), key->modifiers())) Say(RefusalOf(a));
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void TStatusLine::StatesApplied()
{
    if (refreshQueued_ || !tipSource_) return;
    // after the window parts that follow the rules through listeners
    refreshQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshQueued_ = false;
        // (only while the line still shows that control's hint)
        if (tipSource_ && tipSource_->underMouse() && ShowsTip() && shownTip_ != tipSource_->statusTip())
            ShowTip(tipSource_->statusTip());
    });
}

} // namespace cx
