/*
 * Runs network rendering without a window, as master or slave, from command-line arguments.
 * RunHeadless parses the options, installs the headless program and its start values, fills the
 * network settings and hands over to RunMaster or RunSlave. Both drive the main loop only through
 * Pump and PumpUntil, which run posted work, the pass timer and the one-second status timer, and
 * both end with ShutDown. A slave listens until a signal, or with --once until it has served a
 * master. A master loads the model, renders its own passes, gathers the slaves' samples for up to
 * --gather seconds and prints one summary line.
 */
#include "online/net/NetHeadless.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "control/Document.h"
#include "control/EngineLink.h"
#include "control/HeadlessWindow.h"
#include "control/MainLifeCycle.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "control/StoredSettings.h"
#include "control/Worker.h"
#include "formats/mxStorage.h"
#include "online/net/NetProtocol.h"
#include "online/net/Network.h"
#include "render/ThreadContext.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/KeyValue.h"
#include "scene/Material.h"
#include "scene/Ports.h"
#include "store/Registry.h"

namespace cx {

namespace {

using Clock = std::chrono::steady_clock;

// Set by SIGINT or SIGTERM; it ends every PumpUntil wait with false and ends the master's
// gathering.
std::atomic<bool> EndWanted{false};

void OnSignal(int)
{
    EndWanted = true;
}

// The defaults mean "keep what is set": port -1 keeps the configured port, threads 0 uses the
// processor count, and width or height 0 keeps the render size. The gather time defaults to 60
// seconds.
struct TOptions
{
    std::string role;
    int32_t port = -1;
    std::string listen;
    std::string share;
    std::string hosts;
    int32_t threads = 0;
    int32_t width = 0, height = 0;
    int32_t passes = 0;
    double gather = 60;
    bool once = false;
    std::string model;
};

// Stops at the first bad option with its message in error. An argument not starting with '-' is
// the model, and a later one replaces an earlier one.
bool Parse(const std::vector<std::string>& args, TOptions& o, std::string& error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the following argument by advancing i, so the loop does not read it again as an
        // option.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        auto number = [&](int32_t& out) {
            std::string t;
            if (!value(t)) return false;
            // no setting: a command-line option
            if (!ParseDecimalInt(t, out)) {
                error = a + " needs a whole number";
                return false;
            }
            return true;
        };
        bool ok = true;
        if (a == "--network")
            ok = value(o.role);
        else if (a == "--port")
            ok = number(o.port);
        else if (a == "--listen")
            ok = value(o.listen);
        else if (a == "--share")
            ok = value(o.share);
        else if (a == "--hosts")
            ok = value(o.hosts);
        else if (a == "--threads")
            ok = number(o.threads);
        else if (a == "--width")
            ok = number(o.width);
        else if (a == "--height")
            ok = number(o.height);
        else if (a == "--passes")
            ok = number(o.passes);
        else if (a == "--gather") {
            int32_t s = 0;
            ok = number(s);
            o.gather = s;
        } else if (a == "--once")
            o.once = true;
        else if (!a.empty() && a[0] == '-') {
            error = "unknown option " + a;
            return false;
        } else
            o.model = a;
        if (!ok) return false;
    }
    if (o.role != "master" && o.role != "slave") {
        error = "--network master or --network slave is needed";
        return false;
    }
    // Only a master needs the model and at least one pass; a slave ignores both.
    if (o.role == "master" && (o.model.empty() || o.passes < 1)) {
        error = "a master needs a model and --passes";
        return false;
    }
    // Accepts 0 to 65535; -1 is the only negative accepted, so "--port -1" keeps the configured
    // port.
    if (o.port > 65535 || (o.port < 0 && o.port != -1)) {
        error = "--port is out of range";
        return false;
    }
    return true;
}

