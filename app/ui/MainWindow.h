// The main window: menus, toolbar, the software render view, the status bar,
// the timers that drive progressive rendering, and the Qt side of the ports
// through which the core and the engine reach the window.
#pragma once

#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/MainWindowCore.h"
#include "control/WindowPorts.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QLabel;
class QMenu;
class QProgressBar;
class QScrollArea;
class QSplashScreen;
class QStatusBar;
class QTimer;
class QToolButton;

namespace cx {

class TfrmMain;
struct TDocument;
class TAnimationActions;
class TViewNavigation;
class TSettingsMenu;
class TPreviewActions;
class TFileActions;
class TOtherActions;
class TStatusLine;

// The application's title, which the desktop shows after the title of every
// window of the program: each window takes the new one at once, hidden ones
// too (they keep what they were shown with otherwise).
void SetApplicationTitle(const QString& title);

// The software render view: a plain windowed control whose paint handler
// the main window supplies.
class TXKTPaintBox : public QWidget
{
    Q_OBJECT
  public:
    explicit TXKTPaintBox(TfrmMain* owner, QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    TfrmMain* owner_;
};

class TfrmMain : public QMainWindow, public IMainWindow, public IMainForm, public IEditorHooks
{
    Q_OBJECT
  public:
    // The window of `doc`, which it hands to what it makes.
    explicit TfrmMain(TDocument& doc, QSplashScreen* splash = nullptr);
    ~TfrmMain() override;

    // The command-line file opened by the start-up timer (empty: none).
    void SetCommandLineFile(const std::string& path) { commandLineFile_ = path; }

    // Paint handler of the software view: the developed picture when its
    // size is the render size, else nothing.
    void OpenGLControl1Paint2(QPainter& painter);
    // The developed picture as a Qt image (a copy; null when there is none).
    QImage DisplayImageCopy() const;
    // The static background picture under the developed one while the user
    // drags it into place (MainWindowBackground.cpp); shown until the next
    // picture is, and only while no pass runs.
    void ShowBackgroundPreview();
    TXKTPaintBox* SoftwareView() const { return pbDisp_; }
    TAnimationActions* Animation() const { return animation_; }
    TPreviewActions* PreviewView() const { return preview_; }
    TViewNavigation* ViewNavigation() const { return viewNav_; }
    TOtherActions* OtherActions() const { return otherActions_; }
    bool FirstShowDone() const { return !FirstShow; }

    // A control of another window part follows the enabled state of the
    // named row of the action-state rules ("acSaveRender", "ScrollBox5",
    // ...; see control/ActionStates.h) from now on.
    void BindActionState(QAction* action, std::string_view control);
    void BindActionState(QWidget* widget, std::string_view control);
    // "Move active to top of list" of the settings menu.
    QCheckBox* MoveActiveToTopBox() const;
    // The handler of "Save image as...", which its own window part installs.
    void SetSaveImageHandler(std::function<void()> handler);
    // The key state the close query reads (tests put in their own); unset:
    // the keyboard's.
    void SetKeyStateSource(std::function<int32_t()> source) { keyState_ = std::move(source); }

    // ---- IMainWindow
    void RedrawPreview() override;
    void InvalidatePreview() override;
    bool PreviewVisible() override;
    bool SoftwareViewVisible() override;
    void SetSoftwareViewSize(int32_t width, int32_t height) override;
    void SetRenderSize(int32_t width, int32_t height) override;
    void ReleaseGLModelData() override;
    void DeleteModelDisplayList() override;
    void EnableUnitsMenu() override {}
    void SetStatusPanels(const std::vector<std::string>& texts, int32_t first) override;
    bool IdleTimerEnabled() override { return idleWanted_.load(); }
    void SetIdleTimerEnabled(bool enabled) override;
    bool StatusTimerEnabled() override { return statusTimerWanted_.load(); }
    void SetStatusTimerEnabled(bool enabled) override;
    void ProcessMessages() override;
    using IMainWindow::ShowMessageDialog;
    int32_t GetShiftState() override;

    // ---- IMainForm
    void SetStatusLabel(const std::string& text) override;
    void SetProgressMax(int32_t maximum) override;
    void SetProgressPosition(int32_t position) override;
    void SetFrameProgress(const std::string& text) override;
    void SetHintText(const std::string& text) override;
    void ApplyActionStates(const TActionStates& states) override;
    void ShowRenderImage(bool finalPicture) override;
    std::optional<std::string> ChooseModelFile(const std::string& proposed) override;
    void SetTitles(const std::string& appTitle, const std::string& caption) override;
    void RefreshAllFrames() override;
    void ViewAreaClientSize(int32_t& width, int32_t& height) override;
    bool WindowResizing() override;
    void PlaceViews(int32_t left, int32_t top, int32_t width, int32_t height) override;
    void SetSizeCaption(const std::string& text) override;
    void SetSizeRuleChecked(int32_t rule) override;

