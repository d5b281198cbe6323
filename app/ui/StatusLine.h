// The status line under the view: the hint of the control under the mouse,
// kept up with the control's state, and why a refused control or a refused
// command's key does nothing (the reason the rules gave the control, see
// editors/widgets/DisabledHint.h).
#pragma once

#include <QObject>
#include <QPointer>

class QAction;
class QMainWindow;
class QStatusBar;
class QWidget;

namespace cx {

class TStatusLine : public QObject
{
    Q_OBJECT
  public:
    TStatusLine(QMainWindow* window, QStatusBar* line);

    // The controls took new states: the hint shown follows its control.
    void StatesApplied();
    // Why the control under `widget` (the widget, a parent, or a tool
    // button's action) is refused; empty when none is.
    static QString RefusalAt(const QWidget* widget, const QWidget* top);
    // The refused action of `window` whose key this is (nullptr: none).
    static QAction* RefusedActionOfKey(const QWidget* window, int key, Qt::KeyboardModifiers modifiers);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool InWindow(const QObject* object) const;
    void Say(const QString& text);
    void ShowTip(const QString& tip);
    bool ShowsTip() const;

    QMainWindow* window_;
    QStatusBar* line_;
    QPointer<QWidget> tipSource_; // the control whose hint the line shows
    QString shownTip_;            // the hint last shown
    bool tipShown_ = false;       // the line shows it (nothing said since)
    bool refreshQueued_ = false;
};

} // namespace cx
