/*
 * Builds the Network Settings dialog and the Network menu, and turns the dialog's controls into
 * stored network settings. Each time the dialog is shown LoadControls refills it from NetSettings
 * and the running state, so edits left by Cancel are gone; OK runs Apply, which checks the shared
 * folder and then hands ApplyNow to the command table, which saves through SaveNetworkSettings and
 * restarts the network. The one dialog is made by InstallNetworkServices and reached through a
 * guarded pointer.
 */
#include "online/ui/NetworkSettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <filesystem>
#include <string>

#include "control/ActionStates.h"
#include "control/MainWindowCore.h"
#include "control/VideoExport.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "online/net/Network.h"
#include "online/ui/TypedSpinBox.h"
#include "qtsupport/QtText.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Helpers.h"
#include "store/Registry.h"

namespace cx {

namespace {

// QPointer turns null when the main window frees the dialog, so the menu action and
// NetworkSettingsDialog then find nothing.
QPointer<TfrmNetwork> Dialog;

} // namespace

TfrmNetwork::TfrmNetwork(TDocument& doc, QWidget* owner) : QDialog(owner), doc_(doc)
{
    setWindowTitle("Network Settings");
    setObjectName("frmNetwork");
    auto* column = new QVBoxLayout(this);

    auto* role = new QGroupBox("This renderer is", this);
    auto* roleRow = new QHBoxLayout(role);
    rbNone = new QRadioButton("Not networked", role);
    rbMaster = new QRadioButton("Master", role);
    rbSlave = new QRadioButton("Slave", role);
    rbNone->setToolTip("Renders alone");
    rbMaster->setToolTip("Sends its render to the slaves below and gathers their samples");
    rbSlave->setToolTip("Waits for a master and renders its jobs");
    // The group keeps the three roles exclusive and reports clicks, which UpdateEnabled turns into
    // enabled states.
    auto* group = new QButtonGroup(this);
    for (QRadioButton* b : {rbNone, rbMaster, rbSlave}) {
        group->addButton(b);
        roleRow->addWidget(b);
    }
    column->addWidget(role);

    auto* form = new QFormLayout();
    sePort = new TTypedSpinBox(this);
    sePort->setRange(1, 65535);
    sePort->setToolTip("The slave listens on this TCP port; the master connects to it");
    form->addRow("Port:", sePort);

    edPassword = new QLineEdit(this);
    edPassword->setEchoMode(QLineEdit::Password);
    edPassword->setToolTip("The same password on the master and every slave");
    chkNoPassword = new QCheckBox("No password (a slave then accepts this computer only)", this);
    lblPasswordState = new QLabel(this);
    lblPasswordState->setEnabled(false);
    auto* pw = new QVBoxLayout();
    pw->addWidget(edPassword);
    pw->addWidget(lblPasswordState);
    pw->addWidget(chkNoPassword);
    form->addRow("Password:", pw);

    edSharedFolder = new QLineEdit(this);
    edSharedFolder->setToolTip("A folder every machine reaches: the master puts its jobs there");
    btnBrowse = new QPushButton("Browse...", this);
    auto* folderRow = new QHBoxLayout();
    folderRow->addWidget(edSharedFolder, 1);
    folderRow->addWidget(btnBrowse);
    form->addRow("Shared folder:", folderRow);
    column->addLayout(form);

    auto* hosts = new QGroupBox("Slaves (ticked ones take part)", this);
    auto* hostColumn = new QVBoxLayout(hosts);
    lbHosts = new QListWidget(hosts);
    lbHosts->setMinimumHeight(110);
    hostColumn->addWidget(lbHosts);
    auto* hostRow = new QHBoxLayout();
    edHost = new QLineEdit(hosts);
    edHost->setPlaceholderText("host or host:port");
    btnAddHost = new QPushButton("Add", hosts);
    btnRemoveHost = new QPushButton("Remove", hosts);
    hostRow->addWidget(edHost, 1);
    hostRow->addWidget(btnAddHost);
    hostRow->addWidget(btnRemoveHost);
    hostColumn->addLayout(hostRow);
    column->addWidget(hosts);

    lblStatus = new QLabel(this);
    lblStatus->setWordWrap(true);
    column->addWidget(lblStatus);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    column->addWidget(buttons);

    connect(group, &QButtonGroup::buttonClicked, this, [this] { UpdateEnabled(); });
    connect(chkNoPassword, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
    connect(btnBrowse, &QPushButton::clicked, this, [this] {
        const QString dir = QFileDialog::getExistingDirectory(this, "Shared folder", edSharedFolder->text());
        if (!dir.isEmpty()) edSharedFolder->setText(dir);
    });
    connect(btnAddHost, &QPushButton::clicked, this, [this] { AddHost(); });
    connect(edHost, &QLineEdit::returnPressed, this, [this] { AddHost(); });
    // Deletes the selected line; with none selected currentItem is null and deleting it does
    // nothing.
    connect(btnRemoveHost, &QPushButton::clicked, this, [this] { delete lbHosts->currentItem(); });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // Accepts only on success: a refused folder or a failed save leaves the dialog open with
        // the user's entries.
        if (Apply()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(460, 480);
}

void TfrmNetwork::showEvent(QShowEvent* event)
{
    LoadControls();
    QDialog::showEvent(event);
}

void TfrmNetwork::LoadControls()
{
    const int32_t mode = NetSettings.NetworkMode.load();
    (mode == nmMaster ? rbMaster : mode == nmSlave ? rbSlave : rbNone)->setChecked(true);
    // A stored port of zero or below shows DefaultNetPort.
    sePort->setValue(NetSettings.NetPort.load() > 0 ? NetSettings.NetPort.load() : DefaultNetPort);
    // The stored password is never shown; an empty field later means keeping the stored key (see
    // ApplyNow).
    edPassword->clear();
    chkNoPassword->setChecked(NetSettings.NetPasswordKey.empty());
    edSharedFolder->setText(Q(NetSettings.NetSharedFolder));
    lbHosts->clear();
    for (const std::string& line : NetSettings.NetHosts) {
        if (line.empty()) continue;
        // Each stored host line is a mark followed by the host: "xname" shows "name" ticked, any
        // other first character shows it unticked.
        auto* item = new QListWidgetItem(Q(line.substr(1)), lbHosts);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
        item->setCheckState(line[0] == 'x' ? Qt::Checked : Qt::Unchecked);
    }
    const int32_t state = NetworkState.load();
    lblStatus->setText(state == nsMaster ? "Running as master."
                       : state == nsSlave
                           ? QString("Running as slave, listening on port %1.").arg(SlaveListenPort())
                           : QString());
    UpdateEnabled();
}

void TfrmNetwork::UpdateEnabled()
{
    const bool networked = !rbNone->isChecked();
    sePort->setEnabled(networked);
    chkNoPassword->setEnabled(networked);
    edPassword->setEnabled(networked && !chkNoPassword->isChecked());
    // The stored key, not the field, decides the hint, so it stays the same while the user types.
    lblPasswordState->setText(NetSettings.NetPasswordKey.empty()
                                  ? "No password is stored."
                                  : "A password is stored; leave empty to keep it.");
    edSharedFolder->setEnabled(networked);
    btnBrowse->setEnabled(networked);
    const bool master = rbMaster->isChecked();
    // Only a master uses the host list.
    for (QWidget* w : std::initializer_list<QWidget*>{lbHosts, edHost, btnAddHost, btnRemoveHost})
        w->setEnabled(master);
}

void TfrmNetwork::AddHost()
{
    const QString host = edHost->text().trimmed();
    if (host.isEmpty()) return;
    auto* item = new QListWidgetItem(host, lbHosts);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
    // A new host takes part at once: it is added ticked, and the field is emptied for the next
    // one.
    item->setCheckState(Qt::Checked);
    edHost->clear();
}

std::string SharedFolderRefusal(int32_t mode, const std::string& folder)
{
    // Not networked needs no folder.
    if (mode != nmMaster && mode != nmSlave) return std::string();
    const char* role = mode == nmMaster ? "A master puts its jobs in a shared folder"
                                        : "A slave takes its master's jobs from a shared folder";
    if (folder.empty())
        return std::string(role) + ": choose one that every machine reaches (Shared folder, Browse...).";
    std::error_code ec;
    // With an error code is_directory reports false for a missing path, a plain file or one it
    // cannot inspect, so all of them get the same refusal.
    if (!std::filesystem::is_directory(folder, ec))
        return "The shared folder \"" + folder + "\" was not found. " + role +
               ": choose one that every machine reaches (Shared folder, Browse...).";
    return std::string();
}

bool TfrmNetwork::Apply()
{
    const int32_t mode = rbMaster->isChecked() ? nmMaster : rbSlave->isChecked() ? nmSlave : nmNone;
    // a role that cannot work is said now, and the dialog stays open
    if (const std::string why = SharedFolderRefusal(mode, S(edSharedFolder->text().trimmed()));
        !why.empty()) {
        ShowMessageDialog(why, mtWarning, mbOK);
        edSharedFolder->setFocus();
        return false;
    }
    // Every change goes through the command table: during a video export it
    // asks first, and applies once the export has ended and given the view
    // back.
    applied_ = false;
    // applied_ is cleared first so only a run of ApplyNow that saved reports success: RunCommand
    // may run it at once, later (during an export), or not at all (false: the dialog stays open).
    if (!RunCommand(doc_, TCommand::NetworkSettings, [this, mode] { ApplyNow(mode); })) return false;
    // (waiting for the export's end counts as done)
    return applied_ || MainState.VideoExportRunning.load();
}

void TfrmNetwork::ApplyNow(int32_t mode)
{
    applied_ = false;
    std::vector<std::string> hosts;
    for (int i = 0; i < lbHosts->count(); ++i) {
        const QListWidgetItem* item = lbHosts->item(i);
        const std::string host = S(item->text().trimmed());
        // Kept as the mark and the trimmed host, the form LoadControls reads: a ticked "name"
        // becomes "xname", an unticked one "-name"; lines that trim to nothing are dropped.
        if (!host.empty()) hosts.push_back((item->checkState() == Qt::Checked ? "x" : "-") + host);
    }
    // the password itself is never kept: only its derived key is stored
    std::string password = S(edPassword->text());
    const std::string none;
    // Three cases for SaveNetworkSettings: an empty string when "No password" is ticked (no key),
    // null when the field is empty (the stored key stays), else the typed text.
    const std::string* newPassword = chkNoPassword->isChecked() ? &none
                                     : password.empty()         ? nullptr
                                                                : &password;
    // With nothing typed and no key stored there is nothing to keep, so the settings are saved
    // without a password, as if the box were ticked.
    if (!chkNoPassword->isChecked() && !newPassword && NetSettings.NetPasswordKey.empty())
        newPassword = &none;
    try {
        SaveNetworkSettings(mode, sePort->value(), newPassword, S(edSharedFolder->text().trimmed()), hosts);
    } catch (const std::exception& e) {
        // The save failed: the message is shown, applied_ stays false and the network is not
        // restarted.
        ShowMessageDialog(e.what(), mtError, mbOK);
        return;
    }
    edPassword->clear();
    // The local copy's characters are overwritten with zeros before it is freed.
    password.assign(password.size(), '\0');
    // new settings take effect with a new network: a slave listens at once,
    // a master connects when its next render starts
    StopNetwork(true);
    if (mode == nmSlave) PostTask(doc_, {wkStartNetwork});
    applied_ = true;
}

TfrmNetwork* NetworkSettingsDialog()
{
    return Dialog.data();
}

void InstallNetworkServices(TDocument& doc, QMainWindow* mainWindow, QMenuBar* menuBar)
{
    InstallNetworkRendering();
    Dialog = new TfrmNetwork(doc, mainWindow);
    QMenu* menu = menuBar->addMenu("Network");
    QAction* settings = menu->addAction("Network Settings...");
    QObject::connect(settings, &QAction::triggered, mainWindow, [] {
        // Modal: the menu action returns once the dialog closes.
        if (Dialog) Dialog->exec();
    });
    QAction* update = menu->addAction("&Update View");
    update->setToolTip("Update render view");
    QObject::connect(update, &QAction::triggered, mainWindow, [] {
        // Checked again when triggered, since the state may have changed after the menu was shown.
        if (NetworkState.load() == nsMaster) RequestSlaveUpdates();
    });
    QObject::connect(menu, &QMenu::aboutToShow, update,
                     [update] { update->setEnabled(NetworkState.load() == nsMaster); });
    // A stored slave role starts listening at start-up through a worker step, as ApplyNow does
    // after a change.
    if (NetSettings.NetworkMode.load() == nmSlave) PostTask(doc, {wkStartNetwork});
}

void StopNetworkServices()
{
    StopNetwork();
}

} // namespace cx
