#include "app/ui/MainWindow.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplashScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "app/ui/AnimationActions.h"
#include "app/ui/FileActions.h"
#include "app/ui/OtherActions.h"
#include "app/ui/PreviewActions.h"
#include "app/ui/QtMainThread.h"
#include "app/ui/StatusLine.h"
#include "app/ui/ViewNavigation.h"
#include "app/ui/WindowCommands.h"
#include "control/ActionStates.h"
#include "control/CameraAnimation.h"
#include "control/CameraView.h"
#include "control/Document.h"
#include "control/DropCommands.h"
#include "control/EngineLink.h"
#include "control/GLModel.h"
#include "control/HandBack.h"
#include "control/MainLifeCycle.h"
#include "control/MainThread.h"
#include "control/ModelSettings.h"
#include "control/PassValue.h"
#include "control/Pause.h"
#include "control/RenderData.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "control/StoredSettings.h"
#include "control/VideoExport.h"
#include "control/ViewActions.h"
#include "control/ViewControl.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "editors/widgets/DisabledHint.h"
#include "editors/widgets/SettingsFrame.h"
#include "editors/widgets/SettingsMenu.h"
#include "formats/mxStorage.h"
#include "online/net/Network.h"
#include "online/net/VersionCheck.h"
#include "online/ui/NetworkSettings.h"
#include "online/ui/OnlineServices.h"
#include "online/ui/TypedSpinBox.h"
#include "qtsupport/QtText.h"
#include "render/RayKernel.h"
#include "render/Renderer.h"
#include "render/ThreadContext.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/Material.h"
#include "scene/Ports.h"
#include "scene/SettingsTable.h"
#include "scene/Triangle.h"
#include "store/FileOps.h"
#include "store/Registry.h"

namespace cx {

TfrmMain* frmMain = nullptr;

namespace {

// An open list (a combo box's, a completer's) closes on Escape: the key is
// the list's before the window's Stop sees it.
class TOpenListKeepsEscape : public QObject
{
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType()) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape &&
                static_cast<QWidget*>(watched)->window()->windowType() == Qt::Popup) {
                event->accept();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// A window that waits for an answer holds a running video export: the export
// renders in this thread's event loop, beneath the window's own. While one
// is open the status says that the export waits. One that a load's step
// opened holds the worker still: the picture behind it follows the window.
class TModalWindowsHoldExport : public QObject
{
  public:
    TModalWindowsHoldExport(QObject* parent, TDocument& doc) : QObject(parent), doc_(doc) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type t = event->type();
        if ((t == QEvent::Show || t == QEvent::Hide) && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow() && w->isModal()) {
                int32_t open = t == QEvent::Show ? 1 : 0;
                for (QWidget* other : QApplication::topLevelWidgets())
                    if (other != w && other->isVisible() && other->isModal()) ++open;
                if ((open > 0) != MainState.VideoExportHeld.load()) SetVideoExportHeld(open > 0);
                AnswerWindowsChanged(doc_, open);
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    TDocument& doc_;
};

TQtMainThread& QtLoop()
{
    static TQtMainThread loop;
    return loop;
}

// Icons of the toolbar, drawn here so that the program carries no outside art.
QIcon DrawnIcon(int kind)
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (kind) {
    case 0: { // render: a play triangle
        QPolygonF tri;
        tri << QPointF(9, 6) << QPointF(27, 16) << QPointF(9, 26);
        p.setBrush(QColor(46, 160, 67));
        p.setPen(QPen(QColor(20, 90, 35), 1.5));
        p.drawPolygon(tri);
        break;
    }
    case 1: // stop: a square
        p.setBrush(QColor(200, 50, 45));
        p.setPen(QPen(QColor(120, 25, 20), 1.5));
        p.drawRoundedRect(QRectF(8, 8, 16, 16), 2, 2);
        break;
    case 2: // force stop: an octagon with a bar
        p.setBrush(QColor(150, 20, 20));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(5, 5, 22, 22));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(10, 14, 12, 4));
        break;
    case 3: // pause: two bars
        p.setBrush(QColor(70, 110, 190));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(9, 7, 5, 18), 1, 1);
        p.drawRoundedRect(QRectF(18, 7, 5, 18), 1, 1);
        break;
    case 4: // save image: a framed picture with a hill and a sun
        p.setPen(QPen(QColor(200, 200, 205), 1.5));
        p.setBrush(QColor(60, 110, 170));
        p.drawRoundedRect(QRectF(5, 7, 22, 18), 2, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(240, 200, 90));
        p.drawEllipse(QRectF(19, 10, 5, 5));
        p.setBrush(QColor(70, 150, 80));
        p.drawPolygon(QPolygonF() << QPointF(6, 24) << QPointF(14, 14) << QPointF(22, 24));
        break;
    case 5: // zoom extents: four corners around a box
        p.setPen(QPen(QColor(215, 215, 220), 2));
        p.setBrush(Qt::NoBrush);
        for (auto [x, y, dx, dy] :
             {std::array<int, 4>{5, 5, 1, 1}, {27, 5, -1, 1}, {5, 27, 1, -1}, {27, 27, -1, -1}}) {
            p.drawLine(QPointF(x, y), QPointF(x + 6 * dx, y));
            p.drawLine(QPointF(x, y), QPointF(x, y + 6 * dy));
        }
        p.setBrush(QColor(232, 150, 60));
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(11, 11, 10, 10));
        break;
    }
    return QIcon(pm);
}

} // namespace

