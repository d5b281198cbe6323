// The main window's camera-animation actions ("Play animation" F5, "Stop
// animation" F6, "Record animation" F7, "Save animation to video file" F8),
// the video file dialog, and the hint bar under the view that shows the
// keys of a playing frame.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "control/CameraAnimation.h"
#include "control/MainWindowCore.h"

class QAction;
class QMainWindow;
class QStatusBar;

namespace cx {

class TAnimationActions : public QObject, public IAnimationForm
{
    Q_OBJECT
  public:
    // The actions join `window` (their shortcuts work anywhere in it); the
    // hint texts go to `hintBar`.
    TAnimationActions(TDocument& doc, QMainWindow* window, QStatusBar* hintBar);
    ~TAnimationActions() override;

    QAction* acPlayAnim = nullptr;
    QAction* acStopAnim = nullptr;
    QAction* acRecordAnim = nullptr;
    QAction* acSaveAnim = nullptr;

    void ApplyActionStates(const TActionStates& states);
    // "Save animation to video file": the dialog, then the export.
    void acSaveAnimExecute();

    // The save dialog: folder and name proposed, the chosen path or nothing
    // (tests answer it).
    std::function<std::optional<std::string>(const std::string& folder, const std::string& name)>
        ChooseVideoFile;

    void SetHintText(const std::string& text) override;
    bool PlayActionEnabled(const TDocument& doc) override;
    void PlayAnimation(TDocument& doc) override { acPlayAnimExecute(doc); }
    void SaveAnimation() override { acSaveAnimExecute(); }

  private:
    std::optional<std::string> RunSaveDialog(const std::string& folder, const std::string& name);

    TDocument& doc_;
    QMainWindow* window_;
    QStatusBar* hintBar_;
    bool dialogUsed_ = false;
    std::string dialogModel_; // the model the last video was saved for
    std::string lastFolder_;
    std::string lastName_;
};

} // namespace cx