// What the window sets when it is made and first shown.
void TakeProgramStartValues(TDocument& doc, int32_t threads)
{
    TakeStartValues(doc);
    doc.Settings.IlluminationFlags = RenderSettingsStart().IlluminationFlags;
    // A count of 0 or below takes the processor count, and at least 1 thread is used.
    RunState.MaxThreads = threads > 0 ? threads : std::max(1, GetProcessorCount());
    // every process its own samples: machines started in the same
    // millisecond must not trace the same paths
    CreateThreadContextsSeeded(doc, RunState.MaxThreads, uint32_t(SystemRandom64()));
    LoadDefaultEnvironmentMap(doc);
    // Clears the task so that WorkerIdle can hold once posted work is done.
    CurrentTask = wkNone;
}

// A pass limit that Pump never reaches, so passes run on unchecked.
constexpr int32_t kNoPassLimit = std::numeric_limits<int32_t>::max();

// One turn of the message loop: posted work, the idle timer (the next pass,
// while fewer than `passLimit` passes are done), the one-second timer.
void Pump(TDocument& doc, int32_t passLimit)
{
    // Static, so one one-second clock is shared by every call.
    static Clock::time_point lastSecond = Clock::now();
    HeadlessMainLoop().RunUntil([] { return false; }, std::chrono::milliseconds(1));
    // A new pass is started only below passLimit. A limit of 0 keeps passes from starting while
    // waiting for loads or the network; with --passes 10, no pass starts after the tenth.
    if (MainWindow().IdleTimerEnabled() && doc.State.PassCount.load() < passLimit) PassTimerTick(doc);
    if (MainWindow().StatusTimerEnabled() && Clock::now() - lastSecond >= std::chrono::seconds(1)) {
        lastSecond = Clock::now();
        StatusTimerTick(doc);
    }
}

// Returns true once done holds, or false on a signal or at the deadline. Because done is checked
// before anything else, a condition that already holds returns true even after a signal. A wait of
// 1e9 seconds has no practical deadline.
bool PumpUntil(TDocument& doc, const std::function<bool()>& done, double seconds,
               int32_t passLimit = kNoPassLimit)
{
    const auto end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!done()) {
        if (EndWanted || Clock::now() >= end) return false;
        Pump(doc, passLimit);
    }
    return true;
}

// Why a slave sent no samples: how far the attempt under way came, else
// what its link last said.
std::string SilenceReason(const TSlaveLink& link, double gatherSeconds)
{
    // Prefers the attempt's progress, then the link's last event, then whether connection and
    // password exchange got that far.
    if (!link.Progress.empty()) return link.Progress;
    if (!link.LastEvent.empty()) return link.LastEvent;
    if (!link.Connected) return "no connection to it was made in time";
    if (!link.Ready) return "the password exchange with it did not finish in time";
    char text[200];
    std::snprintf(text, sizeof text,
                  "it was sent the job but sent no samples within %.0f seconds of asking; does it reach "
                  "the shared folder, and is it of this version?",
                  gatherSeconds);
    return text;
}

bool WorkerIdle()
{
    return WorkThread.load() == nullptr && CurrentTask.load() == wkNone;
}

// The stop and abort flags are set first so that running passes and the worker see them. The waits
// then run in order, and the ray scene is freed last, after its users have stopped.
void ShutDown(TDocument& doc)
{
    TPassControl& control = doc.Session().Control;
    control.StopRequested = true;
    control.AbortRequested = true;
    MainThread().BeginShutdown();
    StopRenderingAndWait(doc);
    StopWorkerAndWait(doc);
    StopNetwork(true);
    link::FreeRayScene(doc);
}

int RunSlave(TDocument& doc, const TOptions& o)
{
    PostTask(doc, {wkStartNetwork});
    // Waits up to 30 seconds; the network state then decides, not the wait's result.
    PumpUntil(doc, WorkerIdle, 30);
    const int32_t port = SlaveListenPort();
    if (NetworkState.load() != nsSlave || port == 0) {
        std::fprintf(stderr, "candelorix: the slave cannot listen\n");
        ShutDown(doc);
        return 1;
    }
    std::printf("listening on %s:%d\n", SlaveListenAddress().c_str(), port);
    std::fflush(stdout);
    // Without --once the condition never holds, so only a signal ends the slave. With --once it
    // ends after at least one master was served, none is served now, and no work or drawing runs.
    PumpUntil(
        doc,
        [&] {
            return o.once && SlaveMastersServed() > 0 && !SlaveHasMaster() && WorkerIdle() &&
                   RunState.DrawThreadsRunning.load() == 0;
        },
        1e9);
    ShutDown(doc);
    return 0;
}