void SetApplicationTitle(const QString& title)
{
    QGuiApplication::setApplicationDisplayName(title);
    // the window system adds the application's title to a window's own when
    // that is set, and only then
    for (QWidget* w : QApplication::topLevelWidgets())
        if (QWindow* handle = w->windowHandle()) handle->setTitle(handle->title());
}

// ---------------------------------------------------------------- software view

TXKTPaintBox::TXKTPaintBox(TfrmMain* owner, QWidget* parent) : QWidget(parent), owner_(owner)
{
    setGeometry(0, 0, 1, 1);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TXKTPaintBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    owner_->OpenGLControl1Paint2(painter);
}

// ---------------------------------------------------------------- window

TfrmMain::TfrmMain(TDocument& doc, QSplashScreen* splash) : doc_(doc), splash_(splash)
{
    frmMain = this;
    FormCreate();
}

TfrmMain::~TfrmMain()
{
    ShutDown();
    if (frmMain == this) frmMain = nullptr;
}

void TfrmMain::BuildMenus()
{
    // File
    QMenu* file = menuBar()->addMenu("File");
    // a greyed item says why in its tooltip
    file->setToolTipsVisible(true);
    acOpenOBJ_ = file->addAction("Open CMZ or OBJ File...");
    acOpenOBJ_->setObjectName("acOpenOBJ");
    acOpenOBJ_->setShortcut(QKeySequence("Ctrl+O"));
    acOpenOBJ_->setToolTip("Open a Candelorix model file");
    connect(acOpenOBJ_, &QAction::triggered, this, [this] { acOpenOBJExecute(); });
    // the materials changed here go back to the host's model
    QAction* acUpdtSkp = file->addAction("Update Sketchup model");
    acUpdtSkp->setObjectName("acUpdtSkp");
    connect(acUpdtSkp, &QAction::triggered, this, [this] { acUpdtSkpExecute(doc_); });
    // a material marked changed, or a host model that came or went, is no
    // event of the run state: the menu has the rules read again
    connect(file, &QMenu::aboutToShow, this, [this] { UpdateActionStates(doc_); });
    file->addSeparator();
    BuildOptionMenus(file, menuBar()->addMenu("Options"));
    file->addSeparator();
    acExit_ = file->addAction("Exit");
    connect(acExit_, &QAction::triggered, this, [this] { close(); });

    // Threads, filled by the create handler
    mnuThreads_ = menuBar()->addMenu("Threads (1)");
    mnuThreads_->setObjectName("mnuThreads");

    QMenu* other = menuBar()->addMenu("Other");
    other->setObjectName("mnuOther");
    connect(other->addAction("Check Version"), &QAction::triggered, this,
            [this] { CheckVersionClick(doc_); });

    // Render actions
    acQuickRender_ = new QAction(DrawnIcon(0), "&Render", this);
    acQuickRender_->setObjectName("acQuickRender");
    acQuickRender_->setToolTip("Start/Resume render");
    acQuickRender_->setEnabled(false);
    // render, stop and save have no keys of their own: the desktop's usual ones
    acQuickRender_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(acQuickRender_, &QAction::triggered, this, [this] {
        // a network master sends a new job to its slaves first
        RunCommand(doc_, TCommand::Render, [this] {
            // paused, the render goes on where the pause held it
            if (!ResumeUserPause(doc_) && !NetworkRenderAction(doc_)) acQuickRenderExecute(doc_);
        });
    });
    acStop_ = new QAction(DrawnIcon(1), "Stop", this);
    acStop_->setObjectName("acStop");
    acStop_->setToolTip("Stop current task");
    acStop_->setEnabled(false);
    acStop_->setShortcut(QKeySequence(Qt::Key_Escape));
    qApp->installEventFilter(new TOpenListKeepsEscape(this));
    qApp->installEventFilter(new TModalWindowsHoldExport(this, doc_));
    connect(acStop_, &QAction::triggered, this, [this] { acStopExecute(doc_); });
    acForceStop_ = new QAction(DrawnIcon(2), "Force Stop", this);
    acForceStop_->setObjectName("acForceStop");
    acForceStop_->setToolTip("Abort current task");
    acForceStop_->setEnabled(false);
    connect(acForceStop_, &QAction::triggered, this, [this] { acForceStopExecute(doc_); });
    acPause_ = new QAction(DrawnIcon(3), "Pause", this);
    acPause_->setObjectName("acPause");
    acPause_->setToolTip("Pause");
    acPause_->setCheckable(true);
    acPause_->setEnabled(false);
    // the action's check follows the run state, not the click
    connect(acPause_, &QAction::triggered, this, [this] {
        acPauseExecute(doc_);
        acPause_->setChecked(LastActionStates().acPauseChecked);
    });
    acSaveImage_ = new QAction(DrawnIcon(4), "Save image as...", this);
    acSaveImage_->setObjectName("acSaveImage");
    acSaveImage_->setToolTip("Save rendered image to file");
    acSaveImage_->setEnabled(false);
    acSaveImage_->setShortcut(QKeySequence::Save);
    connect(acSaveImage_, &QAction::triggered, this, [this] {
        if (saveImageHandler_) saveImageHandler_();
    });
    acZoomExt_ = new QAction(DrawnIcon(5), "Zoom Extents", this);
    acZoomExt_->setObjectName("acZoomExt");
    acZoomExt_->setToolTip("Bring model into view");
    acZoomExt_->setEnabled(false);
    connect(acZoomExt_, &QAction::triggered, this, [this] { acZoomExtExecute(doc_); });

    QToolBar* tb = addToolBar("Render");
    tb->setObjectName("toolbar");
    tb->setMovable(false);
    tb->setIconSize(QSize(24, 24));
    tb->addAction(acQuickRender_);
    stopButton_ = new QToolButton(tb);
    stopButton_->setDefaultAction(acStop_);
    stopButton_->setAutoRaise(true);
    tb->addWidget(stopButton_);
    tb->addAction(acPause_);
    tb->addAction(acSaveImage_);
    viewNav_ = new TViewNavigation(doc_, this);
    viewNav_->AddToToolBar(tb, acZoomExt_);
    tb->addSeparator();
    lblStatus_ = new QLabel(tb);
    lblStatus_->setMinimumWidth(120);
    lblStatus_->setObjectName("lblStatus");
    tb->addWidget(lblStatus_);
    pbProgress_ = new QProgressBar(tb);
    pbProgress_->setRange(0, 100);
    pbProgress_->setValue(0);
    pbProgress_->setMaximumWidth(160);
    pbProgress_->setTextVisible(false);
    tb->addWidget(pbProgress_);
    lblFrameProgress_ = new QLabel(tb);
    lblFrameProgress_->setObjectName("lblFrameProgress");
    lblFrameProgress_->setMinimumWidth(110);
    lblFrameProgress_->setContentsMargins(8, 0, 0, 0);
    tb->addWidget(lblFrameProgress_);
    QWidget* spacer = new QWidget(tb);
    spacer->setObjectName("toolbarSpacer");
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    tb->addWidget(spacer);

    // Render-size button and its menu
    renderSizeMenu_ = new QMenu(this);
    sizeGroup_ = new QActionGroup(this);
    sizeGroup_->setExclusive(true);
    auto addSize = [&](TSizeRule rule, const char* caption, auto handler) {
        QAction* a = renderSizeMenu_->addAction(caption);
        a->setCheckable(true);
        sizeGroup_->addAction(a);
        sizeActions_[rule] = a;
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    addSize(srSetViewport, "Set Viewport...", [this] { acSetViewportExecute(); });
    addSize(srFitWindow, "Fit to view", [this] { acVPFitWindowExecute(doc_); });
    addSize(srAutoSize, "Auto Size", [this] { acVPAutoSizeExecute(doc_); });
    renderSizeMenu_->addSeparator();
    const std::pair<TSizeRule, const char*> percents[] = {
        {srVP200, "200%"}, {srVP150, "150%"}, {srVP125, "125%"}, {srVP100, "100%"},
        {srVP75, "75%"},   {srVP50, "50%"},   {srVP25, "25%"}};
    for (auto [rule, caption] : percents) {
        TSizeRule r = rule;
        addSize(rule, caption, [r, this] { acVPPercentExecute(doc_, r); });
    }
    renderSizeButton_ = new QToolButton(tb);
    renderSizeButton_->setObjectName("BitBtn1");
    renderSizeButton_->setText("940x540");
    renderSizeButton_->setToolTip("Change rendering size");
    renderSizeButton_->setEnabled(false);
    connect(renderSizeButton_, &QToolButton::clicked, this,
            [this] { renderSizeMenu_->popup(QCursor::pos()); });
    tb->addWidget(renderSizeButton_);

    fileActions_ = new TFileActions(doc_, this);
    fileActions_->AddToMenus(file, mnuAutoSave_->menuAction(), acSaveImage_);
}

void TfrmMain::FormCreate()
{
    setWindowTitle("Candelorix");
    resize(1280, 800);
    // a window opened after another one closed (tests) starts afresh
    QtLoop().Reopen();
    doc_.Session().Control.StopRequested = false;
    doc_.Session().Control.AbortRequested = false;
    InstallMainThread(&QtLoop());
    InstallSaveNotes();
    InstallMainWindow(this);
    InstallMainForm(this);
    InstallWorkerReports(&MainThreadWorkerReports(doc_));
    InstallResourceStore(&BuiltInResourceStore());
    InstallEditorHooks(this);

    BuildMenus();
    InstallOnlineServices(this);
    InstallNetworkServices(doc_, this, menuBar());
    new TWindowCommands(doc_, this);

    // The view area on the left; the settings menu joins it when its frames exist.
    viewArea_ = new QScrollArea(this);
    viewArea_->setObjectName("ScrollBox4");
    viewArea_->setWidgetResizable(false);
    viewArea_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    viewArea_->setBackgroundRole(QPalette::Dark);
    viewHost_ = new QWidget();
    viewHost_->setAutoFillBackground(false);
    viewArea_->setWidget(viewHost_);
    viewArea_->viewport()->installEventFilter(this);
    // the view area with the hint bar under it
    QWidget* centre = new QWidget(this);
    auto* column = new QVBoxLayout(centre);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(viewArea_, 1);
    statusHintBar_ = new QStatusBar(centre);
    statusHintBar_->setObjectName("StatusBar1");
    statusHintBar_->setSizeGripEnabled(false);
    column->addWidget(statusHintBar_);
    statusLine_ = new TStatusLine(this, statusHintBar_);
    setCentralWidget(centre);
    animation_ = new TAnimationActions(doc_, this, statusHintBar_);
    pbDisp_ = new TXKTPaintBox(this, viewHost_);
    pbDisp_->setObjectName("pbDisp");
    viewNav_->SetHintBar(statusHintBar_);
    viewNav_->AttachView(pbDisp_);
    ClearCameraHistory(doc_);
    CreateSettingsMenu();
    preview_ = new TPreviewActions(doc_, this, viewHost_, pbDisp_);
    preview_->ControlMade = [this](QWidget* control) { viewNav_->AttachView(control); };
    otherActions_ = new TOtherActions(doc_, this);

    // Five status panels.
    for (int i = 0; i < 5; ++i) {
        panels_[i] = new QLabel(statusBar());
        panels_[i]->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        if (i < 4)
            panels_[i]->setFixedWidth(150);
        else
            panels_[i]->setMinimumWidth(150); // the light counts take what is left
        statusBar()->addWidget(panels_[i], i == 4 ? 1 : 0);
    }
    statusBar()->installEventFilter(this);
    memoryGauge_ = new QProgressBar(statusBar());
    memoryGauge_->setRange(0, 100);
    memoryGauge_->setFixedWidth(140);
    memoryGauge_->setToolTip("Free memory");
    memoryGauge_->setFormat("Free mem = %p%");
    statusBar()->addPermanentWidget(memoryGauge_);

    passTimer_ = new QTimer(this);
    passTimer_->setInterval(1);
    connect(passTimer_, &QTimer::timeout, this, [this] { PassTimerTick(doc_); });
    statusTimer_ = new QTimer(this);
    statusTimer_->setInterval(1000);
    connect(statusTimer_, &QTimer::timeout, this, [this] {
        StatusTimerTick(doc_);
        // the picture develops in the view while a pass runs
        if (RunState.DrawThreadsRunning.load() > 0) pbDisp_->update();
    });
    // the window rests once no resize came for a moment
    restTimer_ = new QTimer(this);
    restTimer_->setInterval(400);
    restTimer_->setSingleShot(true);
    connect(restTimer_, &QTimer::timeout, this, [this] { WindowCameToRest(); });
    startupTimer_ = new QTimer(this);
    startupTimer_->setInterval(100);
    startupTimer_->setSingleShot(true);
    connect(startupTimer_, &QTimer::timeout, this, [this] { Timer4Timer(); });

    // Start values of a window.
    FirstShow = true;
    RegDeleteKeyTree("MaterialChanged");
    if (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) {
        RegRemoveValue("GPUDeviceToUse");
        RegRemoveValue("GPUPlatformToUse");
        RegRemoveValue("GPUMenuSelected");
    }
    FormCreateValues(doc_);

    // Folders of the data folder; the material folders are made when missing.
    std::string data = GetDataFolder();
    if (!data.empty() && data.back() != '/') data += '/';
    doc_.Settings.FavoriteHdriFolder = data + "Favorite HDRI/";
    doc_.Settings.FavoriteMaterialsFolder = data + "Favorite Materials/";
    doc_.Settings.GlobalMaterialsFolder = doc_.Settings.FavoriteMaterialsFolder + "Global/";
    doc_.Settings.MaterialTexturesFolder = doc_.Settings.FavoriteMaterialsFolder + "Textures/";
    doc_.Settings.MaterialNormalMapsFolder = doc_.Settings.FavoriteMaterialsFolder + "Normal Maps/";
    for (const std::string& dir :
         {doc_.Settings.FavoriteMaterialsFolder, doc_.Settings.GlobalMaterialsFolder,
          doc_.Settings.MaterialTexturesFolder, doc_.Settings.MaterialNormalMapsFolder}) {
        FsMakeFolders(dir, 0777);
    }

    MainState.AutoStartRender = ReadStoredTruth("AutoStartRender");
    {
        const QSignalBlocker quiet(acAutoRender_);
        acAutoRender_->setChecked(MainState.AutoStartRender);
    }

    // Draw threads: one per processor.
    RunState.MaxThreads = std::max(1, GetProcessorCount());
    CreateThreadContexts(doc_);
    mnuThreads_->clear();
    for (int i = 1; i <= RunState.MaxThreads; ++i) {
        QAction* a = mnuThreads_->addAction(QString::number(i));
        connect(a, &QAction::triggered, this, [this, i] { SetThreadsClick(i); });
    }
    mnuThreads_->addSeparator();
    QAction* set = mnuThreads_->addAction("Set...");
    connect(set, &QAction::triggered, this, [this] { SetThreadsClick(0); });
    mnuThreads_->setTitle(QString("Threads (%1)").arg(RunState.MaxThreads.load()));

    LoadDefaultEnvironmentMap(doc_);
    // the controls follow the run state from the moment they exist
    FindRowControls();
    UpdateActionStates(doc_);
}

void TfrmMain::FindRowControls()
{
    rowControls_.clear();
    for (const TActionStateRow& r : ActionStateRows()) {
        if (!r.windowControl) continue;
        const QString name = QString::fromUtf8(r.control.data(), qsizetype(r.control.size()));
        QObject* control = findChild<QAction*>(name);
        // (the window's own, or its menus: a dialog it owns may name a
        // button alike)
        for (QWidget* w : findChildren<QWidget*>(name))
            if (!control && (w->window() == this || qobject_cast<QMenu*>(w))) control = w;
        rowControls_.emplace_back(r.control, control);
    }
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (FirstShow) FormShow();
}

void TfrmMain::FormShow()
{
    lblFrameProgress_->clear();
    const QRect g = geometry();
    const int left = ReadStoredWhole("MainWinLeft", g.left());
    const int top = ReadStoredWhole("MainWinTop", g.top());
    const int width = ReadStoredWhole("MainWinWidth", g.width());
    const int height = ReadStoredWhole("MainWinHeight", g.height());
    const int menuWidth = ReadStoredWhole("MainMenuWidth", SettingsMenuWidth());
    if (width > 200 && height > 150) setGeometry(left, top, width, height);
    SetSettingsMenuWidth(menuWidth);
    menuWidth_ = SettingsMenuWidth();
    CheckMemory(doc_.Session().Control);
    ApplyRestoredOptions();
    preview_->acUseOpenGL->setChecked(MainState.UseOpenGL);

    doc_.Settings.IlluminationFlags = RenderSettingsStart().IlluminationFlags;
    CurrentTask = wkNone;
    MainState.ModelFileGiven = false;
    MainState.CameraLocked = false;
    viewNav_->lockCameraCheck->setChecked(false);
    doc_.State.PassThreadsDone = 0;
    doc_.State.PassCount = 0;
    doc_.Settings.RenderSelection = false;
    MainState.RegionCrosshairShown = false;
    doc_.State.KeepRenderBuffer = false;
    MainState.IlluminateMode = false;
    doc_.State.RowBufferReady = false;
    doc_.Camera.FOV = float(SettingNumber(*SettingStartValue(SettingRow("FOV"))));
    SetCamera(doc_, Vec3(-2, 4, 14), Vec3(10, -10, 0));

    UpdateActionStates(doc_);
    acVPFitWindowExecute(doc_);
    int32_t cw = 0, ch = 0;
    ViewAreaClientSize(cw, ch);
    MainState.ModelViewWidth = cw; // the 100 % size until a model gives its own
    MainState.ModelViewHeight = ch;
    UpdateActionStates(doc_);
    FirstShow = false;
    setWindowTitle(Q(ResourceLine(5)));
    WriteStored("NoNewVerDlg", false);
    if (ReadStoredWhole("Network\\Mode") != nmSlave) StartVersionCheck(doc_, false);
    startupTimer_->start();
}

void TfrmMain::Timer4Timer()
{
    if (splash_) {
        splash_->close();
        splash_ = nullptr;
    }
    startupTimer_->stop();
    if (commandLineFile_.empty()) return;
    // On this system the argument is the path itself: no quotes to strip,
    // no separators to change.
    const std::string path = commandLineFile_;
    if (const std::string why = NoFileText(path); !why.empty()) {
        ShowMessageDialog(why, mtError, mbOK);
        return;
    }
    RunCommand(doc_, TCommand::CommandLine, [path, this] {
        MainState.RenderDataPending = HasExtension(path, ".cdz");
        OpenGivenFile(doc_, path, CommandLineTasks(path, MainState.AutoStartRender));
        MainState.OpenDialogFileName = MainState.RenderDataPending ? RenderDataModelFile(path) : path;
    });
}

void TfrmMain::acOpenOBJExecute()
{
    RunCommand(doc_, TCommand::Open, [this] {
        TPassControl& control = doc_.Session().Control;
        MainState.LoadReplacesRender = RenderGoing();
        PauseRender(doc_, false, true);
        RunState.PauseDepth = 0;
        MainState.ModelFileGiven = false;
        MainState.NavigationEnabled = false;
        control.StopRequested = false;
        control.AbortRequested = false;
        RegDeleteKeyTree("MaterialChanged");
        PostTask(doc_, WindowOpenTasks());
    });
}

void TfrmMain::SetThreadsClick(int count)
{
    if (count == 0) {
        // a count beyond the box's range is told at the box as it is typed
        const std::optional<int> n = AskWholeNumber(
            this, "Candelorix", "Set maximum number of threads to:", RunState.MaxThreads.load(), 1, 1024);
        if (!n) return;
        count = *n;
    }
    // the passes need at least one thread; a count above 1024 is a typing error
    if (count < 1 || count > 1024) return;
    ChangeDrawThreadCount(doc_, count);
    mnuThreads_->setTitle(QString("Threads (%1)").arg(count));
}

bool TfrmMain::FormCloseQuery()
{
    const QRect g = geometry();
    TWindowPlacement placement;
    placement.left = g.left();
    placement.top = g.top();
    placement.width = g.width();
    placement.height = g.height();
    // (the column's width as the user gave it, whatever a narrow window left)
    placement.menuWidth = menuWidth_ > 0 ? menuWidth_ : SettingsMenuWidth();
    // a close that a video export's end hands back comes as a new close
    // event, outside the export
    return ::cx::FormCloseQuery(doc_, placement, acExit_->isEnabled(), std::exchange(exitAnswered_, false),
                                [this] {
                                    QTimer::singleShot(0, this, [this] {
                                        exitAnswered_ = true;
                                        close();
                                    });
                                });
}

void TfrmMain::FormClose()
{
    FormCloseValues(settingsMenu_->chkMoveActiveToTop->isChecked());
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    ShutDown();
    event->accept();
}

void TfrmMain::ShutDown()
{
    if (shutDown_) return;
    shutDown_ = true;
    // The draw threads and the worker read the scene: stop and join them
    // before anything of it is freed.
    passTimer_->stop();
    statusTimer_->stop();
    startupTimer_->stop();
    // a worker waiting for this thread is released at once: no dialog of a
    // step may open while the program closes
    doc_.Session().Control.StopRequested = true;
    MainThread().BeginShutdown();
    StopAnimationAndWait();
    StopOnlineServices();
    StopRenderingAndWait(doc_);
    StopWorkerAndWait(doc_);
    StopNetworkServices();
    link::FreeRayScene(doc_);
    InstallWorkerReports(nullptr);
    InstallMainForm(nullptr);
    InstallMainWindow(nullptr);
    InstallResourceStore(nullptr);
    InstallEditorHooks(nullptr);
    InstallAnimationForm(nullptr);
    viewNav_->historyTimer->stop();
    viewNav_->Detach();
    InstallFileUi(nullptr);
    InstallMainThread(nullptr);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    // The layout may wait for a pass, processing events: never inside the
    // toolkit's own layout of the window, which such events re-enter. It
    // follows once the resize is through, once for a burst of them.
    if (watched == viewArea_->viewport() && event->type() == QEvent::Resize && !FirstShow && !shutDown_)
        restTimer_->start();
    // the settings column's width is the user's when they drag its edge; a
    // narrower window takes from it only until the window rests
    if (separatorDrag_ && event->type() == QEvent::Resize && settingsMenu_ &&
        watched == settingsMenu_->parentWidget())
        menuWidth_ = static_cast<QWidget*>(watched)->width();
    if (watched == viewArea_->viewport() && event->type() == QEvent::Resize && !FirstShow && !shutDown_ &&
        !layoutQueued_) {
        layoutQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            layoutQueued_ = false;
            if (!shutDown_) LayoutViews(doc_);
        });
    }
    if (watched == statusBar() && event->type() == QEvent::Resize) {
        // a fifth of the bar for the first three panels, a tenth for the fourth
        std::vector<int32_t> widths = StatusPanelWidths(statusBar()->width(), 5, 150);
        for (int i = 0; i < 4; ++i)
            panels_[i]->setFixedWidth(std::max(widths[size_t(i)] - 6, 40));
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------- picture

QImage TfrmMain::DisplayImageCopy() const
{
    const TFilm& film = doc_.Session().Film;
    const int w = film.DisplayImage.Width(), h = film.DisplayImage.Height();
    if (w <= 0 || h <= 0 || film.DisplayImage.BytesPerPixel() != 4) return QImage();
    QImage img(w, h, QImage::Format_RGB32);
    // While a pass runs its pixels are developed only when its samples are
    // all in: the refresh develops the picture from the sums as they stand.
    if (RunState.DrawThreadsRunning.load() > 0 && int(film.AccumBuffer.size()) == w * h &&
        int(film.SampleCounts.size()) == w * h) {
        DevelopCurrentPicture(film, CurrentDevelopParams(doc_), reinterpret_cast<uint32_t*>(img.bits()), w,
                              h);
        return img;
    }
    // The draw threads write single 32-bit pixels while this copies: read
    // them the same way, so the copy is never torn within a pixel.
    auto* src = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(film.DisplayImage.Bits()));
    for (int y = 0; y < h; ++y) {
        auto* dst = reinterpret_cast<uint32_t*>(img.scanLine(y));
        uint32_t* row = src + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x)
            dst[x] = std::atomic_ref<uint32_t>(row[x]).load(std::memory_order_relaxed);
    }
    return img;
}

