#include "online/net/NetSlave.h"

#include <malloc.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "control/Document.h"
#include "control/EngineLink.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/Threads.h"
#include "control/Worker.h"
#include "online/net/JobFolder.h"
#include "online/net/NetProtocol.h"
#include "online/net/NetSettings.h"
#include "online/net/NetTransport.h"
#include "runstate/Memory.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "scene/Helpers.h"
#include "store/FileOps.h"
#include "store/NoFollowFolder.h"
#include "store/SafePath.h"
#include "text/AsciiText.h"

namespace cx {

namespace fs = std::filesystem;

using net::CanonicalFolder;
using net::CountDown;
using net::Report;

namespace {

// A slave's own render stops when it loses its master: a running task is
// stopped, running passes are abandoned. Nothing is set when nothing runs,
// so no later task is refused by a stale stop. Main thread.
void StopCurrentWork(TPassControl& control)
{
    if (CurrentTask.load() != wkNone) {
        control.StopRequested = true;
        control.AbortRequested = true;
        return;
    }
    if (RunState.DrawThreadsRunning.load() > 0 || MainWindow().IdleTimerEnabled()) {
        RunState.ContinueRendering = false;
        control.StopRequested = true;
        control.AbortRequested = true;
    }
}

// Ends the passes of an earlier render before a new job changes what they
// read; waits for the draw threads. False when the program began closing
// first (passes may still draw then): the job is not taken. Main thread.
bool EndRunningPasses(TPassControl& control)
{
    if (MainThread().ShuttingDown()) return false;
    RunState.ContinueRendering = false;
    MainWindow().SetIdleTimerEnabled(false);
    if (RunState.DrawThreadsRunning.load(std::memory_order_acquire) == 0) return true;
    control.AbortRequested = true;
    while (RunState.DrawThreadsRunning.load(std::memory_order_acquire) != 0) {
        if (MainThread().ShuttingDown()) return false;
        MainWindow().ProcessMessages();
    }
    return !MainThread().ShuttingDown();
}

// Gives back to the system the memory the process freed. The worker, the
// draw threads and the network each allocate from an arena of their own,
// and the allocator hands an arena's free memory back only from its top:
// what a job's load, its passes and its updates freed stayed held (a slave
// grew by some 0.8 MB a minute over a long run, all of it free memory).
// Main thread, at a job's end and after each update.
void GiveBackFreedMemory()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

void SetTitles(const std::string& appTitle, const std::string& caption)
{
    MainThread().Post([appTitle, caption] { MainForm().SetTitles(appTitle, caption); });
}

// ---------------------------------------------------------------- jobs

// What a slave holds for each pixel of a job's render size: the samples'
// sums (16 bytes) and counts (4), the order the passes take the pixels in
// (4), the developed picture (4), a pass's row buffer (16) and an update's
// bytes while it is written (20).
constexpr int64_t kJobBytesPerPixel = 64;

enum class TJobPhase : int32_t {
    Fetching,  // its files are copied out of the shared folder
    Fetched,   // to be taken once the worker is free
    Loading,   // its tasks run
    Rendering, // its samples may be sent
};

// One job a master sent, from its command to its end. Its files are copied
// out of the shared folder as their seals name them (on a thread of its
// own), then it is taken on the main thread once the worker is free, its
// tasks read those copies, and it renders. Once it is over (refused,
// followed by another, or its master gone) nothing more of it is done, and
// no update of it is sent.
struct TSlaveJob
{
    uint64_t session = 0; // the slave's session it came in
    uint64_t number = 0;  // the slave's count of jobs
    int32_t kind = nkRender;
    std::string master;      // as messages name it
    std::string shareFolder; // its folder in the shared folder, where updates are written
    std::string name;        // that folder's name: the folder of the copies
    int32_t width = 0, height = 0;
    std::vector<TJobFile> files;       // as the lines named them (relative to the shared folder)
    std::vector<std::string> inShare;  // each as reached in the shared folder
    std::vector<std::string> inFolder; // each within the job folder
    std::string model, settings;       // the model and its settings within the job folder
    std::atomic<bool> over{false};
    std::atomic<TJobPhase> phase{TJobPhase::Fetching};
    std::atomic<bool> stepQueued{false};
};

// The seal of a job's file `inFolder` (nothing when the job has none), its
// letter case as given or (`anyCase`) any.
const TFileSeal* SealIn(const TSlaveJob& job, const std::string& inFolder, bool anyCase = false)
{
    for (size_t i = 0; i < job.files.size(); ++i)
        if (anyCase ? SameTextAscii(job.inFolder[i], inFolder) : job.inFolder[i] == inFolder)
            return &job.files[i].Seal;
    return nullptr;
}

// Whether two jobs render the same model: its path (letter case aside, as
// the shared folder of another system may take it) and every file but the
// settings the same, byte for byte.
bool SameModel(const TSlaveJob& a, const TSlaveJob& b)
{
    if (!SameTextAscii(a.name, b.name) || !SameTextAscii(a.model, b.model)) return false;
    size_t others = 0;
    for (size_t i = 0; i < a.files.size(); ++i) {
        if (a.inFolder[i] == a.settings) continue;
        ++others;
        const TFileSeal* seal = SealIn(b, a.inFolder[i], true);
        if (!seal || !(*seal == a.files[i].Seal)) return false;
    }
    return others + 1 == b.files.size();
}

// Where a slave keeps the bytes of its jobs, outside the shared folder: each
// file as its seal names it ("objects/" + digest, made only of bytes that
// were the sealed ones), and the taken job's folder ("job/" + its name) of
// links to them, which the worker reads. Nothing there is read from the
// shared folder again.
std::string ObjectOf(const std::string& copyRoot, const TFileSeal& seal)
{
    return copyRoot + "objects/" + seal.Digest;
}

bool ObjectHeld(const std::string& object, const TFileSeal& seal)
{
    struct stat st
    {
    };
    return ::stat(object.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == seal.Size;
}

// Copies each file of the job that is not held yet out of the shared
// folder. Empty, or why not.
std::string FetchJob(const TSlaveJob& job, const std::string& copyRoot)
{
    for (size_t i = 0; i < job.files.size(); ++i) {
        if (job.over) return "the job was given up";
        const std::string object = ObjectOf(copyRoot, job.files[i].Seal);
        if (ObjectHeld(object, job.files[i].Seal)) continue;
        if (std::string why = FetchSealedFile(job.inShare[i], job.files[i].Seal, object, &job.over);
            !why.empty())
            return why;
    }
    return std::string();
}

// Lays out the job's folder of its files' copies for the worker, the earlier
// job's gone, and lets go of the copies no file of it names. The model's
// path there, or empty and why. Main thread, nothing of the earlier job
// being read.
std::string LayOutJob(const TSlaveJob& job, const std::string& copyRoot, bool prune, std::string& why)
{
    const std::string tree = copyRoot + "job/";
    if (!FsRemoveTree(tree)) {
        why = "\"" + tree + "\" cannot be cleared: " + FsReason(errno);
        return {};
    }
    for (size_t i = 0; i < job.files.size(); ++i) {
        const std::string to = tree + job.name + "/" + job.inFolder[i];
        const std::string object = ObjectOf(copyRoot, job.files[i].Seal);
        if (!FsMakeFolders(fs::path(to).parent_path().string(), 0700) || !PlaceCopy(object, to)) {
            why = "its copy \"" + to + "\" cannot be made: " + FsReason(errno);
            return {};
        }
    }
    if (prune) {
        std::vector<std::string> held;
        ListFolder(copyRoot + "objects", held);
        for (const std::string& digest : held)
            if (std::none_of(job.files.begin(), job.files.end(),
                             [&](const TJobFile& f) { return f.Seal.Digest == digest; }))
                FsRemove(copyRoot + "objects/" + digest);
    }
    return tree + job.name + "/" + job.model;
}

// What the jobs of a slave keep on the main thread; what runs there after
// the session ended still finds it.
struct TSlaveMain
{
    std::string copyRoot;             // '/'-ended; empty when none could be made
    std::shared_ptr<TSlaveJob> taken; // the job taken last, whose copies are laid out
    std::string failure;              // why the worker's tasks of it failed, as they said
    // held by a fetch while it looks for and makes copies; the copies no job
    // names are let go only while none runs and no job came after
    std::mutex objects;
    std::atomic<uint64_t> latestJob{0};
    // the render size taken last, in pixels: its buffers go when the next
    // job is taken, so a job may count on them
    std::atomic<int64_t> heldPixels{0};
};

// ---------------------------------------------------------------- slave

struct TSlaveSession;

// A peer of the slave that has not proven the password yet. It never holds
// the master slot: a silent or slow peer, or one serving its wrong-password
// wait, keeps no real master out. While the table of such peers is full it
// waits for a place, in the order it came, before it is challenged.
struct TUnproven
{
    std::shared_ptr<TLineConnection> conn;
    std::string address;
    std::string name;      // address and port, as messages name it
    std::string host;      // as the table counts peers (PeerHost)
    std::string network;   // as failed guesses are counted (PeerNetwork)
    std::string challenge; // empty while it waits for a place
    std::string answer;
    std::chrono::steady_clock::time_point since; // accepted, then challenged
    // its answer is judged no earlier: its network's wait as it came
    std::chrono::steady_clock::time_point due;
    std::unique_ptr<asio::steady_timer> timer; // its wait, the handshake's end, then the verdict's time
    bool answered = false;                     // an answer came; its verdict is due
    bool settled = false; // judged or dropped: it holds no place, and its end counts nothing more
};

// Failed guesses of one network.
struct TGuessRecord
{
    int32_t failures = 0;                            // in a row
    std::chrono::steady_clock::time_point notBefore; // no answer that comes is judged earlier
};

// The slave's listener and its one master.
class TLTCPSlave : public std::enable_shared_from_this<TLTCPSlave>
{
  public:
    explicit TLTCPSlave(TSlaveSession& session);
    bool Listen(const std::string& address, uint16_t port, std::string& error);
    void Close();

    TSlaveSession& session;
    std::shared_ptr<TLineConnection> peer; // the master holding the slot
    std::string peerName;                  // its address and port
    std::string peerChallenge;             // the challenge the master answered
    bool authenticated = false;
    bool answeredMaster = false; // the master's challenge was answered
    bool peerSpoke = false;      // the master sent a command
    TLineSeal seal;              // the session after the proof
    asio::steady_timer peerTimer;
    // the job lines that came since the last job command
    struct TJobLines
    {
        std::optional<std::pair<int32_t, int32_t>> size;
        std::vector<TJobFile> files;
        std::string refused; // why they are no job's lines
    } jobLines;
    std::shared_ptr<TSlaveJob> job; // the master's job, until it is over
    uint64_t jobs = 0;
    asio::steady_timer jobTimer; // steps the job on the main thread while it is taken and loaded
    std::string updateFile;      // written for the master and not yet taken ("": none)
    uint32_t updateTicket = 0;   // the update being written (0: none)
    uint32_t updateTickets = 0;
    asio::ip::tcp::acceptor acceptor;
    std::atomic<bool> stop{false};
    std::atomic<bool> restart{false}; // kept for the loop's shape: nothing sets it
    // In the order they came; the settled ones only wait to be told.
    std::vector<std::shared_ptr<TUnproven>> unproven;
    // Waiting for a place, in the order they came.
    std::deque<std::shared_ptr<TUnproven>> waiting;
    asio::steady_timer placeTimer;
    bool admitting = false;
    // Answers not judged yet, in the order they came.
    std::deque<std::shared_ptr<TUnproven>> answers;
    asio::steady_timer judgeTimer;
    std::map<std::string, TGuessRecord> guesses;                      // by network
    std::deque<std::chrono::steady_clock::time_point> judgedFailures; // anywhere, in the last second
    TRefusalTeller refusals;                                          // what the master sent that was refused

  private:
    void Accept();
    void OnAccepted(asio::ip::tcp::socket socket);
    bool MakeWaitingRoom(const TUnproven& newcomer);
    void TurnAway(const std::shared_ptr<TUnproven>& u);
    void AdmitWaiting();
    bool MakeRoom(const TUnproven& newcomer, std::chrono::steady_clock::time_point now);
    void Challenge(const std::shared_ptr<TUnproven>& u);
    void TellWaiting(const std::string& line);
    void OnLine(const std::shared_ptr<TLineConnection>& from, const std::string& line);
    void OnUnprovenLine(const std::shared_ptr<TUnproven>& u, const std::string& line);
    void OnCommand(const std::shared_ptr<TLineConnection>& from, const std::string& text);
    std::chrono::steady_clock::time_point JudgeTime(const TUnproven& u,
                                                    std::chrono::steady_clock::time_point now);
    void JudgeDue();
    void Judge(const std::shared_ptr<TUnproven>& u, std::chrono::steady_clock::time_point now);
    void TakeMaster(const std::shared_ptr<TLineConnection>& conn, const std::string& address,
                    const std::string& challenge);
    void Drop(const std::shared_ptr<TUnproven>& u);
    void CountFailure(const std::string& network, bool judged);
    std::shared_ptr<TUnproven> FindUnproven(const std::shared_ptr<TLineConnection>& conn) const;
    void SendToMaster(const std::string& text);
    void RemoveUpdateFile();
    void OnJobLine(const std::string& text);
    void OnJob(int32_t kind, const std::string& path);
    void StartFetch(const std::shared_ptr<TSlaveJob>& job);
    void StepJobs();
    void OnRequestUpdate(const std::shared_ptr<TLineConnection>& from);
    void OnPeerEnd(const std::shared_ptr<TLineConnection>& from, const std::error_code& error);

  public:
    // Refuses the job (the master's current one when it is given none): it
    // is over, its render ends, and both sides are told why. Nothing when
    // it is over already.
    void RefuseJob(const std::string& why, std::shared_ptr<TSlaveJob> which = nullptr);
    // The job ends (followed by another, or its master gone): nothing more
    // of it is done or sent.
    void EndJob();
};

// Each session of a slave, numbered: what runs after one ended finds it
// gone (and no later one in its place).
std::atomic<uint64_t> SlaveSessions{0};

// A fetch of a job's files on a thread of its own.
struct TFetch
{
    std::atomic<bool> done{false};
    std::unique_ptr<TNativeThread> thread;
};

struct TSlaveSession
{
    explicit TSlaveSession(TDocument& d) : doc(d) {}
    const uint64_t number = ++SlaveSessions;
    TDocument& doc; // the open model the masters' jobs are rendered in
    std::shared_ptr<TSlaveMain> main = std::make_shared<TSlaveMain>();
    std::mutex fetchLock;
    std::vector<std::unique_ptr<TFetch>> fetches; // under fetchLock
    TNetLoop loop;
    std::string key;
    std::string shareRoot; // resolved; empty: no job is taken
    TNetTimeouts timeouts;
    std::atomic<int32_t> listenPort{0};
    std::atomic<bool> hasMaster{false};
    // masters whose job was taken (counted on the main thread)
    std::shared_ptr<std::atomic<int32_t>> served = std::make_shared<std::atomic<int32_t>>(0);
    std::shared_ptr<TLTCPSlave> slave;
};

// Guards the session.
std::mutex SlaveLock;
std::unique_ptr<TSlaveSession> Slave;

// ---------------------------------------------------------------- slave connection

TLTCPSlave::TLTCPSlave(TSlaveSession& s)
    : session(s), peerTimer(s.loop.Io()), jobTimer(s.loop.Io()), acceptor(s.loop.Io()),
      placeTimer(s.loop.Io()), judgeTimer(s.loop.Io()), refusals(s.loop.Io())
{
}

bool TLTCPSlave::Listen(const std::string& address, uint16_t port, std::string& error)
{
    std::error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (ec) {
        error = "\"" + address + "\" is no address to listen on";
        return false;
    }
    const asio::ip::tcp::endpoint ep(ip, port);
    acceptor.open(ep.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "Unable to listen on " + address + ":" + std::to_string(port) + ": " + ec.message();
        return false;
    }
    session.listenPort = acceptor.local_endpoint(ec).port();
    Accept();
    return true;
}

void TLTCPSlave::Close()
{
    std::error_code ignored;
    acceptor.close(ignored);
    judgeTimer.cancel();
    placeTimer.cancel();
    peerTimer.cancel();
    answers.clear();
    auto all = std::vector(unproven);
    all.insert(all.end(), waiting.begin(), waiting.end());
    unproven.clear();
    waiting.clear();
    for (auto& u : all) {
        u->settled = true;
        u->timer->cancel();
        u->conn->Close();
    }
    if (peer) peer->Close();
    peer.reset();
    EndJob();
    jobTimer.cancel();
    RemoveUpdateFile();
}

void TLTCPSlave::Accept()
{
    auto self = shared_from_this();
    acceptor.async_accept([self](const std::error_code& ec, asio::ip::tcp::socket socket) {
        if (ec || self->stop) return;
        self->OnAccepted(std::move(socket));
        self->Accept();
    });
}

// Networks whose failed guesses are kept.
constexpr size_t kGuessRecordsMost = 4096;

void TLTCPSlave::OnAccepted(asio::ip::tcp::socket socket)
{
    auto conn = std::make_shared<TLineConnection>(std::move(socket));
    if (peer && peer->Open()) {
        // one master at a time
        conn->SendAndClose("Busy");
        return;
    }
    auto self = shared_from_this();
    std::weak_ptr<TLineConnection> weak = conn;
    auto start = [&] {
        conn->Start(
            [self, weak](const std::string& line) {
                if (auto c = weak.lock()) self->OnLine(c, line);
            },
            [self, weak](const std::error_code& e) {
                if (auto c = weak.lock()) self->OnPeerEnd(c, e);
            });
    };
    if (session.key.empty()) {
        // no password: the first peer is the master
        TakeMaster(conn, conn->PeerName(), {});
        start();
        conn->Send("Ready");
        return;
    }
    auto u = std::make_shared<TUnproven>();
    u->conn = conn;
    u->address = conn->PeerAddress();
    u->name = conn->PeerName();
    u->host = PeerHost(u->address);
    u->network = PeerNetwork(u->address);
    if (!MakeWaitingRoom(*u)) {
        conn->SendAndClose("TooManyPeers");
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    u->since = now;
    // Its answer waits for its network's wait as it stands now, not as
    // guesses judged while it waits for a place push it: the peers ahead of
    // it at its address are judged in that time, so that however many come
    // back after each verdict, a master among them waits one wait and its
    // turn.
    u->due = now;
    if (auto g = guesses.find(u->network); g != guesses.end()) u->due = std::max(now, g->second.notBefore);
    u->timer = std::make_unique<asio::steady_timer>(session.loop.Io());
    waiting.push_back(u);
    start();
    // a place within the time the peers ahead take, or told so
    u->timer->expires_after(PlaceWaitMost(session.timeouts));
    u->timer->async_wait([self, u](const std::error_code& ec) {
        if (!ec && !u->settled && u->challenge.empty()) self->TurnAway(u);
    });
    AdmitWaiting();
}

bool TLTCPSlave::MakeWaitingRoom(const TUnproven& newcomer)
{
    // No host holds more places to wait than its own few: a flood from one
    // address is told at once that there is no place, and never stands
    // between a peer of that host and its turn for longer than those few.
    const auto own = std::count_if(waiting.begin(), waiting.end(),
                                   [&](const auto& w) { return w->host == newcomer.host; });
    if (size_t(own) >= kWaitingPerHost) return false;
    if (waiting.size() < kWaitingMost) return true;
    // Full: the host that holds the most waiting places gives up its newest
    // to a newcomer from a host that holds fewer, so that no flood from a
    // few hosts keeps a master of another out, while a host's own peers
    // come in the order they came.
    std::map<std::string, size_t> held;
    for (const auto& w : waiting)
        ++held[w->host];
    const auto most = std::max_element(held.begin(), held.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most->second < held[newcomer.host] + 2) return false;
    for (auto it = waiting.rbegin(); it != waiting.rend(); ++it)
        if ((*it)->host == most->first) {
            TurnAway(*it);
            return true;
        }
    return false;
}

void TLTCPSlave::TurnAway(const std::shared_ptr<TUnproven>& u)
{
    // it made no guess: nothing is counted
    u->settled = true;
    u->timer->cancel();
    waiting.erase(std::remove(waiting.begin(), waiting.end(), u), waiting.end());
    u->conn->SendAndClose("TooManyPeers");
}

void TLTCPSlave::AdmitWaiting()
{
    // Places go to the peers waiting in the order they came: a newcomer
    // never passes one that waits, so a flood that comes back at once after
    // each verdict keeps no master out for longer than its turn.
    if (admitting) return;
    admitting = true;
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < waiting.size();) {
        const auto u = waiting[i];
        if (!MakeRoom(*u, now)) {
            ++i;
            continue;
        }
        waiting.erase(waiting.begin() + std::ptrdiff_t(i));
        Challenge(u);
    }
    admitting = false;
    // the next chance: once a silent peer has had its time
    if (waiting.empty()) {
        placeTimer.cancel();
        return;
    }
    auto next = std::chrono::steady_clock::time_point::max();
    for (const auto& u : unproven)
        if (!u->settled && !u->answered && u->since + session.timeouts.SilentGrace > now)
            next = std::min(next, u->since + session.timeouts.SilentGrace);
    if (next == std::chrono::steady_clock::time_point::max()) return;
    auto self = shared_from_this();
    placeTimer.expires_at(next);
    placeTimer.async_wait([self](const std::error_code& ec) {
        if (!ec) self->AdmitWaiting();
    });
}

bool TLTCPSlave::MakeRoom(const TUnproven& newcomer, std::chrono::steady_clock::time_point now)
{
    // A flood of peers that never prove anything must not keep a master
    // out, and a peer whose answer may be on its way is never the one that
    // goes: a place is taken only from a peer that has been silent for a
    // while after its challenge. A host at its own limit gives up its own
    // oldest such peer; when the table is full, the host holding the most
    // places gives up its oldest.
    std::map<std::string, size_t> held;
    size_t total = 0;
    for (const auto& u : unproven)
        if (!u->settled) {
            ++held[u->host];
            ++total;
        }
    const size_t own = held[newcomer.host];
    if (own < kUnprovenPerHost && total < kUnprovenMost) return true;
    const auto silentSince = now - session.timeouts.SilentGrace;
    std::shared_ptr<TUnproven> victim;
    for (const auto& u : unproven) {
        if (u->settled || u->answered || u->since > silentSince) continue;
        if (own >= kUnprovenPerHost && u->host != newcomer.host) continue;
        // the table is in the order the peers came: the first of a host is its oldest
        if (!victim || held[u->host] > held[victim->host]) victim = u;
    }
    if (!victim) return false;
    // no verdict and no count: it made no guess that was judged
    victim->settled = true;
    Drop(victim);
    return true;
}

void TLTCPSlave::Challenge(const std::shared_ptr<TUnproven>& u)
{
    u->challenge = MakeChallenge();
    u->since = std::chrono::steady_clock::now();
    unproven.push_back(u);
    // Proven in time or dropped; running out of time counts as a wrong
    // guess.
    auto self = shared_from_this();
    u->timer->cancel();
    u->timer->expires_after(session.timeouts.Handshake);
    u->timer->async_wait([self, u](const std::error_code& ec) {
        if (ec || u->settled || u->answered) return;
        u->settled = true;
        self->CountFailure(u->network, false);
        self->Drop(u);
        self->AdmitWaiting();
    });
    u->conn->Send("PswdReq:" + u->challenge);
}

void TLTCPSlave::TellWaiting(const std::string& line)
{
    auto told = std::move(waiting);
    waiting.clear();
    for (auto& u : told) {
        u->settled = true;
        u->timer->cancel();
        u->conn->SendAndClose(line);
    }
}

std::shared_ptr<TUnproven> TLTCPSlave::FindUnproven(const std::shared_ptr<TLineConnection>& conn) const
{
    for (const auto& u : unproven)
        if (u->conn == conn) return u;
    for (const auto& u : waiting)
        if (u->conn == conn) return u;
    return nullptr;
}

void TLTCPSlave::Drop(const std::shared_ptr<TUnproven>& u)
{
    u->timer->cancel();
    unproven.erase(std::remove(unproven.begin(), unproven.end(), u), unproven.end());
    u->conn->Close();
}

void TLTCPSlave::CountFailure(const std::string& network, bool judged)
{
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    if (guesses.size() >= kGuessRecordsMost && !guesses.count(network)) {
        // forget the networks whose wait is long over, else the oldest
        auto stale = now - session.timeouts.PenaltyMost * 4;
        std::erase_if(guesses, [&](const auto& g) { return g.second.notBefore < stale; });
        if (guesses.size() >= kGuessRecordsMost) {
            auto oldest = std::min_element(guesses.begin(), guesses.end(), [](const auto& a, const auto& b) {
                return a.second.notBefore < b.second.notBefore;
            });
            guesses.erase(oldest);
        }
    }
    TGuessRecord& g = guesses[network];
    g.failures = std::min(g.failures + 1, 30);
    // Only a judged guess starts a wait: peers that never answer, or hang
    // up before their turn, make the next wait longer but never push back
    // the turn of an answer that waits, a master's among them.
    if (!judged) return;
    auto wait = session.timeouts.PenaltyBase;
    for (int32_t i = 1; i < g.failures && wait < session.timeouts.PenaltyMost; ++i)
        wait *= 2;
    g.notBefore = now + std::min(wait, session.timeouts.PenaltyMost);
}

void TLTCPSlave::OnPeerEnd(const std::shared_ptr<TLineConnection>& from, const std::error_code& error)
{
    if (auto u = FindUnproven(from)) {
        if (u->challenge.empty()) {
            // it left while waiting for a place: it made no guess
            u->settled = true;
            u->timer->cancel();
            waiting.erase(std::remove(waiting.begin(), waiting.end(), u), waiting.end());
            return;
        }
        // hanging up before the verdict counts as a wrong guess, so a
        // guesser gains nothing by not waiting for it
        if (!u->settled) {
            u->settled = true;
            CountFailure(u->network, false);
            answers.erase(std::remove(answers.begin(), answers.end(), u), answers.end());
        }
        Drop(u);
        AdmitWaiting();
        return;
    }
    if (from != peer) return;
    refusals.Flush();
    // the master closed, or went without a word (killed, its machine gone);
    // what this slave closed it for was told already
    if (!stop && !from->ClosedHere())
        Report(!error || error == asio::error::eof
                   ? "The master " + peerName + " closed its connection"
                   : "The connection to the master " + peerName + " was lost: " + error.message());
    peer.reset();
    seal = TLineSeal();
    peerChallenge.clear();
    authenticated = false;
    answeredMaster = false;
    peerTimer.cancel();
    updateTicket = 0;
    // what it did not take nobody will
    RemoveUpdateFile();
    session.hasMaster = false;
    if (!error || error == asio::error::eof) SetTitles("Disconnected", "Disconnected");
    // its job ends with it, and so does the render
    const bool hadJob = job != nullptr;
    EndJob();
    if (!hadJob)
        PostFor(session.doc, [&control = session.doc.Session().Control] { StopCurrentWork(control); });
}

void TLTCPSlave::OnUnprovenLine(const std::shared_ptr<TUnproven>& u, const std::string& line)
{
    std::string rest;
    // nothing is taken before the challenge, and nothing but the answer
    if (u->challenge.empty() || !MatchCommand(line, "Pswd:", rest) || u->answered || u->settled) return;
    u->answered = true;
    u->answer = rest;
    u->timer->cancel();
    answers.push_back(u);
    JudgeDue();
}

std::chrono::steady_clock::time_point TLTCPSlave::JudgeTime(const TUnproven& u,
                                                            std::chrono::steady_clock::time_point now)
{
    // its network's wait when it came
    auto when = std::max(now, u.due);
    // and room among the failures judged in the last second, from anywhere
    constexpr auto kSecond = std::chrono::seconds(1);
    while (!judgedFailures.empty() && judgedFailures.front() <= now - kSecond)
        judgedFailures.pop_front();
    const size_t most = size_t(std::max(1, session.timeouts.GuessesPerSecond));
    if (judgedFailures.size() >= most)
        when = std::max(when, judgedFailures[judgedFailures.size() - most] + kSecond);
    return when;
}

void TLTCPSlave::JudgeDue()
{
    // An answer is judged once its wait is over and the failures of the
    // last second leave room, the right one too: how soon a verdict comes
    // tells nothing, and hanging up early only makes the next wait longer.
    // The answers are judged in the order they came, so a master's answer
    // waits behind at most a table's worth of others.
    const auto now = std::chrono::steady_clock::now();
    bool judged = false;
    for (size_t i = 0; i < answers.size();) {
        const auto u = answers[i];
        if (JudgeTime(*u, now) > now) {
            ++i;
            continue;
        }
        answers.erase(answers.begin() + std::ptrdiff_t(i));
        Judge(u, now);
        judged = true;
    }
    // each verdict gives up a place
    if (judged) AdmitWaiting();
    if (answers.empty()) {
        judgeTimer.cancel();
        return;
    }
    auto next = std::chrono::steady_clock::time_point::max();
    for (const auto& u : answers)
        next = std::min(next, JudgeTime(*u, now));
    auto self = shared_from_this();
    judgeTimer.expires_at(next);
    judgeTimer.async_wait([self](const std::error_code& ec) {
        if (!ec) self->JudgeDue();
    });
}

void TLTCPSlave::Judge(const std::shared_ptr<TUnproven>& u, std::chrono::steady_clock::time_point now)
{
    const std::string expected = EncryptPassword(session.key, u->challenge);
    u->settled = true;
    if (!SameResponse(u->answer, expected)) {
        judgedFailures.push_back(now);
        CountFailure(u->network, true);
        Report("Wrong password from " + u->name);
        // the verdict comes once the wait is over; meanwhile the peer holds
        // no place
        auto self = shared_from_this();
        u->timer->expires_at(guesses[u->network].notBefore);
        u->timer->async_wait([self, u](const std::error_code& ec) {
            if (ec) return;
            self->unproven.erase(std::remove(self->unproven.begin(), self->unproven.end(), u),
                                 self->unproven.end());
            u->conn->SendAndClose("WrongPassword");
        });
        return;
    }
    guesses.erase(u->network);
    u->timer->cancel();
    unproven.erase(std::remove(unproven.begin(), unproven.end(), u), unproven.end());
    if (peer && peer->Open()) {
        // another master was proven first
        u->conn->SendAndClose("Busy");
        return;
    }
    TakeMaster(u->conn, u->name, u->challenge);
    SetTitles("Connected", "Connected to " + u->name);
    peer->Send("Ready");
    // the slot is taken: those waiting for a place to prove the password
    // would only be told so later
    TellWaiting("Busy");
}

void TLTCPSlave::TakeMaster(const std::shared_ptr<TLineConnection>& conn, const std::string& name,
                            const std::string& challenge)
{
    peer = conn;
    peerName = name;
    peerChallenge = challenge;
    seal = TLineSeal();
    authenticated = !session.key.empty();
    answeredMaster = false;
    peerSpoke = false;
    updateTicket = 0;
    session.hasMaster = true;
    // A master says what to do at once (with a password once it proved
    // itself in turn): a peer that holds the slot and says nothing, one that
    // only passed another's proof on among them, would hold it for good.
    auto self = shared_from_this();
    std::weak_ptr<TLineConnection> weak = conn;
    peerTimer.expires_after(session.timeouts.Handshake);
    peerTimer.async_wait([self, weak](const std::error_code& ec) {
        auto c = weak.lock();
        if (ec || !c || c != self->peer || self->peerSpoke) return;
        Report(self->peerName + " sent no job in time and was dropped");
        c->Close();
    });
}

void TLTCPSlave::SendToMaster(const std::string& text)
{
    if (peer) peer->Send(seal.Seal(text));
}

void TLTCPSlave::OnLine(const std::shared_ptr<TLineConnection>& from, const std::string& line)
{
    if (from != peer) {
        if (auto u = FindUnproven(from)) OnUnprovenLine(u, line);
        return;
    }
    if (session.key.empty()) {
        // no password: nothing to seal with
        OnCommand(from, line);
        return;
    }
    if (!seal.Active()) {
        // The master proves this slave before it sends anything else: its
        // challenge, answered once, and the slave's own make the session's
        // key. A proven peer that sends anything else first (one that only
        // passed another's proof on) is no master of this slave.
        std::string rest;
        if (!answeredMaster && MatchCommand(line, "PswdReq:", rest) && IsChallenge(rest)) {
            answeredMaster = true;
            seal = TLineSeal(SessionKey(session.key, peerChallenge, rest), TSealSide::Slave);
            from->Send("Pswd:" + SlaveAnswer(session.key, rest));
            return;
        }
        Report("\"" + EscapedText(line) + "\" from " + peerName +
               " refused: a master sends its own challenge first; the connection ends");
        from->Close();
        return;
    }
    auto text = seal.Open(line);
    if (!text) {
        Report("A line from " + peerName +
               " is not sealed with the session's key (something stands between this slave and its master, "
               "or the master is of an older version); the connection ends");
        from->Close();
        return;
    }
    OnCommand(from, *text);
}

void TLTCPSlave::OnCommand(const std::shared_ptr<TLineConnection>& from, const std::string& text)
{
    std::string rest;
    bool command = true;
    if (MatchCommand(text, "RestartRenderRegenGrass:", rest)) {
        OnJob(nkRestartRegenGrass, rest);
    } else if (MatchCommand(text, "RestartRender:", rest)) {
        OnJob(nkRestart, rest);
    } else if (MatchCommand(text, "ResumeRender:", rest)) {
        OnJob(nkResume, rest);
    } else if (MatchCommand(text, "Render:", rest)) {
        OnJob(nkRender, rest);
    } else if (IsCommand(text, "RequestUpdate")) {
        OnRequestUpdate(from);
    } else if (MatchCommand(text, "JobSize:", rest) || MatchCommand(text, "JobFile:", rest)) {
        OnJobLine(text);
    } else if (MatchCommand(text, "UpdateRefused:", rest)) {
        command = false;
        refusals.Tell("The master " + peerName + " refused an update of this slave: " + EscapedText(rest));
    } else if (session.key.empty() && MatchCommand(text, "PswdReq:", rest)) {
        // without a password there is nothing to answer with, and the
        // empty answer tells the master so
        command = false;
        if (answeredMaster || !IsChallenge(rest)) return;
        answeredMaster = true;
        from->Send("Pswd:" + SlaveAnswer(session.key, rest));
    } else {
        command = false;
    }
    if (command && !peerSpoke) {
        peerSpoke = true;
        peerTimer.cancel();
    }
}

void TLTCPSlave::OnJobLine(const std::string& text)
{
    // the job's size and files, taken by the command that follows
    std::string rest;
    TJobLines& lines = jobLines;
    if (!lines.refused.empty()) return;
    if (MatchCommand(text, "JobSize:", rest)) {
        int32_t w = 0, h = 0;
        if (!ParseJobSize(rest, w, h))
            lines.refused = "its size \"" + EscapedText(rest) + "\" is no size";
        else
            lines.size = std::make_pair(w, h);
        return;
    }
    MatchCommand(text, "JobFile:", rest);
    TJobFile file;
    if (!ParseSealedFile(rest, file.Path, file.Seal))
        lines.refused = "\"" + EscapedText(rest) + "\" names no file with its length and digest";
    else if (lines.files.size() >= MaxJobFiles)
        lines.refused = "it names more than " + std::to_string(MaxJobFiles) + " files";
    else
        lines.files.push_back(std::move(file));
}

void TLTCPSlave::OnJob(int32_t kind, const std::string& path)
{
    TJobLines lines = std::move(jobLines);
    jobLines = TJobLines();
    auto job = std::make_shared<TSlaveJob>();
    job->session = session.number;
    job->kind = kind;
    job->master = peerName;
    // Only a model inside this slave's own shared folder, with its size and
    // every file of it sealed; a job refused for any reason is told to the
    // master.
    std::string why;
    const std::optional<std::string> model = JobModelInShare(session.shareRoot, path, &why);
    if (!model) return RefuseJob(why);
    if (!lines.refused.empty()) return RefuseJob(lines.refused);
    if (!lines.size) return RefuseJob("its job line names no render size");
    job->width = lines.size->first;
    job->height = lines.size->second;
    const int64_t pixels = int64_t(job->width) * int64_t(job->height);
    if (job->width < 1 || job->height < 1 || job->width > MaxRenderSide || job->height > MaxRenderSide ||
        pixels > MaxRenderPixels)
        return RefuseJob("its render size " + std::to_string(job->width) + " x " +
                         std::to_string(job->height) + " is no size the render buffers hold (" +
                         FormatThousands(MaxRenderPixels) + " pixels, at most " +
                         std::to_string(MaxRenderSide) + " on a side)");
    // what the render needs beside what this process can still take (the
    // buffers of the size taken last go with it)
    const int64_t free = AvailableMemoryBytes();
    const int64_t needed = pixels * kJobBytesPerPixel,
                  held = session.main->heldPixels.load() * kJobBytesPerPixel;
    if (free > 0 && needed > free + held)
        return RefuseJob("its render size " + std::to_string(job->width) + " x " +
                         std::to_string(job->height) + " needs " + FormatThousands(needed >> 20) +
                         " MB, more than this slave can take (" + FormatThousands((free + held) >> 20) +
                         " MB)");
    // every file in the model's folder, each once; the model and its
    // settings among them
    const fs::path folder = fs::path(*model).parent_path();
    job->shareFolder = folder.string();
    job->name = folder.filename().string();
    job->model = fs::path(*model).filename().string();
    job->settings = fs::path(ChangeFileExt(job->model, ".ini")).string();
    uint64_t bytes = 0;
    for (TJobFile& f : lines.files) {
        const std::optional<std::string> at = LexicallyInside(session.shareRoot, f.Path);
        const std::string inFolder =
            at ? fs::path(*at).lexically_relative(folder).generic_string() : std::string();
        if (inFolder.empty() || inFolder.rfind("..", 0) == 0)
            return RefuseJob("\"" + EscapedText(f.Path) + "\" is no file of its job folder");
        if (std::find(job->inFolder.begin(), job->inFolder.end(), inFolder) != job->inFolder.end())
            return RefuseJob("it names \"" + EscapedText(f.Path) + "\" twice");
        bytes += f.Seal.Size;
        job->inShare.push_back(*at);
        job->inFolder.push_back(inFolder);
        job->files.push_back(std::move(f));
    }
    if (!SealIn(*job, job->model)) return RefuseJob("its files do not name its model");
    if (!SealIn(*job, job->settings)) return RefuseJob("its files do not name its settings");
    const std::string copyRoot = session.main->copyRoot;
    if (copyRoot.empty()) return RefuseJob("this slave has no folder of its own to copy the job to");
    struct statvfs room
    {
    };
    if (::statvfs(copyRoot.c_str(), &room) == 0 && bytes > uint64_t(room.f_bavail) * room.f_frsize)
        return RefuseJob("its files (" + FormatThousands(int64_t(bytes >> 20)) + " MB) do not fit in \"" +
                         copyRoot + "\"");
    // the job before it is over: nothing more of it is sent
    EndJob();
    job->number = ++jobs;
    session.main->latestJob = job->number;
    this->job = job;
    StartFetch(job);
}

void TLTCPSlave::StartFetch(const std::shared_ptr<TSlaveJob>& job)
{
    auto self = shared_from_this();
    std::shared_ptr<TSlaveMain> main = session.main;
    asio::io_context* io = &session.loop.Io();
    std::lock_guard lock(session.fetchLock);
    // those done are let go
    std::erase_if(session.fetches, [](std::unique_ptr<TFetch>& f) {
        if (!f->done) return false;
        f->thread->Join();
        return true;
    });
    auto fetch = std::make_unique<TFetch>();
    TFetch* f = fetch.get();
    try {
        f->thread = std::make_unique<TNativeThread>(
            [self, job, main, io, f] {
                std::string why;
                {
                    std::lock_guard objects(main->objects);
                    why = FetchJob(*job, main->copyRoot);
                }
                asio::post(*io, [self, job, why] {
                    if (job->over) return;
                    if (!why.empty()) return self->RefuseJob("its file " + why, job);
                    job->phase = TJobPhase::Fetched;
                    self->StepJobs();
                });
                f->done = true;
            },
            false);
    } catch (const std::exception& e) {
        return RefuseJob(std::string("its files cannot be copied: ") + e.what(), job);
    }
    session.fetches.push_back(std::move(fetch));
}

namespace {

// Refuses the job from off the loop (the main thread), while its session runs.
void RefuseOnLoop(uint64_t sessionNumber, const std::shared_ptr<TSlaveJob>& job, std::string why)
{
    std::lock_guard lock(SlaveLock);
    if (!Slave || Slave->number != sessionNumber) return;
    std::shared_ptr<TLTCPSlave> slave = Slave->slave;
    asio::post(Slave->loop.Io(), [slave, job, why = std::move(why)] { slave->RefuseJob(why, job); });
}

// Takes a fetched job once the worker is free: lays out its copies, makes
// them what the worker reads, and posts its tasks; then, once they are
// done, sees that it renders (or refuses it, with what the tasks said).
// Main thread.
void StepJob(TDocument& doc, const std::shared_ptr<TSlaveJob>& job, const std::shared_ptr<TSlaveMain>& main,
             const std::shared_ptr<std::atomic<int32_t>>& served,
             const std::function<void(std::string)>& refuse)
{
    job->stepQueued = false;
    if (job->over) return;
    TPassControl& control = doc.Session().Control;
    if (job->phase == TJobPhase::Loading) {
        if (CurrentTask.load() != wkNone) return;
        // what the load freed goes back
        GiveBackFreedMemory();
        if (NetworkPorts().JobRenders && NetworkPorts().JobRenders(doc)) {
            job->phase = TJobPhase::Rendering;
            return;
        }
        refuse(main->failure.empty() ? std::string("nothing of it renders: its model could not be read")
                                     : main->failure);
        return;
    }
    if (job->phase != TJobPhase::Fetched) return;
    // the task of a job before it ends first
    if (CurrentTask.load() != wkNone) {
        StopCurrentWork(control);
        return;
    }
    if (!EndRunningPasses(control)) return;
    // same model: the same files but its settings, as the copies hold them
    const std::shared_ptr<TSlaveJob> before = main->taken;
    const bool sameModel = before && SameModel(*before, *job);
    const bool sameSettings = sameModel && *SealIn(*before, before->settings) == *SealIn(*job, job->settings);
    std::string why;
    std::unique_lock objects(main->objects, std::try_to_lock);
    const bool prune = objects.owns_lock() && main->latestJob.load() == job->number;
    const std::string model = LayOutJob(*job, main->copyRoot, prune, why);
    if (objects.owns_lock()) objects.unlock();
    if (model.empty()) {
        refuse(why);
        return;
    }
    main->taken = job;
    main->failure.clear();
    main->heldPixels = int64_t(job->width) * int64_t(job->height);
    // a master is served once its job was taken (a one-job slave ends after
    // it): what only passed the proof, or sent what is refused, was none
    served->fetch_add(1);
    // samples of their own: a slave started in the same millisecond as the
    // master must not trace the master's paths
    CreateThreadContextsSeeded(doc, RunState.MaxThreads, uint32_t(SystemRandom64()));
    control.StopRequested = false;
    control.AbortRequested = false;
    job->phase = TJobPhase::Loading;
    auto& post = NetworkPorts().PostTask;
    MainState.LoadedModelPath = model;
    if (sameModel) {
        switch (job->kind) {
        case nkResume:
            // the same render goes on only with the same settings
            doc.State.KeepRenderBuffer = sameSettings;
            if (sameSettings) {
                post(doc, {wkRender});
                return;
            }
            post(doc, {wkLoadNetSettings, wkSetupScene, wkRender});
            return;
        case nkRestart:
            doc.State.KeepRenderBuffer = false;
            post(doc, {wkLoadNetSettings, wkSetupScene, wkRender});
            return;
        case nkRestartRegenGrass:
            doc.State.KeepRenderBuffer = false;
            post(doc, {wkLoadNetSettings, wkBuildGrass, wkBuildKDTree, wkSetupScene, wkRender});
            return;
        default:
            break;
        }
    }
    doc.State.KeepRenderBuffer = false;
    post(doc, {wkLoadNetObj, wkBuildKDTree, wkSetupScene, wkRender});
}

} // namespace

void TLTCPSlave::StepJobs()
{
    // while the job waits to be taken or loads, the main thread looks at it
    // a few times a second
    if (!job || job->over || (job->phase != TJobPhase::Fetched && job->phase != TJobPhase::Loading)) {
        jobTimer.cancel();
        return;
    }
    if (!job->stepQueued.exchange(true)) {
        std::shared_ptr<TSlaveJob> j = job;
        const uint64_t number = session.number;
        PostFor(session.doc, [j, &doc = session.doc, main = session.main, served = session.served, number] {
            StepJob(doc, j, main, served,
                    [j, number](std::string why) { RefuseOnLoop(number, j, std::move(why)); });
        });
    }
    auto self = shared_from_this();
    jobTimer.expires_after(std::chrono::milliseconds(100));
    jobTimer.async_wait([self](const std::error_code& ec) {
        if (!ec) self->StepJobs();
    });
}

void TLTCPSlave::OnRequestUpdate(const std::shared_ptr<TLineConnection>& from)
{
    // One update at a time: the master removes each once it has read it,
    // and until it has, the samples wait in the buffers for the next one, so
    // a master that never takes them fills no disk.
    if (std::error_code ec; !updateFile.empty() && !fs::exists(fs::symlink_status(updateFile, ec)))
        updateFile.clear();
    if (updateTicket != 0 || !updateFile.empty()) return;
    // samples of this master's job only, once it renders: never of an
    // earlier render, nor of a job that was refused
    if (!job || job->over || job->phase != TJobPhase::Rendering) return;
    if (++updateTickets == 0) ++updateTickets;
    const uint32_t ticket = updateTickets;
    updateTicket = ticket;
    auto self = shared_from_this();
    std::weak_ptr<TLineConnection> weak = from;
    const std::string shareRoot = session.shareRoot;
    TDocument& doc = session.doc;
    asio::io_context* io = &session.loop.Io();
    // what became of it, told to the loop
    auto done = [self, weak, io, ticket](const std::string& file, const std::string& line) {
        asio::post(*io, [self, weak, ticket, file, line] {
            if (self->updateTicket == ticket) self->updateTicket = 0;
            if (file.empty()) return;
            auto c = weak.lock();
            if (!c || c != self->peer || !c->Open()) {
                // its master has gone: nobody will take it
                RemoveSharedFile(file);
                return;
            }
            self->updateFile = file;
            self->SendToMaster(line);
        });
    };
    PostFor(doc, [shareRoot, done, &doc, j = job, main = session.main] {
        // taken between two passes, so that the update's pass count holds
        // for every pixel
        RunBetweenPasses([shareRoot, done, &doc, j, main] {
            // the job rendered is still this one; not busy with a task; and
            // something rendered since the last update
            if (j->over || main->taken != j || CurrentTask.load() != wkNone ||
                doc.State.PassCount.load() == 0 || !NetworkPorts().SerializeRenderBuffer) {
                done({}, {});
                return;
            }
            // made in the job's folder without following a link a peer put there
            std::string why;
            const std::string name = CreateUpdateFile(j->shareFolder, why);
            if (name.empty()) {
                Report("No render update can be made: " + why);
                done({}, {});
                return;
            }
            const std::optional<TFileSeal> seal = NetworkPorts().SerializeRenderBuffer(doc, name);
            if (!seal) {
                RemoveSharedFile(name);
                done({}, {});
                return;
            }
            // as written below the shared folder, as the master reaches it,
            // with the seal of what was written
            const std::string relative = fs::path(name).lexically_relative(shareRoot).generic_string();
            done(name, "Update:" + SealedFileText(relative.empty() ? name : relative, *seal));
            GiveBackFreedMemory();
        });
    });
}

void TLTCPSlave::RefuseJob(const std::string& why, std::shared_ptr<TSlaveJob> which)
{
    // a job that was followed by another, or refused already, is told no more
    if (which && (which != job || which->over)) return;
    refusals.Tell("Job from " + peerName + " refused: " + why);
    if (peer && peer->Open()) SendToMaster("JobRefused:" + OneLineText(why));
    // the job before it ends too: the master gets no sample of it
    EndJob();
}

void TLTCPSlave::EndJob()
{
    jobLines = TJobLines();
    if (!job) return;
    job->over = true;
    job.reset();
    jobTimer.cancel();
    // its render ends: none of its samples goes to another job
    PostFor(session.doc, [&control = session.doc.Session().Control] {
        StopCurrentWork(control);
        GiveBackFreedMemory();
    });
}

void TLTCPSlave::RemoveUpdateFile()
{
    if (updateFile.empty()) return;
    RemoveSharedFile(updateFile);
    updateFile.clear();
}

} // namespace

// ---------------------------------------------------------------- start and stop

bool StartSlave(TDocument& doc, std::string* why)
{
    auto session = std::make_unique<TSlaveSession>(doc);
    session->key = NetSettings.NetPasswordKey;
    session->timeouts = NetTimeouts();
    session->shareRoot =
        NetSettings.NetSharedFolder.empty() ? std::string() : CanonicalFolder(NetSettings.NetSharedFolder);
    if (session->shareRoot.empty()) Report("No shared folder: jobs will be refused");
    // the jobs' copies, in the process's own folder
    try {
        session->main->copyRoot = GetTempDir() + "jobs/";
    } catch (const std::exception& e) {
        Report(std::string("No folder for the jobs' copies: jobs will be refused: ") + e.what());
    }
    const std::string address = SlaveListenAddress();
    const uint16_t port = uint16_t(NetSettings.NetPort.load());
    TSlaveSession* s = session.get();
    s->slave = std::make_shared<TLTCPSlave>(*s);
    {
        std::lock_guard lock(SlaveLock);
        Slave = std::move(session);
    }
    NetSettings.NetThreadCount = 1;
    std::shared_ptr<std::string> error = std::make_shared<std::string>();
    std::promise<bool> started;
    std::future<bool> result = started.get_future();
    s->loop.Start(
        [s, address, port, &started, error] {
            const bool ok = s->slave->Listen(address, port, *error);
            if (!ok) s->loop.Stop();
            started.set_value(ok);
        },
        [s] {
            s->listenPort = 0;
            s->slave->Close();
            CountDown(NetSettings.NetThreadCount);
        });
    const bool ok = result.get();
    if (!ok) {
        Report(*error);
        if (why) *why = *error;
        return false;
    }
    Report("Listening on " + address + ":" + std::to_string(s->listenPort.load()));
    std::error_code ec;
    if (s->key.empty() && !asio::ip::make_address(address, ec).is_loopback() && !ec)
        Report("Warning: no password is set, yet this slave listens on " + address +
               ": any machine that reaches it can send it jobs; set a password");
    return true;
}

void StopSlave()
{
    std::unique_ptr<TSlaveSession> slave;
    {
        std::lock_guard lock(SlaveLock);
        slave = std::move(Slave);
    }
    if (!slave) return;
    slave->slave->stop = true;
    TSlaveSession* s = slave.get();
    asio::post(s->loop.Io(), [s] { s->slave->Close(); });
    s->loop.Stop();
    s->loop.Join();
    // the fetches of jobs, over now, end before what they report to goes
    std::lock_guard lock(s->fetchLock);
    for (auto& f : s->fetches)
        f->thread->Join();
}

std::string SlaveListenAddress()
{
    if (!NetSettings.NetListenAddress.empty()) return NetSettings.NetListenAddress;
    // Without a password nobody is asked who they are: then only this
    // machine may connect.
    return NetSettings.NetPasswordKey.empty() ? "127.0.0.1" : "0.0.0.0";
}

void TellMasterJobRefused(const std::string& why)
{
    std::lock_guard lock(SlaveLock);
    if (!Slave) return;
    std::shared_ptr<TLTCPSlave> slave = Slave->slave;
    asio::post(Slave->loop.Io(), [slave, why] { slave->RefuseJob(why); });
}

bool TakenJobSize(int32_t& width, int32_t& height)
{
    std::lock_guard lock(SlaveLock);
    if (!Slave || !Slave->main->taken) return false;
    width = Slave->main->taken->width;
    height = Slave->main->taken->height;
    return true;
}

void TellJobFailure(const std::string& why)
{
    std::shared_ptr<TSlaveMain> main;
    {
        std::lock_guard lock(SlaveLock);
        if (Slave) main = Slave->main;
    }
    // (from the worker) the main thread has it before the task's end
    if (main)
        MainThread().Post([main, why] {
            if (main->failure.empty()) main->failure = why;
        });
}

int32_t SlaveListenPort()
{
    std::lock_guard lock(SlaveLock);
    return Slave ? Slave->listenPort.load() : 0;
}

bool SlaveHasMaster()
{
    std::lock_guard lock(SlaveLock);
    return Slave && Slave->hasMaster.load();
}

int32_t SlaveMastersServed()
{
    std::lock_guard lock(SlaveLock);
    return Slave ? Slave->served->load() : 0;
}

} // namespace cx
