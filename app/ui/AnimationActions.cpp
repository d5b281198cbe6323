/*
 * Builds the window's four camera-animation actions and the video file dialog, and serves as the
 * animation form that other code reaches through IAnimationForm. Each action starts disabled and
 * sends its trigger through RunCommand with its own command kind. ApplyActionStates passes the
 * play and save states on to any open animation frame. The save action remembers a folder and file
 * name for each model between calls, and asks for the path through the replaceable
 * ChooseVideoFile.
 */
#include "app/ui/AnimationActions.h"

#include <QAction>
#include <QFileDialog>
#include <QMainWindow>
#include <QPainter>
#include <QStatusBar>

#include <filesystem>

#include "control/ActionStates.h"
#include "control/VideoExport.h"
#include "editors/widgets/Animation.h"
#include "editors/widgets/DisabledHint.h"
#include "qtsupport/QtText.h"
#include "runstate/RunState.h"
#include "scene/Document.h"

namespace cx {

namespace {

// The play action's picture: a film frame with a play mark.
QIcon PlayIcon()
{
    // The pixmap is filled transparent, so the icon shows only the drawn frame and the triangle.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 70), 1.5));
    p.setBrush(QColor(235, 235, 240));
    p.drawRoundedRect(QRectF(4, 7, 24, 18), 2, 2);
    QPolygonF tri;
    // The triangle runs from (13,11) to (21,16) and back to (13,21), so it points right, centred
    // at y 16, the middle of the frame's 7..25 span.
    tri << QPointF(13, 11) << QPointF(21, 16) << QPointF(13, 21);
    p.setBrush(QColor(46, 160, 67));
    p.setPen(Qt::NoPen);
    p.drawPolygon(tri);
    return QIcon(pm);
}

} // namespace

TAnimationActions::TAnimationActions(TDocument& doc, QMainWindow* window, QStatusBar* hintBar)
    : QObject(window), doc_(doc), window_(window), hintBar_(hintBar)
{
    // Each action starts disabled and is added to the window. With the window shortcut context its
    // key works while focus is anywhere in that window.
    auto make = [&](const char* name, const char* hint, const char* key) {
        auto* a = new QAction(window);
        a->setObjectName(name);
        a->setToolTip(hint);
        a->setStatusTip(hint);
        a->setShortcut(QKeySequence(key));
        a->setShortcutContext(Qt::WindowShortcut);
        a->setEnabled(false);
        window->addAction(a);
        return a;
    };
    acPlayAnim = make("acPlayAnim", "Play animation", "F5");
    acPlayAnim->setIcon(PlayIcon());
    acStopAnim = make("acStopAnim", "Stop animation", "F6");
    acRecordAnim = make("acRecordAnim", "Record animation", "F7");
    acSaveAnim = make("acSaveAnim", "Save animation to video file", "F8");
    // Each trigger goes through RunCommand with the action's command kind, and its body is passed
    // as a lambda.
    connect(acPlayAnim, &QAction::triggered, this,
            [this] { RunCommand(doc_, TCommand::PlayAnimation, [this] { acPlayAnimExecute(doc_); }); });
    connect(acStopAnim, &QAction::triggered, this,
            [this] { RunCommand(doc_, TCommand::StopAnimation, [this] { acStopAnimExecute(doc_); }); });
    connect(acRecordAnim, &QAction::triggered, this,
            [this] { RunCommand(doc_, TCommand::RecordAnimation, [this] { acRecordAnimExecute(doc_); }); });
    connect(acSaveAnim, &QAction::triggered, this,
            [this] { RunCommand(doc_, TCommand::SaveAnimation, [this] { acSaveAnimExecute(); }); });
    // The default chooser is the real Qt dialog, so acSaveAnimExecute always has one until
    // something assigns another.
    ChooseVideoFile = [this](const std::string& folder, const std::string& name) {
        return RunSaveDialog(folder, name);
    };
    // This runs after the actions exist, because PlayActionEnabled dereferences acPlayAnim.
    InstallAnimationForm(this);
}

TAnimationActions::~TAnimationActions()
{
    // The form is cleared unconditionally, so nothing reaches this object through the interface
    // after it is gone.
    InstallAnimationForm(nullptr);
}

void TAnimationActions::ApplyActionStates(const TActionStates& s)
{
    // (the actions follow their rows with the window's other controls)
    // the open animation frame's buttons: the preview plays, the save is F8
    for (TfrmAnimation* frame : window_->findChildren<TfrmAnimation*>())
        frame->SetAnimationButtons(s.playAnim, s.saveAnim, s.WhyDisabled("acSaveAnim"));
}

bool TAnimationActions::PlayActionEnabled(const TDocument&)
{
    // The answer is the play action's enabled state; the document argument is ignored.
    return acPlayAnim->isEnabled();
}

void TAnimationActions::SetHintText(const std::string& text)
{
    // With no hint bar the text is dropped.
    if (hintBar_) hintBar_->showMessage(Q(text));
}

std::optional<std::string> TAnimationActions::RunSaveDialog(const std::string& folder,
                                                            const std::string& name)
{
    QFileDialog dialog(window_, "Save video as");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({"AVI files (*.avi)", "All Files (*.*)"});
    dialog.selectNameFilter("AVI files (*.avi)");
    dialog.setDefaultSuffix("avi");
    // An empty folder leaves the dialog at its own default directory. Names typed without a suffix
    // get ".avi".
    if (!folder.empty()) dialog.setDirectory(Q(folder));
    dialog.selectFile(Q(name));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return S(dialog.selectedFiles().front());
}

void TAnimationActions::acSaveAnimExecute()
{
    // Nothing happens while AnimationStateActive reports true for the document.
    if (AnimationStateActive(doc_)) return;
    // The first dialog for a model opens in its folder with its name; later
    // ones for the same model where its last video went, with that video's
    // name. Another model starts over from its own folder and name.
    if (!dialogUsed_ || dialogModel_ != MainState.ModelFileName) {
        namespace fs = std::filesystem;
        // With no model file name the folder is empty; otherwise it is the model's folder, for
        // example "/models" for "/models/car.cmz".
        lastFolder_ = MainState.ModelFileName.empty()
                          ? std::string()
                          : fs::path(MainState.ModelFileName).parent_path().string();
        lastName_ = VideoFileProposal(MainState.ModelFileName);
    }
    const std::optional<std::string> chosen = ChooseVideoFile(lastFolder_, lastName_);
    // A cancel or an empty path returns before anything is remembered, so the next call proposes
    // the same folder and name again.
    if (!chosen || chosen->empty()) return;
    dialogUsed_ = true;
    dialogModel_ = MainState.ModelFileName;
    const std::filesystem::path path(*chosen);
    // For example, choosing "/videos/car.avi" makes the next proposal for this model the folder
    // "/videos" and the name "car.avi".
    lastFolder_ = path.parent_path().string();
    lastName_ = path.filename().string();
    ExportVideo(doc_, *chosen);
}

} // namespace cx
