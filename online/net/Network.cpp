#include "online/net/Network.h"

#include <filesystem>
#include <memory>

#include "control/EngineLink.h"
#include "control/MainWindowCore.h"
#include "control/ModelSettings.h"
#include "control/RenderData.h"
#include "control/RenderSize.h"
#include "control/Worker.h"
#include "online/net/JobFolder.h"
#include "runstate/RunState.h"
#include "scene/ProcessState.h"
#include "store/NoFollowFolder.h"
#include "text/AsciiText.h"

namespace cx {

namespace fs = std::filesystem;

namespace {

// The shared folder is a folder others write too while a network runs:
// nothing there is read through a link, by any reader of the program; and
// a slave reads nothing there by name at all (its jobs' files reach it only
// through the network's door, as they were sealed: SharedFiles.h).
void GuardSharedFolder(bool on)
{
    if (on && !NetSettings.NetSharedFolder.empty())
        SetNoFollowAreas(
            {NetSettings.NetSharedFolder}, [](const std::string& text) { net::Report(text); },
            NetworkState.load() == nsSlave);
    else
        SetNoFollowAreas({}, nullptr);
}

} // namespace

bool StartNetwork(TDocument& doc, std::string* why)
{
    if (NetworkState.load() != nsNone) return true;
    NetSettings.NetThreadCount = 0;
    std::string failed;
    switch (NetSettings.NetworkMode.load()) {
    case nmMaster: {
        GuardSharedFolder(true);
        if (!PrepareSharedScene(doc, &failed)) break;
        NetworkState = nsMaster;
        doc.State.GrassRegenerated = false;
        if (!StartMaster(doc, &failed)) {
            NetworkState = nsNone;
            break;
        }
        return true;
    }
    case nmSlave:
        NetworkState = nsSlave;
        GuardSharedFolder(true);
        if (!StartSlave(doc, &failed)) {
            // a slave that cannot listen says so and serves nothing
            StopNetwork(true);
            break;
        }
        return true;
    default:
        NetworkState = nsNone;
        return true;
    }
    GuardSharedFolder(NetworkState.load() != nsNone);
    // every failure names its reason
    if (why) *why = failed.empty() ? std::string("the network could not be started") : failed;
    return false;
}

void StopNetwork(bool evenSlave)
{
    StopMaster();
    StopSlave();
    NetSettings.NetThreadCount = 0;
    if (evenSlave || NetworkState.load() != nsSlave) NetworkState = nsNone;
    if (NetworkState.load() == nsNone) GuardSharedFolder(false);
}

namespace {
// The worker's network steps, for the document it runs the task for.
class TOnlineNetworkSteps : public INetworkSteps
{
  public:
    std::string StartNetwork(TDocument& doc) override
    {
        std::string why;
        return cx::StartNetwork(doc, &why) ? std::string() : why;
    }
    void RequestSlaveUpdates() override { cx::RequestSlaveUpdates(); }
    void LoadNetSettings(TDocument& doc, const std::string& fileName) override
    {
        // the job's size first: a slave renders the master's or nothing
        if (!TakeJobRenderSize(doc, fileName)) return;
        // the master's size stays as given, not fitted to the window
        if (doc.Shown) SetSizeRule(srSetViewport);
        LoadJobSettings(doc, fileName);
    }
    void JobFailed(TDocument&, const std::string& why) override { TellJobFailure(why); }
};
} // namespace

void InstallNetworkRendering()
{
    static TOnlineNetworkSteps steps;
    InstallNetworkSteps(&steps);
    // the job carries the whole model settings file
    JobSettingsWriter() = JobSettingsLines;
    LoadNetworkSettings();
}

bool NetworkRenderAction(TDocument& doc)
{
    if (NetSettings.NetworkMode.load() != nmMaster || MainState.ModelFileName.empty() ||
        !link::SceneHasTriangles(doc))
        return false;
    // the slaves go on with the job they have while it is still this one
    if (NetworkState.load() == nsMaster && NetSettings.NetThreadCount.load() > 0 &&
        doc.State.RestartPending.load() <= 0 &&
        SameTextAscii(fs::path(NetSettings.NetSharedModel).filename().string(),
                      fs::path(MainState.ModelFileName).filename().string()))
        return false;
    StopNetwork();
    NetworkPorts().PostTask(doc, {wkStartNetwork, wkRender});
    return true;
}

void ResetNetworkState()
{
    StopNetwork(true);
#define CX_RESET(type, name, value) NetSettings.name = value;
    CX_NET_SETTINGS(CX_RESET, CX_RESET)
#undef CX_RESET
    NetPendingUpdates = 0;
    NetworkPorts() = TNetworkPorts();
    NetTimeouts() = TNetTimeouts();
}
const TStateReset resetNetworkStateAtProcessReset{TStateRank::Online, &ResetNetworkState};

} // namespace cx
