#pragma once
// The extension's windows in Qt: the status window with its save dialog and
// message boxes, the online material browser, and the one
// QApplication of the host process, made on the host's Ruby thread when the
// first window is needed (unless the host already has one).
//
// A host without a user (a script that exports unattended, a test) can answer
// the save dialog in advance and have the message boxes collected instead of
// shown.

#include <optional>
#include <string>
#include <vector>

#include "extension/export/ExtensionPorts.h"

class QApplication;

namespace cx::ext {

class TCloudMatWindow;

class TQtExtensionWindows : public IExtensionWindows
{
  public:
    TQtExtensionWindows();
    ~TQtExtensionWindows() override;

    std::unique_ptr<IStatusView> CreateStatusView(TfrmMatEditor& form) override;
    std::unique_ptr<IBrowserView> CreateBrowserView() override;
    void ProcessMessages() override;

    // The save dialog's answer: ask the user (the default), a path, or cancel.
    enum class TSaveAnswer { Ask, Path, Cancel };
    void SetSaveAnswer(TSaveAnswer answer, const std::string& path = {});
    TSaveAnswer SaveAnswer() const { return saveAnswer_; }
    const std::string& SaveAnswerPath() const { return saveAnswerPath_; }

    // Messages collected rather than shown while quiet.
    void SetQuiet(bool quiet) { quiet_ = quiet; }
    bool Quiet() const { return quiet_; }
    void Message(const std::string& text);
    std::vector<std::string> TakeMessages();

    // Frees the QApplication this made (the windows must be gone).
    void ReleaseApplication();

    // The material browser made last, while it lives.
    TCloudMatWindow* Browser() const { return browser_; }

  private:
    void EnsureApplication();

    QApplication* ownApplication_ = nullptr;
    TSaveAnswer saveAnswer_ = TSaveAnswer::Ask;
    std::string saveAnswerPath_;
    bool quiet_ = false;
    std::vector<std::string> messages_;
    TCloudMatWindow* browser_ = nullptr;
};

// Writes texture images through Qt's image formats when the host's file
// differs from the format the model file names.
void InstallQtTextureConverter();

} // namespace cx::ext