void TfrmMain::OpenGLControl1Paint2(QPainter& painter)
{
    TFilm& film = doc_.Session().Film;
    if (film.DisplayImage.Empty() || film.DisplayImage.Width() != doc_.Camera.ViewWidth ||
        film.DisplayImage.Height() != doc_.Camera.ViewHeight)
        return;
    if (PaintBackgroundPreview(painter)) return;
    painter.drawImage(0, 0, DisplayImageCopy());
}

void TfrmMain::ShowRenderImage(bool)
{
    if (showingImage_) return;
    showingImage_ = true;
    backgroundPreview_ = QImage();
    pbDisp_->repaint();
    showingImage_ = false;
}

// ---------------------------------------------------------------- IMainWindow

void TfrmMain::RedrawPreview()
{
    if (MainThread().IsMainThread())
        ::cx::RedrawPreview(doc_);
    else
        MainThread().RunSync([this] { ::cx::RedrawPreview(doc_); });
}

void TfrmMain::SetSoftwareViewSize(int32_t width, int32_t height)
{
    MainState.ModelViewWidth = width;
    MainState.ModelViewHeight = height;
}

void TfrmMain::SetRenderSize(int32_t width, int32_t height)
{
    if (MainThread().IsMainThread())
        ::cx::SetRenderSize(doc_, width, height);
    else
        MainThread().RunSync([=, this] { ::cx::SetRenderSize(doc_, width, height); });
}

