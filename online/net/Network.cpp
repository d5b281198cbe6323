#include "online/net/Network.h"

#include <filesystem>
#include <memory>

#include "control/EngineLink.h"
#include "control/MainWindowCore.h"
#include "control/ModelSettings.h"
#include "control/RenderData.h"
#include "control/Worker.h"
#include "online/net/JobFolder.h"
#include "runstate/RunState.h"
#include "scene/ProcessState.h"
#include "text/AsciiText.h"

namespace cx {

namespace fs = std::filesystem;

bool StartNetwork(TDocument& doc)
{
    if (RunState.NetworkState.load() != nsNone) return true;
    NetSettings.NetThreadCount = 0;
    switch (NetSettings.NetworkMode.load()) {
    case nmMaster: {
        if (!PrepareSharedScene(doc)) return false;
        RunState.NetworkState = nsMaster;
        RunState.GrassRegenerated = false;
        if (!StartMaster(doc)) {
            RunState.NetworkState = nsNone;
            return false;
        }
        return true;
    }
    case nmSlave:
        RunState.NetworkState = nsSlave;
        if (!StartSlave(doc)) {
            // a slave that cannot listen says so and serves nothing
            StopNetwork(true);
            return false;
        }
        return true;
    default:
        RunState.NetworkState = nsNone;
        return true;
    }
}

void StopNetwork(bool evenSlave)
{
    StopMaster();
    StopSlave();
    NetSettings.NetThreadCount = 0;
    if (evenSlave || RunState.NetworkState.load() != nsSlave) RunState.NetworkState = nsNone;
}

namespace {
// The worker's network steps, for the document it runs the task for.
class TOnlineNetworkSteps : public INetworkSteps
{
  public:
    bool StartNetwork(TDocument& doc) override { return cx::StartNetwork(doc); }
    void RequestSlaveUpdates() override { cx::RequestSlaveUpdates(); }
    void LoadNetSettings(TDocument& doc, const std::string& fileName) override
    {
        LoadJobSettings(doc, fileName);
    }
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
    if (RunState.NetworkState.load() == nsMaster && NetSettings.NetThreadCount.load() > 0 &&
        RunState.RestartPending.load() <= 0 &&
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