    // ---- IEditorHooks: the memory gauge and the open settings frame
    int32_t MemoryGaugeShift() override { return gaugeShift_.load(); }
    void SetMemoryGauge(int32_t shift, double freePercent) override;
    bool CameraFrameShown() override;
    void CameraFrameLoadSettings() override;
    void PostProcessingApplyFrameSettings(TDocument&) override;

    // The settings menu beside the view.
    TSettingsMenu* SettingsMenu() const { return settingsMenu_; }

    // Closing: stops the passes and the worker and joins them before the
    // ray-kernel scene is freed. Safe to call more than once.
    void ShutDown();

  protected:
    TModalResult DoShowMessageDialog(const std::string& text, TMsgDlgType kind,
                                     TMsgDlgButtons buttons) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The open model (control/Document.h), opened by the program's start.
    TDocument& doc_;

    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void Timer4Timer();
    void BuildMenus();
    void SetThreadsClick(int count);
    void acOpenOBJExecute();
    void ApplyTimers();
    void CreateSettingsMenu();
    void acSetViewportExecute();
    // The option menus and the options restored with them (MainWindowMenus.cpp).
    void BuildOptionMenus(QMenu* file, QMenu* options);
    void ApplyRestoredOptions();
    int SettingsMenuWidth() const;
    void SetSettingsMenuWidth(int width);
    void MenuAutoSaveClick(int32_t seconds);

    QSplashScreen* splash_ = nullptr;
    bool FirstShow = true;
    bool shutDown_ = false;
    // the exit was answered Yes during a video export, which has ended since
    bool exitAnswered_ = false;
    bool layoutQueued_ = false; // a layout of the view area follows a resize
    std::string commandLineFile_;

    QScrollArea* viewArea_ = nullptr; // the view area
    QWidget* viewHost_ = nullptr;
    TXKTPaintBox* pbDisp_ = nullptr;
    QLabel* lblStatus_ = nullptr;
    QProgressBar* pbProgress_ = nullptr;
    QLabel* lblFrameProgress_ = nullptr;
    QLabel* panels_[5] = {};
    QProgressBar* memoryGauge_ = nullptr;
    std::atomic<int32_t> gaugeShift_{0};
    QToolButton* renderSizeButton_ = nullptr;
    QMenu* renderSizeMenu_ = nullptr;
    QMenu* mnuThreads_ = nullptr;
    QActionGroup* sizeGroup_ = nullptr;
    QAction* sizeActions_[10] = {};

    QAction* acOpenOBJ_ = nullptr;
    QAction* acExit_ = nullptr;
    QAction* acQuickRender_ = nullptr;
    QAction* acStop_ = nullptr;
    QAction* acForceStop_ = nullptr;
    QAction* acPause_ = nullptr;
    QAction* acSaveImage_ = nullptr;
    QAction* acZoomExt_ = nullptr;
    QAction* acShowHints_ = nullptr;
    QAction* acAutoRender_ = nullptr;
    QMenu* mnuAutoSave_ = nullptr;
    QAction* mnuAutoSaveAsDefault_ = nullptr;
    std::vector<std::pair<int32_t, QAction*>> autoSaveItems_;
    QObject* hintFilter_ = nullptr;
    std::function<void()> saveImageHandler_;
    std::function<int32_t()> keyState_;
    QToolButton* stopButton_ = nullptr;   // the toolbar's stop button
    QStatusBar* statusHintBar_ = nullptr; // the hint bar under the view
    TAnimationActions* animation_ = nullptr;
    TPreviewActions* preview_ = nullptr;    // the OpenGL preview and its switches
    TViewNavigation* viewNav_ = nullptr;    // the mouse in the views, the camera buttons
    TFileActions* fileActions_ = nullptr;   // settings, render data, image export, About
    TOtherActions* otherActions_ = nullptr; // units, colours, the zoom menu, the unplaced actions
    TStatusLine* statusLine_ = nullptr;     // the hints and refusals under the view
    // The window's control of each row of the rules that names one (found
    // by its object name once the window parts exist; tests check that every
    // such row has one)
    std::vector<std::pair<std::string_view, QPointer<QObject>>> rowControls_;
    void FindRowControls();

    QTimer* passTimer_ = nullptr;    // 1 ms: the next pass of a continuing render
    QTimer* statusTimer_ = nullptr;  // 1 s: elapsed time, samples, progress
    QTimer* startupTimer_ = nullptr; // 100 ms once: start-up
    QTimer* restTimer_ = nullptr;    // runs while the window is being resized
    void WindowCameToRest();
    int menuWidth_ = -1;         // the settings column's width as the user gave it
    bool separatorDrag_ = false; // a press on the window's own area (its separator)
    std::atomic<bool> idleWanted_{false};
    std::atomic<bool> statusTimerWanted_{false};
    bool showingImage_ = false;
    QImage backgroundPreview_; // see ShowBackgroundPreview
    bool PaintBackgroundPreview(QPainter& painter);
    TSettingsMenu* settingsMenu_ = nullptr;
};

extern TfrmMain* frmMain;

} // namespace cx