void TfrmMain::ReleaseGLModelData()
{
    ::cx::ReleaseGLModelData(doc_);
}

void TfrmMain::DeleteModelDisplayList()
{
    ::cx::DeleteModelDisplayList(doc_);
}

void TfrmMain::InvalidatePreview()
{
    preview_->Invalidate();
}

bool TfrmMain::PreviewVisible()
{
    return preview_->PreviewShown();
}

bool TfrmMain::SoftwareViewVisible()
{
    return !preview_->PreviewShown();
}

void TfrmMain::SetStatusPanels(const std::vector<std::string>& texts, int32_t first)
{
    if (!MainThread().IsMainThread()) {
        MainThread().Post([this, texts, first] { SetStatusPanels(texts, first); });
        return;
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        const int32_t panel = first + int32_t(i);
        if (panel < 0) continue;
        if (panel >= 5) break;
        panels_[panel]->setText(Q(panel == 0 ? " " + texts[i] : texts[i]));
        if (panel == 1 && NetworkState.load() == nsSlave && isMinimized()) SetApplicationTitle(Q(texts[i]));
    }
}

void TfrmMain::ApplyTimers()
{
    if (idleWanted_ != passTimer_->isActive()) idleWanted_ ? passTimer_->start() : passTimer_->stop();
    if (statusTimerWanted_ != statusTimer_->isActive())
        statusTimerWanted_ ? statusTimer_->start() : statusTimer_->stop();
}