int RunMaster(TDocument& doc, const TOptions& o)
{
    TFilm& film = doc.Session().Film;
    MainState.ModelFileName = o.model;
    MainState.OpenDialogFileName = o.model;
    MainState.ModelFileGiven = true;
    // Loads, builds and sets up the scene as one chain with a pass limit of 0, waiting up to 600
    // seconds. A timeout or a scene without triangles fails with exit code 1.
    PostTask(doc, {wkLoadObj, wkBuildKDTree, wkSetupScene, wkReady});
    if (!PumpUntil(doc, WorkerIdle, 600, 0) || !link::SceneHasTriangles(doc)) {
        std::fprintf(stderr, "candelorix: %s cannot be rendered\n", o.model.c_str());
        ShutDown(doc);
        return 1;
    }
    // The size is changed only when both width and height are given.
    if (o.width > 0 && o.height > 0) SetRenderSize(doc, o.width, o.height);
    PostTask(doc, {wkStartNetwork});
    PumpUntil(doc, WorkerIdle, 600, 0);
    if (NetworkState.load() != nsMaster) {
        std::fprintf(stderr, "candelorix: Unable to start network!\n");
        ShutDown(doc);
        return 1;
    }
    const auto start = Clock::now();
    acQuickRenderExecute(doc);
    // until the passes are done, or the render ended otherwise (then the
    // wait would never end)
    PumpUntil(
        doc,
        [&] {
            return (doc.State.PassCount.load() >= o.passes || !MainWindow().IdleTimerEnabled()) &&
                   RunState.DrawThreadsRunning.load() == 0;
        },
        1e9, o.passes);
    // the passes end here: the idle timer ends the render between two passes
    acStopExecute(doc);
    PassTimerTick(doc);
    PumpUntil(
        doc, [] { return RunState.DrawThreadsRunning.load() == 0; }, 600, 0);
    // Counted after every draw thread has ended, so a pass in flight is included.
    const int32_t ownPasses = doc.State.PassCount.load();
    if (ownPasses < o.passes) {
        std::fprintf(stderr, "candelorix: the render ended after %d of %d passes\n", ownPasses, o.passes);
        ShutDown(doc);
        return 1;
    }

    // Gather: ask until every slave has sent samples (slaves answer only
    // once they have rendered a pass), but for none that was given up (it
    // cannot be reached, or refused the password): it will send nothing.
    // One that serves another master or had no place yet is tried again
    // meanwhile.
    auto everyoneSent = [] {
        const auto links = SlaveLinks();
        return std::all_of(links.begin(), links.end(),
                           [](const TSlaveLink& l) { return l.Updates > 0 || l.GivenUp; });
    };
    auto mergedUpdates = [] {
        int64_t n = 0;
        for (const TSlaveLink& l : SlaveLinks())
            n += l.Updates;
        return n;
    };
    // the time of the samples held: to the last merged update, or to the
    // end of the master's own passes when none came after them
    auto last = Clock::now();
    int64_t merged = mergedUpdates();
    const auto gatherEnd =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.gather));
    auto gathering = [&] {
        if (const int64_t n = mergedUpdates(); n != merged) {
            merged = n;
            last = Clock::now();
        }
        return !EndWanted && !everyoneSent() && Clock::now() < gatherEnd;
    };
    while (gathering()) {
        // Asks all slaves, then waits up to 2 seconds for the answers. With a pass limit of 0, the
        // master renders no more passes while gathering.
        RequestSlaveUpdates();
        PumpUntil(
            doc, [&] { return NetPendingUpdates.load() == 0 || everyoneSent(); }, 2, 0);
        if (gathering())
            PumpUntil(
                doc, [&] { return everyoneSent(); }, 0.1, 0);
    }
    // Time from the render's start to the last merged update, used for the throughput.
    const double seconds = std::chrono::duration<double>(last - start).count();

    int64_t samples = 0;
    // An empty film reports a pixel range of 0..0.
    int32_t fewest = film.SampleCounts.empty() ? 0 : film.SampleCounts.front(), most = fewest;
    for (int32_t c : film.SampleCounts) {
        samples += c;
        fewest = std::min(fewest, c);
        most = std::max(most, c);
    }
    std::string slavePasses;
    const auto links = SlaveLinks();
    // Slave pass counts joined with '+': slaves with 4 and 6 passes give "4+6", and no slaves give
    // "0".
    for (const TSlaveLink& l : links) {
        if (!slavePasses.empty()) slavePasses += "+";
        slavePasses += std::to_string(l.Passes);
        if (l.Updates == 0)
            std::fprintf(stderr, "candelorix: %s:%d sent nothing (%s)\n", l.Host.c_str(), l.Port,
                         SilenceReason(l, o.gather).c_str());
    }
    // paths_per_s is samples divided by seconds: 1200000 samples over 30 seconds gives 40000. It
    // is 0 when no time passed.
    std::printf("passes=%d slave_passes=%s samples=%lld pixel_samples=%d..%d seconds=%.3f paths_per_s=%.0f\n",
                ownPasses, slavePasses.empty() ? "0" : slavePasses.c_str(), static_cast<long long>(samples),
                fewest, most, seconds, seconds > 0 ? double(samples) / seconds : 0.0);
    std::fflush(stdout);
    // A slave that was given up and sent nothing makes this false. With no slaves it is true. Exit
    // code 3 marks a slave that sent nothing.
    const bool all =
        std::all_of(links.begin(), links.end(), [](const TSlaveLink& l) { return l.Updates > 0; });
    ShutDown(doc);
    return all ? 0 : 3;
}

} // namespace

