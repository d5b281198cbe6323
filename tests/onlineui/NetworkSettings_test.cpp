// The "Network Settings..." dialog: its controls follow the settings, and OK
// writes them to the store, the password only as its derived key.
#include "online/ui/NetworkSettings.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "../common/QtTestApp.h"
#include "control/WindowPorts.h"
#include "online/net/NetProtocol.h"
#include "online/net/Network.h"
#include "store/Registry.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

using namespace cx;
namespace fs = std::filesystem;

namespace {

// Fixture over the shared test document: every test starts and ends with a reset network state,
// and config_ gives a real folder that can serve as the shared folder and as a base for paths that
// must be missing or blocked.
class NetworkSettingsTest : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        // The dialogs are Qt widgets, so the test application has to exist before any TfrmNetwork
        // is built.
        testing_qt::App(doc);
        // The tests that expect nothing stored compare the mode with nmNone, so each test has to
        // start from the reset state.
        ResetNetworkState();
    }
    // Resetting again keeps one test's mode, port or hosts from leaking into the next.
    void TearDown() override { ResetNetworkState(); }
    // the store's file as it is on disk
    static std::string StoreText()
    {
        // Binary mode reads the bytes as written; if the file cannot be opened the range is empty
        // and the result is "".
        std::ifstream in(RegistryFilePath(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The unwritable-store test points CANDELORIX_CONFIG_DIR back at this folder once it is done.
    test_support::TTestFolder config_{"cx-netsettings"};
};

} // namespace

TEST_F(NetworkSettingsTest, ControlsShowTheSettings)
{
    RegWriteInteger("Network\\Mode", nmMaster);
    RegWriteInteger("Network\\Port", 9100);
    RegWriteString("Network\\SharedFolder", "/mnt/jobs");
    // Each stored host line starts with a marker, 'x' for enabled and '-' for disabled, which the
    // list shows as the item's check state without the marker; the empty line is dropped, so four
    // lines give three items.
    RegWriteString("Network\\Hosts", "xnode1\n-node2:9200\n\nxnode3");
    LoadNetworkSettings();
    // Loading gives the shared folder a trailing slash.
    EXPECT_EQ(NetSettings.NetSharedFolder, "/mnt/jobs/");
    TfrmNetwork dlg(doc);
    dlg.LoadControls();
    EXPECT_TRUE(dlg.rbMaster->isChecked());
    EXPECT_EQ(dlg.sePort->value(), 9100);
    // No password key was written in this test, so the dialog shows "No password" ticked.
    EXPECT_TRUE(dlg.chkNoPassword->isChecked());
    ASSERT_EQ(dlg.lbHosts->count(), 3);
    EXPECT_EQ(dlg.lbHosts->item(1)->text(), "node2:9200");
    EXPECT_EQ(dlg.lbHosts->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(dlg.lbHosts->item(1)->checkState(), Qt::Unchecked);
    EXPECT_TRUE(dlg.lbHosts->isEnabled());
    // A click switches the role and re-enables controls: only a master uses the host list, and
    // "not networked" needs no port either.
    dlg.rbSlave->click();
    EXPECT_FALSE(dlg.lbHosts->isEnabled());
    dlg.rbNone->click();
    EXPECT_FALSE(dlg.sePort->isEnabled());
}

TEST_F(NetworkSettingsTest, OkStoresTheDerivedKeyNeverThePassword)
{
    TfrmNetwork dlg(doc);
    dlg.LoadControls();
    dlg.rbMaster->setChecked(true);
    dlg.sePort->setValue(9001);
    dlg.chkNoPassword->setChecked(false);
    dlg.edPassword->setText("Tr0ub4dor&3");
    dlg.edSharedFolder->setText(QString::fromStdString(config_.Path()));
    dlg.edHost->setText("render-a");
    dlg.btnAddHost->click();
    dlg.edHost->setText("render-b:9002");
    dlg.btnAddHost->click();
    // An unchecked item is stored with the '-' marker, as the reload below shows in NetHosts.
    dlg.lbHosts->item(1)->setCheckState(Qt::Unchecked);
    // Apply returns true when the settings are taken and written.
    ASSERT_TRUE(dlg.Apply());
    // The typed password does not stay in the dialog once it has been applied.
    EXPECT_TRUE(dlg.edPassword->text().isEmpty());

    const std::string text = StoreText();
    // The store must not hold the plain password, not even its first part; it holds the hex form
    // of DerivePasswordKey instead.
    EXPECT_EQ(text.find("Tr0ub4dor"), std::string::npos);
    EXPECT_NE(text.find(ToHex(DerivePasswordKey("Tr0ub4dor&3"))), std::string::npos);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(RegistryFilePath().c_str(), &st), 0);
    // Only the file's permission bits are compared: read and write for the owner, nothing for
    // anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    LoadNetworkSettings();
    EXPECT_EQ(NetSettings.NetworkMode.load(), nmMaster);
    EXPECT_EQ(NetSettings.NetPort.load(), 9001);
    EXPECT_EQ(NetSettings.NetPasswordKey, DerivePasswordKey("Tr0ub4dor&3"));
    // The hosts come back in the order they were added, each with its marker.
    EXPECT_EQ(NetSettings.NetHosts, (std::vector<std::string>{"xrender-a", "-render-b:9002"}));

    // an empty field keeps the stored key; "No password" removes it
    dlg.LoadControls();
    // A key is stored, so "No password" is off while the password field is empty; Apply must then
    // keep the stored key and not derive a new one from "".
    EXPECT_FALSE(dlg.chkNoPassword->isChecked());
    ASSERT_TRUE(dlg.Apply());
    LoadNetworkSettings();
    EXPECT_EQ(NetSettings.NetPasswordKey, DerivePasswordKey("Tr0ub4dor&3"));
    dlg.chkNoPassword->setChecked(true);
    ASSERT_TRUE(dlg.Apply());
    LoadNetworkSettings();
    EXPECT_TRUE(NetSettings.NetPasswordKey.empty());
}

// A store that cannot be written: OK says so through the program's message
// box and leaves the run's settings as they were.
TEST_F(NetworkSettingsTest, StoreThatCannotBeWrittenIsToldAndChangesNothing)
{
    TfrmNetwork dlg(doc);
    dlg.LoadControls();
    dlg.rbMaster->setChecked(true);
    dlg.edSharedFolder->setText(QString::fromStdString(config_.Path()));
    // the store's folder is a file: no write can succeed, not even as root
    const std::string blocked = config_.Path() + "/blocked";
    // A regular file stands where the store's folder should be, so writing beneath it fails
    // whatever the permissions.
    std::ofstream(blocked) << "x";
    ::setenv("CANDELORIX_CONFIG_DIR", blocked.c_str(), 1);
    // The message log is cleared so that the single message counted below can only come from this
    // Apply.
    HeadlessMainWindow().Clear();
    EXPECT_FALSE(dlg.Apply());
    ::setenv("CANDELORIX_CONFIG_DIR", config_.Path().c_str(), 1);
    EXPECT_EQ(HeadlessMainWindow().Snapshot().dialogs.size(), 1u);
    // The run's settings still hold the mode from SetUp's reset, not the master chosen in the
    // dialog.
    EXPECT_EQ(NetSettings.NetworkMode.load(), nmNone);
}

// A master or a slave needs a shared folder that is there: OK says so at
// once and keeps the dialog open with nothing stored (Master without one was
// taken, and said only at the next Render). Not networked needs none.
TEST_F(NetworkSettingsTest, ARoleWithoutItsSharedFolderIsRefusedAtOk)
{
    TfrmNetwork dlg(doc);
    dlg.LoadControls();
    // Never created, so it names a folder that is not there.
    const std::string missing = config_.Path() + "/gone";
    struct Case
    {
        QRadioButton* role;
        std::string folder;
        const char* says; // nullptr: taken
    } cases[] = {
        {dlg.rbMaster, "", "A master puts its jobs in a shared folder: choose one"},
        {dlg.rbMaster, "  ", "A master puts its jobs in a shared folder: choose one"},
        {dlg.rbSlave, "", "A slave takes its master's jobs from a shared folder: choose one"},
        {dlg.rbMaster, missing, "The shared folder \""},
        {dlg.rbNone, "", nullptr},
        {dlg.rbMaster, config_.Path(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // Each case starts from the reset state, so an accepted case cannot hide the "nothing
        // stored" check of a later one.
        ResetNetworkState();
        c.role->setChecked(true);
        dlg.edSharedFolder->setText(QString::fromStdString(c.folder));
        HeadlessMainWindow().Clear();
        const bool taken = dlg.Apply();
        const auto dialogs = HeadlessMainWindow().Snapshot().dialogs;
        if (!c.says) {
            EXPECT_TRUE(taken);
            EXPECT_TRUE(dialogs.empty());
            continue;
        }
        EXPECT_FALSE(taken);
        ASSERT_EQ(dialogs.size(), 1u);
        // rfind with position 0 tests for a prefix; for the missing folder the message goes on
        // with the folder's path after the quote.
        EXPECT_EQ(dialogs[0].rfind(c.says, 0), 0u) << dialogs[0];
        // Each refusal also tells the user where to pick a folder.
        EXPECT_NE(dialogs[0].find("Browse..."), std::string::npos) << dialogs[0];
        EXPECT_EQ(NetSettings.NetworkMode.load(), nmNone); // nothing stored
    }
    // The last case accepted a master with an existing folder, so the network is stopped before
    // the final reset.
    StopNetwork(true);
    ResetNetworkState();
}

TEST_F(NetworkSettingsTest, HostLines)
{
    struct Case
    {
        const char* line;
        bool enabled;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"xnode1", true, "node1", 7373},
        {"xnode1:9000", true, "node1", 9000},
        {"x 10.0.0.5 ", true, "10.0.0.5", 7373},
        {"x[::1]:9001", true, "::1", 9001},
        {"x[fe80::1]", true, "fe80::1", 7373},
        {"-node2", false, "", 0},
        {"x", false, "", 0},
        {"xnode:0", false, "", 0},
        {"xnode:70000", false, "", 0},
        {"xnode:abc", false, "", 0},
    };
    for (const auto& c : cases) {
        std::string host;
        uint16_t port = 0;
        // ParseHostLine returns whether the line is an enabled, usable host. A line without a port
        // gets the default passed in (7373), spaces around the host are trimmed, and brackets
        // around an IPv6 address are removed. A '-' line, an empty host, and ports of 0, above
        // 65535 or not numeric all return false, so host and port are only checked when it returns
        // true.
        EXPECT_EQ(ParseHostLine(c.line, 7373, host, port), c.enabled) << c.line;
        if (c.enabled) {
            EXPECT_EQ(host, c.host) << c.line;
            EXPECT_EQ(port, c.port) << c.line;
        }
    }
}