void TfrmMain::SetIdleTimerEnabled(bool enabled)
{
    idleWanted_ = enabled && !shutDown_;
    if (MainThread().IsMainThread())
        ApplyTimers();
    else
        MainThread().Post([this] { ApplyTimers(); });
}

void TfrmMain::SetStatusTimerEnabled(bool enabled)
{
    statusTimerWanted_ = enabled && !shutDown_;
    if (MainThread().IsMainThread())
        ApplyTimers();
    else
        MainThread().Post([this] { ApplyTimers(); });
}

void TfrmMain::ProcessMessages()
{
    if (!MainThread().IsMainThread()) return;
    // The callers wait in a loop for the draw threads, which run at idle
    // priority: a loop that finds nothing to do sleeps a little, or on one
    // processor it would keep them from ending their pass for a long while.
    QAbstractEventDispatcher* events = QAbstractEventDispatcher::instance();
    const bool handled = events ? events->processEvents(QEventLoop::AllEvents) : false;
    if (!handled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TModalResult TfrmMain::DoShowMessageDialog(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons)
{
    if (!MainThread().IsMainThread()) {
        TModalResult r = mrCancel;
        if (!MainThread().RunSync([&] { r = DoShowMessageDialog(text, kind, buttons); })) return mrCancel;
        return r;
    }
    QMessageBox box(this);
    box.setWindowTitle("Candelorix");
    box.setText(Q(text));
    switch (kind) {
    case mtWarning:
        box.setIcon(QMessageBox::Warning);
        break;
    case mtError:
        box.setIcon(QMessageBox::Critical);
        break;
    case mtInformation:
        box.setIcon(QMessageBox::Information);
        break;
    case mtConfirmation:
        box.setIcon(QMessageBox::Question);
        break;
    default:
        break;
    }
    QMessageBox::StandardButtons b;
    if (buttons & mbYes) b |= QMessageBox::Yes;
    if (buttons & mbNo) b |= QMessageBox::No;
    if (buttons & mbOK) b |= QMessageBox::Ok;
    if (buttons & mbCancel) b |= QMessageBox::Cancel;
    if (buttons & mbClose) b |= QMessageBox::Close;
    if (b == QMessageBox::NoButton) b = QMessageBox::Ok;
    box.setStandardButtons(b);
    // while it is open the commands it would cross wait (control/ActionStates.h)
    struct TOpenBox
    {
        TOpenBox() { ++QuestionsOpen; }
        ~TOpenBox() { --QuestionsOpen; }
    } open;
    switch (box.exec()) {
    case QMessageBox::Yes:
        return mrYes;
    case QMessageBox::No:
        return mrNo;
    case QMessageBox::Ok:
        return mrOk;
    case QMessageBox::Close:
        return mrClose;
    default:
        return mrCancel;
    }
}

int32_t TfrmMain::GetShiftState()
{
    if (keyState_) return keyState_();
    const Qt::KeyboardModifiers m = QGuiApplication::queryKeyboardModifiers();
    const bool shift = m & Qt::ShiftModifier, ctrl = m & Qt::ControlModifier;
    return shift && ctrl ? 3 : shift ? 1 : ctrl ? 2 : 0;
}

void TfrmMain::SetMemoryGauge(int32_t shift, double freePercent)
{
    gaugeShift_ = shift;
    if (!MainThread().IsMainThread()) {
        MainThread().Post([this, shift, freePercent] { SetMemoryGauge(shift, freePercent); });
        return;
    }
    if (memoryGauge_) memoryGauge_->setValue(std::clamp(int(std::lround(freePercent)), 0, 100));
}

// ---------------------------------------------------------------- IMainForm

void TfrmMain::SetStatusLabel(const std::string& text)
{
    lblStatus_->setText(Q(text));
}

void TfrmMain::SetProgressMax(int32_t maximum)
{
    pbProgress_->setMaximum(std::max(maximum, 1));
}

void TfrmMain::SetProgressPosition(int32_t position)
{
    pbProgress_->setValue(std::clamp(position, pbProgress_->minimum(), pbProgress_->maximum()));
}

void TfrmMain::SetFrameProgress(const std::string& text)
{
    lblFrameProgress_->setText(Q(text));
}

void TfrmMain::SetHintText(const std::string& text)
{
    statusHintBar_->showMessage(Q(text));
}

void TfrmMain::ApplyActionStates(const TActionStates& s)
{
    // every control the rules name follows its row, and says why it is refused
    for (const auto& [row, control] : rowControls_) {
        if (!control) continue;
        bool enabled = ActionStateOf(s, row);
        // nothing saves the picture until its window part installed the save
        if (control == acSaveImage_) enabled = enabled && saveImageHandler_ != nullptr;
        const std::string why = s.WhyDisabled(row);
        if (auto* a = qobject_cast<QAction*>(control.data())) {
            SetEnabledWithReason(a, enabled, why);
        } else if (auto* menu = qobject_cast<QMenu*>(control.data())) {
            SetEnabledWithReason(menu->menuAction(), enabled, why);
            menu->setEnabled(enabled);
        } else if (auto* w = qobject_cast<QWidget*>(control.data())) {
            SetEnabledWithReason(w, enabled, why);
        }
    }
    if (s.stopButton == 2)
        stopButton_->setDefaultAction(acForceStop_);
    else if (s.stopButton == 1)
        stopButton_->setDefaultAction(acStop_);
    acPause_->setChecked(s.acPauseChecked);
    if (animation_) animation_->ApplyActionStates(s);
    if (statusLine_) statusLine_->StatesApplied();
}

namespace {

// The control follows its row through a listener of the rules, which goes
// with the control.
template <class Control> void FollowActionState(Control* control, std::string_view row)
{
    if (!control) return;
    const int32_t handle = AddActionStatesListener(
        [control = QPointer<Control>(control), row = std::string(row)](const TActionStates& s) {
            if (control) SetEnabledWithReason(control.data(), ActionStateOf(s, row), s.WhyDisabled(row));
        });
    QObject::connect(control, &QObject::destroyed, [handle] { RemoveActionStatesListener(handle); });
}

} // namespace

void TfrmMain::BindActionState(QAction* action, std::string_view control)
{
    FollowActionState(action, control);
}

void TfrmMain::BindActionState(QWidget* widget, std::string_view control)
{
    FollowActionState(widget, control);
}

void TfrmMain::SetSaveImageHandler(std::function<void()> handler)
{
    saveImageHandler_ = std::move(handler);
    const TActionStates& s = LastActionStates();
    SetEnabledWithReason(acSaveImage_, s.acSaveImage && saveImageHandler_ != nullptr,
                         s.WhyDisabled("acSaveImage"));
}

std::optional<std::string> TfrmMain::ChooseModelFile(const std::string& proposed)
{
    QString start = proposed.empty() ? QString() : Q(proposed);
    QString name = QFileDialog::getOpenFileName(this, "Open", start,
                                                "Candelorix files (*.cmz *.obj *.cdz);;All files (*)");
    if (name.isEmpty()) return std::nullopt;
    return S(name);
}

void TfrmMain::SetTitles(const std::string& appTitle, const std::string& caption)
{
    setWindowTitle(Q(caption));
    SetApplicationTitle(Q(appTitle));
}

void TfrmMain::ViewAreaClientSize(int32_t& width, int32_t& height)
{
    // The area as it is once the views fit: without the scroll bars that a
    // larger view before showed (they go only after this layout).
    const QSize s = viewArea_->maximumViewportSize();
    width = s.width();
    height = s.height();
}

bool TfrmMain::WindowResizing()
{
    return restTimer_ && restTimer_->isActive();
}

bool TfrmMain::event(QEvent* event)
{
    // a press on the window's own area: its separators (the settings
    // column's edge), which the window moves itself
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)
        separatorDrag_ = event->type() == QEvent::MouseButtonPress;
    return QMainWindow::event(event);
}

void TfrmMain::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (restTimer_ && !FirstShow && !shutDown_) restTimer_->start();
}

