#pragma once
// "Network Settings...": the role of this renderer in network rendering
// (none, master or slave), the port, the shared password, the shared job
// folder and the master's slave hosts. OK writes them to the settings store
// (the password only as its derived key) and applies them: a slave listens
// at once, a master sends its job when the next render starts.

#include <QDialog>

#include <cstdint>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMainWindow;
class QMenuBar;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace cx {

struct TDocument;

class TfrmNetwork : public QDialog
{
    Q_OBJECT
  public:
    explicit TfrmNetwork(TDocument& doc, QWidget* owner = nullptr);

    // Loads the controls from the current settings.
    void LoadControls();
    // Writes the controls to the store and applies them; false (with a
    // message box) when the store cannot be written, or the role needs a
    // shared folder that is not there.
    bool Apply();

    QRadioButton* rbNone = nullptr;
    QRadioButton* rbMaster = nullptr;
    QRadioButton* rbSlave = nullptr;
    QSpinBox* sePort = nullptr;
    QLineEdit* edPassword = nullptr;
    QCheckBox* chkNoPassword = nullptr;
    QLabel* lblPasswordState = nullptr;
    QLineEdit* edSharedFolder = nullptr;
    QPushButton* btnBrowse = nullptr;
    QListWidget* lbHosts = nullptr;
    QLineEdit* edHost = nullptr;
    QPushButton* btnAddHost = nullptr;
    QPushButton* btnRemoveHost = nullptr;
    QLabel* lblStatus = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    TDocument& doc_;
    void UpdateEnabled();
    void AddHost();
    // Apply's work once the command table lets it go on.
    void ApplyNow(int32_t mode);
    bool applied_ = false;
};

// Why a role cannot go with this shared folder ("" when it can): a master
// puts its jobs there and a slave takes them from there, so either needs a
// folder that is there. Said when OK is pressed, not at the next render.
std::string SharedFolderRefusal(int32_t mode, const std::string& folder);

// The one dialog of the run (made by InstallNetworkServices).
TfrmNetwork* NetworkSettingsDialog();

// Puts network rendering of `doc` into the program: its menu ("Network
// Settings...", "Update View") on the menu bar, the worker's network steps,
// the settings from the store, and a slave's listening start.
void InstallNetworkServices(TDocument& doc, QMainWindow* mainWindow, QMenuBar* menuBar);
// The program ends: every connection is closed (after the passes and the
// worker have stopped).
void StopNetworkServices();

} // namespace cx