int RunHeadless(TDocument& doc, const std::vector<std::string>& args)
{
    TOptions o;
    std::string error;
    if (!Parse(args, o, error)) {
        std::fprintf(stderr, "candelorix --headless: %s\n", error.c_str());
        return 1;
    }
    // The handlers are installed before any long wait, so Ctrl+C ends waits through EndWanted.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    InstallHeadlessApp(doc);
    // as in the window: a model load takes the default environment map from it
    InstallResourceStore(&BuiltInResourceStore());
    // Echo to stderr is turned on only when the main window is the headless one.
    THeadlessMainWindow* window = dynamic_cast<THeadlessMainWindow*>(&MainWindow());
    if (window) window->SetEchoToStderr(true);
    TakeProgramStartValues(doc, o.threads);

    InstallNetworkRendering();
    NetSettings.NetworkMode = o.role == "master" ? nmMaster : nmSlave;
    if (o.port >= 0) NetSettings.NetPort = o.port;
    if (!o.listen.empty()) NetSettings.NetListenAddress = o.listen;
    // A trailing '/' is added when missing, so "/mnt/share" becomes "/mnt/share/".
    if (!o.share.empty()) NetSettings.NetSharedFolder = o.share.back() == '/' ? o.share : o.share + "/";
    if (!o.hosts.empty()) {
        NetSettings.NetHosts.clear();
        size_t pos = 0;
        // The condition pos <= size also handles the piece after the last comma. Empty pieces are
        // skipped, and each host is stored with an 'x' in front: "a,,b" gives "xa" and "xb".
        while (pos <= o.hosts.size()) {
            size_t comma = o.hosts.find(',', pos);
            if (comma == std::string::npos) comma = o.hosts.size();
            if (comma > pos) {
                std::string line(1, 'x');
                line.append(o.hosts, pos, comma - pos);
                NetSettings.NetHosts.push_back(line);
            }
            pos = comma + 1;
        }
    }
    // Network reports go to stderr with a "network: " prefix.
    NetworkPorts().Report = [](const std::string& text) {
        std::fprintf(stderr, "network: %s\n", text.c_str());
    };
    return o.role == "master" ? RunMaster(doc, o) : RunSlave(doc, o);
}

} // namespace cx