void TfrmMain::WindowCameToRest()
{
    if (shutDown_) return;
    // a layout that waits for a pass still handles the last resize
    if (LayoutRunning()) {
        restTimer_->start();
        return;
    }
    WindowRested(doc_);
    // the settings column takes back the width the user gave it, which a
    // narrower window took from it meanwhile
    auto* dock = settingsMenu_ ? qobject_cast<QDockWidget*>(settingsMenu_->parentWidget()) : nullptr;
    if (dock && menuWidth_ > 0 && dock->width() != menuWidth_)
        resizeDocks({dock}, {menuWidth_}, Qt::Horizontal);
}

void TfrmMain::PlaceViews(int32_t left, int32_t top, int32_t width, int32_t height)
{
    const QSize area = viewArea_->viewport()->size();
    viewHost_->resize(std::max(area.width(), left + width), std::max(area.height(), top + height));
    pbDisp_->setGeometry(left, top, width, height);
    preview_->PlaceView(left, top, width, height);
}

void TfrmMain::SetSizeCaption(const std::string& text)
{
    renderSizeButton_->setText(Q(text));
}

void TfrmMain::SetSizeRuleChecked(int32_t rule)
{
    if (rule >= 0 && rule < 10 && sizeActions_[rule])
        sizeActions_[rule]->setChecked(true);
    else if (QAction* a = sizeGroup_->checkedAction())
        a->setChecked(false);
}

} // namespace cx
