#include "online/net/Network.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "control/EngineLink.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/ModelSettings.h"
#include "control/Pause.h"
#include "control/ProgramSession.h"
#include "control/RenderPass.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "online/net/JobFolder.h"
#include "online/net/NetProtocol.h"
#include "online/net/NetTransport.h"
#include "online/net/NetUpdate.h"
#include "render/Renderer.h"
#include "render/ThreadContext.h"
#include "runstate/PassControl.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/KeyValue.h"
#include "scene/ProcessState.h"
#include "store/Registry.h"
#include "text/AsciiText.h"

namespace cx {

namespace fs = std::filesystem;

// Constant-initialised where the compiler can (see scene/Global.cpp): clang
// before 15 cannot evaluate libstdc++'s std::string as a constant, and makes
// it before every other static object instead.
#if defined(__clang__) && __clang_major__ < 15
[[gnu::init_priority(101)]] TNetSettings NetSettings;
#else
constinit TNetSettings NetSettings;
#endif

// ---------------------------------------------------------------- settings

std::vector<std::string> SplitHostLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string line(TrimControls(std::string_view(text).substr(pos, end - pos)));
        if (!line.empty()) lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

bool ParseHostLine(const std::string& line, int32_t defaultPort, std::string& host, uint16_t& port)
{
    if (line.empty() || line[0] != 'x') return false;
    std::string rest(TrimControls(std::string_view(line).substr(1)));
    int32_t p = defaultPort;
    auto takePort = [&](std::string_view digits) {
        int32_t v = 0;
        if (!ParseDecimalInt(digits, v) || v < 1 || v > 65535) return false;
        p = v;
        return true;
    };
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) return false;
        std::string_view after = std::string_view(rest).substr(close + 1);
        if (!after.empty() && (after.front() != ':' || !takePort(after.substr(1)))) return false;
        rest = rest.substr(1, close - 1);
    } else if (rest.find(':') != std::string::npos && rest.find(':') == rest.rfind(':')) {
        const size_t colon = rest.find(':');
        if (!takePort(std::string_view(rest).substr(colon + 1))) return false;
        rest.resize(colon);
    }
    if (rest.empty() || p < 1 || p > 65535) return false;
    host = rest;
    port = uint16_t(p);
    return true;
}

void LoadNetworkSettings()
{
    NetworkMode = RegReadInteger("Network\\Mode", nmNone);
    int32_t port = RegReadInteger("Network\\Port", DefaultNetPort);
    NetPort = port >= 0 && port <= 65535 ? port : DefaultNetPort;
    auto key = FromHex(RegReadString("Network\\PasswordKey", ""));
    NetPasswordKey = key ? *key : std::string();
    NetSharedFolder = RegReadString("Network\\SharedFolder", "");
    if (!NetSharedFolder.empty() && NetSharedFolder.back() != '/') NetSharedFolder += '/';
    NetHosts = SplitHostLines(RegReadString("Network\\Hosts", ""));
}

void SaveNetworkSettings(int32_t mode, int32_t port, const std::string* password,
                         const std::string& sharedFolder, const std::vector<std::string>& hosts)
{
    std::string hostText;
    for (const std::string& h : hosts) {
        std::string line(TrimControls(h));
        if (line.empty()) continue;
        if (!hostText.empty()) hostText += "\n";
        hostText += line;
    }
    TRegistryBatch batch;
    batch.WriteInteger("Network\\Mode", mode);
    batch.WriteInteger("Network\\Port", port);
    std::string key = NetPasswordKey;
    if (password) {
        key = password->empty() ? std::string() : DerivePasswordKey(*password);
        batch.WriteString("Network\\PasswordKey", ToHex(key));
    }
    batch.WriteString("Network\\SharedFolder", sharedFolder);
    batch.WriteString("Network\\Hosts", hostText);
    batch.Commit();
    NetworkMode = mode;
    NetPort = port;
    NetPasswordKey = key;
    NetSharedFolder = sharedFolder;
    if (!NetSharedFolder.empty() && NetSharedFolder.back() != '/') NetSharedFolder += '/';
    NetHosts = SplitHostLines(hostText);
}

TNetTimeouts& NetTimeouts()
{
    static TNetTimeouts timeouts;
    return timeouts;
}

// ---------------------------------------------------------------- ports

TNetworkPorts::TNetworkPorts()
    : PostTask([](const std::vector<TWorker>& codes) { ::cx::PostTask(codes); }),
      SerializeRenderBuffer([](const std::string& fileName) { return SaveSlaveUpdate(fileName); }),
      AutoSaveRenderData([] { ::cx::AutoSaveRenderData(); })
{
}

TNetworkPorts& NetworkPorts()
{
    static TNetworkPorts ports;
    return ports;
}

namespace {

void Report(const std::string& text)
{
    if (auto& report = NetworkPorts().Report) report(text);
}

// Samples the slaves reported or sent, counted up to the largest total the
// count holds: a peer's numbers never wrap it round to a negative one.
void AddNetworkSamples(int64_t n)
{
    constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
    int64_t cur = NetworkSamples.load();
    while (!NetworkSamples.compare_exchange_weak(cur, n > kMost - cur ? kMost : cur + n)) {
    }
}

// One step down, never below 0 (answers of an earlier round may still come).
void CountDown(std::atomic<int32_t>& v)
{
    int32_t cur = v.load();
    while (cur > 0 && !v.compare_exchange_weak(cur, cur - 1)) {
    }
}

// A slave's own render stops when it loses its master: a running task is
// stopped, running passes are abandoned. Nothing is set when nothing runs,
// so no later task is refused by a stale stop. Main thread.
void StopCurrentWork()
{
    TPassControl& control = ProgramControl();
    if (CurrentTask.load() != wkNone) {
        control.StopRequested = true;
        control.AbortRequested = true;
        return;
    }
    if (DrawThreadsRunning.load() > 0 || MainWindow().IdleTimerEnabled()) {
        ContinueRendering = false;
        control.StopRequested = true;
        control.AbortRequested = true;
    }
}

// Ends the passes of an earlier render before a new job changes what they
// read; waits for the draw threads. False when the program began closing
// first (passes may still draw then): the job is not taken. Main thread.
bool EndRunningPasses()
{
    if (MainThread().ShuttingDown()) return false;
    ContinueRendering = false;
    MainWindow().SetIdleTimerEnabled(false);
    if (DrawThreadsRunning.load(std::memory_order_acquire) == 0) return true;
    ProgramControl().AbortRequested = true;
    while (DrawThreadsRunning.load(std::memory_order_acquire) != 0) {
        if (MainThread().ShuttingDown()) return false;
        MainWindow().ProcessMessages();
    }
    return !MainThread().ShuttingDown();
}

void SetTitles(const std::string& appTitle, const std::string& caption)
{
    MainThread().Post([appTitle, caption] { MainForm().SetTitles(appTitle, caption); });
}

std::string CanonicalFolder(const std::string& folder)
{
    std::error_code ec;
    fs::path p = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(p, ec)) return {};
    return p.string();
}

// Peers of a slave proving the password at one time: from one host, and in
// all; and peers waiting for a place, from any hosts (a host that holds the
// most of them gives its newest up to a newcomer from another).
constexpr size_t kUnprovenPerHost = 4;
constexpr size_t kUnprovenMost = 64;
constexpr size_t kWaitingMost = 64;

// The longest `peers` answers wait for their verdicts at the rate wrong
// ones are judged.
std::chrono::milliseconds VerdictsTime(const TNetTimeouts& t, size_t peers)
{
    return std::chrono::milliseconds(1000 * int64_t(peers) / std::max(1, t.GuessesPerSecond));
}

} // namespace

std::chrono::milliseconds AnswerWaitMost(const TNetTimeouts& t)
{
    return t.PenaltyMost + VerdictsTime(t, kUnprovenMost);
}

std::chrono::milliseconds PlaceWaitMost(const TNetTimeouts& t)
{
    // every waiting peer ahead judged, or given up as silent a host's
    // places at a time
    const auto silentTurns = t.SilentGrace * int64_t(kWaitingMost / kUnprovenPerHost);
    return AnswerWaitMost(t) + std::max(VerdictsTime(t, kWaitingMost), silentTurns);
}

std::chrono::milliseconds ProofPatience(const TNetTimeouts& t)
{
    return t.Handshake + PlaceWaitMost(t);
}

namespace {

// ---------------------------------------------------------------- master

struct TMasterSession;

// How far an attempt came before the job, as the master tells it when it
// gives up on it.
enum class TProofStage : int32_t {
    None,       // connecting, or at the job
    Challenge,  // connected: the slave's challenge (or "Ready") is due
    Verdict,    // the challenge answered: the slave's verdict is due
    SlaveProof, // "Ready": the slave's answer to the master's challenge is due
};

std::string ProofStageText(TProofStage stage, const std::string& host, bool withPassword)
{
    switch (stage) {
    case TProofStage::Challenge:
        return withPassword
                   ? host + " did not ask for the password in time (other peers may be proving it there)"
                   : host + " did not say it was ready in time";
    case TProofStage::Verdict:
        return host + " did not judge this master's password answer in time (it slows down answers from a "
                      "network that guessed wrong)";
    case TProofStage::SlaveProof:
        return host + " did not prove the password in time";
    case TProofStage::None:
        break;
    }
    return {};
}

// The master's connection to one slave. A slave that serves another master,
// has no place for it yet, drops it before the proof or does not come to
// the job in time is tried again while the network runs; one that cannot be
// reached, refuses the password or fails to prove it is given up.
class TLTCPServer : public std::enable_shared_from_this<TLTCPServer>
{
  public:
    TLTCPServer(TMasterSession& session, std::string host, uint16_t port);
    void Connect();

    TMasterSession& session;
    const std::string host;
    const uint16_t port;
    std::atomic<bool> ended{false}; // given up: no attempt follows
    std::atomic<bool> connected{false};
    std::atomic<bool> ready{false}; // proven (or no password) and sent the job
    std::atomic<TProofStage> stage{TProofStage::None};
    std::atomic<int32_t> updates{0};
    std::atomic<int64_t> passes{0};
    std::string lastEvent; // under SessionLock

    // loop thread only
    asio::ip::tcp::resolver resolver;
    std::shared_ptr<TLineConnection> conn;
    uint32_t attempt = 0;       // handlers of an earlier attempt do nothing
    bool attemptOver = true;    // the current attempt ended
    int32_t pending = 0;        // update requests sent and not answered
    bool answered = false;      // the slave's challenge was answered
    std::string slaveChallenge; // the one answered
    std::string ownChallenge;   // the master's challenge, while unanswered
    TLineSeal seal;             // the session after the proof
    asio::steady_timer proofTimer;
    asio::steady_timer retryTimer;
    std::chrono::milliseconds retryDelay{0};
    std::string lastReported;
    std::chrono::steady_clock::time_point firstJobSent{}; // the first attempt that came to the job

    // Sends a line of the session (sealed once there is one).
    void SendSession(const std::string& text) { conn->Send(seal.Seal(text)); }

  private:
    enum class TAfter { TryAgain, GiveUp };
    void OnLine(const std::string& line);
    void OnSessionLine(const std::string& text);
    void SendJob();
    void OnUpdate(const std::string& file);
    // Why an update that claims `claimed` passes holds more than this slave
    // can have rendered ("" when it does not).
    std::string MorePassesThanRendered(int32_t claimed) const;
    void ProofTimeOut();
    void End(const std::string& cause, TAfter after);
};

struct TMasterSession
{
    TNetLoop loop;
    std::string key;
    std::string shareRoot; // resolved
    std::string jobFolder; // resolved
    std::string jobPath;   // the model, relative to the shared folder
    bool photonMode = false;
    int64_t jobPixels = 0; // the job's render size
    TNetTimeouts timeouts;
    std::atomic<bool> stopping{false};
    std::vector<std::shared_ptr<TLTCPServer>> links; // not given up, under SessionLock
    std::vector<std::shared_ptr<TLTCPServer>> all;   // every one, under SessionLock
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
    std::string peerAddress;
    std::string peerChallenge; // the challenge the master answered
    bool authenticated = false;
    bool answeredMaster = false; // the master's challenge was answered
    bool peerSpoke = false;      // the master sent a command
    TLineSeal seal;              // the session after the proof
    asio::steady_timer peerTimer;
    std::string updateFile;    // written for the master and not yet taken ("": none)
    uint32_t updateTicket = 0; // the update being written (0: none)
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
    void OnJob(int32_t kind, const std::string& path);
    void OnRequestUpdate(const std::shared_ptr<TLineConnection>& from);
    void OnPeerEnd(const std::shared_ptr<TLineConnection>& from, const std::error_code& error);
};

struct TSlaveSession
{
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

// Guards the sessions and their link lists.
std::mutex SessionLock;
std::unique_ptr<TMasterSession> Master;
std::unique_ptr<TSlaveSession> Slave;

// ---------------------------------------------------------------- master connection

TLTCPServer::TLTCPServer(TMasterSession& s, std::string h, uint16_t p)
    : session(s), host(std::move(h)), port(p), resolver(s.loop.Io()), proofTimer(s.loop.Io()),
      retryTimer(s.loop.Io())
{
}

void TLTCPServer::Connect()
{
    auto self = shared_from_this();
    const uint32_t now = ++attempt;
    attemptOver = false;
    pending = 0;
    answered = false;
    slaveChallenge.clear();
    ownChallenge.clear();
    seal = TLineSeal();
    conn = std::make_shared<TLineConnection>(asio::ip::tcp::socket(session.loop.Io()));
    auto current = [self, now] { return self->attempt == now && !self->attemptOver; };
    resolver.async_resolve(
        host, std::to_string(port), [self, current](const std::error_code& ec, auto results) {
            if (!current()) return;
            if (ec) {
                self->End("Cannot find " + self->host + ": " + ec.message(), TAfter::GiveUp);
                return;
            }
            asio::async_connect(
                self->conn->Socket(), results, [self, current](const std::error_code& ec2, const auto&) {
                    if (!current()) return;
                    if (ec2) {
                        // refused, unreachable or timed out: nothing to wait for
                        self->End("Cannot connect to " + self->host + ":" + std::to_string(self->port) +
                                      ": " + ec2.message(),
                                  TAfter::GiveUp);
                        return;
                    }
                    self->connected = true;
                    self->stage = TProofStage::Challenge;
                    // a slave that does not come to the job in time is tried again,
                    // so no link waits for ever; the time allows for a slave that
                    // has no place for it at first, makes this network wait after
                    // failed guesses from it, and judges a full table of other
                    // answers first
                    self->proofTimer.expires_after(ProofPatience(self->session.timeouts));
                    self->proofTimer.async_wait([self, current](const std::error_code& e) {
                        if (!e && current() && !self->ready) self->ProofTimeOut();
                    });
                    self->conn->Start(
                        [self, current](const std::string& line) {
                            if (current()) self->OnLine(line);
                        },
                        [self, current](const std::error_code& e) {
                            if (!current()) return;
                            // the slave closing is no error
                            self->End(e && e != asio::error::eof
                                          ? "Connection to " + self->host + " lost: " + e.message()
                                          : self->host + " closed the connection",
                                      TAfter::TryAgain);
                        });
                });
        });
}

void TLTCPServer::ProofTimeOut()
{
    // say how far it came
    End(ProofStageText(stage, host, !session.key.empty()), TAfter::TryAgain);
}

void TLTCPServer::OnLine(const std::string& line)
{
    // The master answers a challenge only on a connection it opened itself
    // to one of its hosts, once, and only in the challenge's own form; the
    // slave's answer to the master's challenge is taken over another input
    // (SlaveAnswer), so nothing the master says ever proves a slave. A peer
    // that is not one of the hosts can therefore not use the master to log
    // in to a real slave. After the proof every line is sealed with the
    // session's key, so nothing that stands between the two can speak for
    // either.
    if (seal.Active()) {
        auto text = seal.Open(line);
        if (!text) {
            End(host + " sent a line that is not sealed with the session's key: something stands between "
                       "this master and the slave",
                TAfter::GiveUp);
            return;
        }
        OnSessionLine(*text);
        return;
    }
    std::string rest;
    if (IsCommand(line, "WrongPassword")) {
        End(host + " refused the password", TAfter::GiveUp);
    } else if (MatchCommand(line, "PswdReq:", rest)) {
        if (answered || ready || !IsChallenge(rest)) {
            Report("Challenge from " + host +
                   " not answered: one was answered already, or it is no challenge");
            return;
        }
        answered = true;
        stage = TProofStage::Verdict;
        slaveChallenge = rest;
        conn->Send("Pswd:" + EncryptPassword(session.key, rest));
    } else if (IsCommand(line, "Ready")) {
        if (ready || !ownChallenge.empty()) return;
        if (session.key.empty()) {
            // no password: nothing to prove (such a slave takes masters
            // from its own machine only)
            SendJob();
            return;
        }
        ownChallenge = MakeChallenge();
        stage = TProofStage::SlaveProof;
        conn->Send("PswdReq:" + ownChallenge);
    } else if (MatchCommand(line, "Pswd:", rest)) {
        if (ready || ownChallenge.empty()) return;
        const std::string expected = SlaveAnswer(session.key, ownChallenge);
        if (!SameResponse(rest, expected)) {
            End(host + " did not prove the password", TAfter::GiveUp);
            return;
        }
        seal = TLineSeal(SessionKey(session.key, slaveChallenge, ownChallenge), TSealSide::Master);
        ownChallenge.clear();
        SendJob();
    } else if (IsCommand(line, "Busy")) {
        End(host + " serves another master", TAfter::TryAgain);
    } else if (IsCommand(line, "TooManyPeers")) {
        End(host + " had no place for this master among the peers proving the password", TAfter::TryAgain);
    } else if (ready) {
        // no password: nothing is sealed
        OnSessionLine(line);
    } else if (MatchCommand(line, "Update:", rest) || MatchCommand(line, "NewSamples:", rest)) {
        Report("\"" + EscapedText(line) + "\" from " + host +
               " refused: the slave has not proven the password");
    }
}

void TLTCPServer::OnSessionLine(const std::string& text)
{
    std::string rest;
    if (MatchCommand(text, "Update:", rest)) {
        OnUpdate(rest);
    } else if (MatchCommand(text, "NewSamples:", rest)) {
        if (!AddReportedSamples(rest))
            Report("\"NewSamples:" + EscapedText(rest) + "\" from " + host + " refused: no count of samples");
    }
}

void TLTCPServer::SendJob()
{
    ready = true;
    stage = TProofStage::None;
    if (firstJobSent == std::chrono::steady_clock::time_point())
        firstJobSent = std::chrono::steady_clock::now();
    proofTimer.cancel();
    retryDelay = std::chrono::milliseconds(0);
    lastReported.clear();
    {
        // what kept it from the job before is over
        std::lock_guard lock(SessionLock);
        lastEvent.clear();
    }
    const char* command = "Render:";
    switch (NetRenderKind.load()) {
    case nkResume:
        command = "ResumeRender:";
        break;
    case nkRestart:
        command = "RestartRender:";
        break;
    case nkRestartRegenGrass:
        command = "RestartRenderRegenGrass:";
        break;
    default:
        break;
    }
    SendSession(command + session.jobPath);
}

void TLTCPServer::OnUpdate(const std::string& file)
{
    // Only a file inside the current job folder and named as a slave names
    // them: a peer never makes the master read or delete anything else. It
    // is read only when this slave was asked for an update; either way it
    // is done with, so that updates nobody asked for fill no folder.
    const auto resolved = UpdateFileInJob(session.shareRoot, session.jobFolder, file);
    if (!resolved) {
        Report("Update from " + host + " refused: \"" + EscapedText(file) +
               "\" is no update file of the job");
        return;
    }
    if (pending <= 0) {
        if (const std::string why = RemoveSharedFile(*resolved); !why.empty())
            Report("Update from " + host + " not removed: " + why);
        Report("Update from " + host + " refused: none was asked for");
        return;
    }
    --pending;
    std::shared_ptr<TRenderUpdate> update;
    std::string error;
    try {
        // of another size than the job: refused before it is read
        update = std::make_shared<TRenderUpdate>(
            ReadRenderUpdate(*resolved, session.photonMode, session.jobPixels));
        error = MorePassesThanRendered(update->Passes);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty()) update.reset();
    // read or refused, it is done with
    if (const std::string why = RemoveSharedFile(*resolved); !why.empty())
        Report("Update from " + host + " not removed: " + why);
    if (!error.empty()) Report("Update from " + host + " refused: " + error);
    auto self = shared_from_this();
    MainThread().Post([self, update] {
        auto finish = [self, update] {
            if (update) {
                bool merged = false;
                std::string why;
                {
                    std::unique_lock lock(ProgramFilm().RenderBufferLock);
                    merged = MergeRenderUpdate(*update, &why);
                }
                if (merged) {
                    self->updates.fetch_add(1);
                    self->passes.fetch_add(update->Passes);
                    AddNetworkSamples(update->Passes);
                    MainForm().ShowRenderImage(false);
                } else {
                    Report("Update from " + self->host + " refused: " + why);
                }
            }
            CountDown(NetPendingUpdates);
            if (NetPendingUpdates.load() == 0 && AutoSaveEnabled && AutoSaveCountdown.load() <= 0 &&
                NetworkPorts().AutoSaveRenderData)
                NetworkPorts().AutoSaveRenderData();
        };
        // added between two passes, so that every pixel has the same passes
        RunBetweenPasses(finish);
    });
}

std::string TLTCPServer::MorePassesThanRendered(int32_t claimed) const
{
    // The passes of every update from this slave since it was first sent
    // the job: passes follow each other no faster than the 1 ms timer that
    // starts them, so ten times that is more than any slave renders, and
    // what claims more holds no samples of this job.
    constexpr int64_t kMostPassesPerSecond = 10000;
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - firstJobSent);
    const int64_t most = 1 + since.count() * kMostPassesPerSecond / 1000;
    if (passes.load() + claimed <= most) return {};
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", double(since.count()) / 1000);
    return "it claims " + std::to_string(claimed) + " passes, more than a slave renders in the " + seconds +
           " s since it was first sent the job";
}

void TLTCPServer::End(const std::string& cause, TAfter after)
{
    if (attemptOver) return;
    // as the network stops, whatever the attempt met, this master ended it
    const std::string why =
        session.stopping ? "This master closed its connection to " + host + " (its network stopped)" : cause;
    attemptOver = true;
    connected = false;
    ready = false;
    stage = TProofStage::None;
    resolver.cancel();
    proofTimer.cancel();
    {
        // closed once the link says why, so a peer that sees the end finds it
        std::lock_guard lock(SessionLock);
        lastEvent = why;
    }
    if (conn) conn->Close();
    // answers this slave owed will not come
    for (; pending > 0; --pending)
        MainThread().Post([] { CountDown(NetPendingUpdates); });
    // once per reason: a slave tried again and again says it once
    if (why != lastReported) Report(why);
    lastReported = why;
    if (after == TAfter::TryAgain && !session.stopping) {
        const auto first = session.timeouts.RetryAfter;
        retryDelay = retryDelay.count() == 0 ? first : std::min(retryDelay * 2, first * 4);
        auto self = shared_from_this();
        retryTimer.expires_after(retryDelay);
        retryTimer.async_wait([self](const std::error_code& e) {
            if (!e && !self->ended && !self->session.stopping) self->Connect();
        });
        return;
    }
    ended = true;
    retryTimer.cancel();
    {
        std::lock_guard lock(SessionLock);
        auto& links = session.links;
        links.erase(std::remove(links.begin(), links.end(), shared_from_this()), links.end());
    }
    CountDown(NetThreadCount);
    // The master's own render goes on whatever its slaves do: a slave that
    // cannot be reached, refuses or goes away takes nothing of it.
}

// ---------------------------------------------------------------- slave connection

TLTCPSlave::TLTCPSlave(TSlaveSession& s)
    : session(s), peerTimer(s.loop.Io()), acceptor(s.loop.Io()), placeTimer(s.loop.Io()),
      judgeTimer(s.loop.Io())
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
        TakeMaster(conn, conn->PeerAddress(), {});
        start();
        conn->Send("Ready");
        return;
    }
    auto u = std::make_shared<TUnproven>();
    u->conn = conn;
    u->address = conn->PeerAddress();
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
    MainThread().Post([] { StopCurrentWork(); });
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
        Report("Wrong password from " + u->address);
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
    TakeMaster(u->conn, u->address, u->challenge);
    SetTitles("Connected", "Connected to " + u->address);
    peer->Send("Ready");
    // the slot is taken: those waiting for a place to prove the password
    // would only be told so later
    TellWaiting("Busy");
}

void TLTCPSlave::TakeMaster(const std::shared_ptr<TLineConnection>& conn, const std::string& address,
                            const std::string& challenge)
{
    peer = conn;
    peerAddress = address;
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
        Report(self->peerAddress + " sent no job in time and was dropped");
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
        Report("\"" + EscapedText(line) + "\" from " + peerAddress +
               " refused: a master sends its own challenge first; the connection ends");
        from->Close();
        return;
    }
    auto text = seal.Open(line);
    if (!text) {
        Report("A line from " + peerAddress +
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

void TLTCPSlave::OnJob(int32_t kind, const std::string& path)
{
    // Only a model inside this slave's own shared folder.
    const std::optional<std::string> model = JobModelInShare(session.shareRoot, path);
    if (!model) {
        Report("Job refused: \"" + EscapedText(path) + "\" is no model in the shared folder");
        return;
    }
    // a master is served once its job was taken (a one-job slave ends after
    // it): what only passed the proof, or sent what is refused, was none
    MainThread().Post([kind, p = *model, served = session.served] {
        // a task already runs: the command is ignored
        if (CurrentTask.load() != wkNone || !EndRunningPasses()) return;
        served->fetch_add(1);
        // samples of their own: a slave started in the same millisecond as
        // the master must not trace the master's paths
        CreateThreadContextsSeeded(MaxThreads, uint32_t(SystemRandom64()));
        ProgramControl().StopRequested = false;
        ProgramControl().AbortRequested = false;
        const bool sameModel = SameTextAscii(p, LoadedModelPath);
        auto& post = NetworkPorts().PostTask;
        switch (kind) {
        case nkResume:
            KeepRenderBuffer = true;
            if (sameModel) {
                post({wkRender});
                return;
            }
            break;
        case nkRestart:
            KeepRenderBuffer = false;
            if (sameModel) {
                post({wkLoadNetSettings, wkSetupScene, wkRender});
                return;
            }
            break;
        case nkRestartRegenGrass:
            KeepRenderBuffer = false;
            if (sameModel) {
                post({wkLoadNetSettings, wkBuildGrass, wkBuildKDTree, wkSetupScene, wkRender});
                return;
            }
            break;
        default:
            break;
        }
        KeepRenderBuffer = false;
        LoadedModelPath = p;
        post({wkLoadNetObj, wkBuildKDTree, wkSetupScene, wkRender});
    });
}

void TLTCPSlave::OnRequestUpdate(const std::shared_ptr<TLineConnection>& from)
{
    // One update at a time: the master removes each once it has read it,
    // and until it has, the samples wait in the buffers for the next one, so
    // a master that never takes them fills no disk.
    if (std::error_code ec; !updateFile.empty() && !fs::exists(updateFile, ec) && !ec) updateFile.clear();
    if (updateTicket != 0 || !updateFile.empty()) return;
    if (++updateTickets == 0) ++updateTickets;
    const uint32_t ticket = updateTickets;
    updateTicket = ticket;
    auto self = shared_from_this();
    std::weak_ptr<TLineConnection> weak = from;
    const std::string shareRoot = session.shareRoot;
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
    MainThread().Post([shareRoot, done] {
        // taken between two passes, so that the update's pass count holds
        // for every pixel
        RunBetweenPasses([shareRoot, done] {
            // busy with a task, or nothing rendered since the last update
            if (CurrentTask.load() != wkNone || PassCount.load() == 0 ||
                !NetworkPorts().SerializeRenderBuffer) {
                done({}, {});
                return;
            }
            // made in the job folder without following a link a peer put there
            std::string why;
            const std::string name = CreateUpdateFile(fs::path(LoadedModelPath).parent_path().string(), why);
            if (name.empty()) {
                Report("No render update can be made: " + why);
                done({}, {});
                return;
            }
            if (!NetworkPorts().SerializeRenderBuffer(name)) {
                RemoveSharedFile(name);
                done({}, {});
                return;
            }
            std::error_code ec;
            const std::string relative = fs::relative(name, shareRoot, ec).generic_string();
            done(name, "Update:" + (ec ? name : relative));
        });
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

namespace {

bool StartMaster()
{
    auto session = std::make_unique<TMasterSession>();
    session->key = NetPasswordKey;
    session->shareRoot = CanonicalFolder(NetSharedFolder);
    session->jobFolder = CanonicalFolder(fs::path(NetSharedModel).parent_path().string());
    std::error_code ec;
    session->jobPath = fs::relative(NetSharedModel, session->shareRoot, ec).generic_string();
    if (ec || session->shareRoot.empty() || session->jobFolder.empty()) {
        Report("The job folder cannot be used: " + NetSharedModel);
        return false;
    }
    session->photonMode = PhotonTraceMode;
    // the render size the job's settings carry
    session->jobPixels = int64_t(std::max(ViewWidth, 0)) * int64_t(std::max(ViewHeight, 0));
    session->timeouts = NetTimeouts();
    TMasterSession* s = session.get();
    std::vector<std::shared_ptr<TLTCPServer>> links;
    for (const std::string& line : NetHosts) {
        std::string host;
        uint16_t port = 0;
        if (ParseHostLine(line, NetPort.load(), host, port))
            links.push_back(std::make_shared<TLTCPServer>(*s, host, port));
    }
    {
        std::lock_guard lock(SessionLock);
        s->links = links;
        s->all = links;
        Master = std::move(session);
    }
    NetThreadCount = int32_t(links.size());
    s->loop.Start(
        [links] {
            for (auto& l : links)
                l->Connect();
        },
        [s] {
            // the loop ends with the network: its connections go with it
            s->stopping = true;
            std::vector<std::shared_ptr<TLTCPServer>> rest;
            {
                std::lock_guard lock(SessionLock);
                rest = s->links;
            }
            for (auto& l : rest)
                if (l->conn) l->conn->Close();
        });
    return true;
}

bool StartSlave()
{
    auto session = std::make_unique<TSlaveSession>();
    session->key = NetPasswordKey;
    session->timeouts = NetTimeouts();
    session->shareRoot = NetSharedFolder.empty() ? std::string() : CanonicalFolder(NetSharedFolder);
    if (session->shareRoot.empty()) Report("No shared folder: jobs will be refused");
    const std::string address = SlaveListenAddress();
    const uint16_t port = uint16_t(NetPort.load());
    TSlaveSession* s = session.get();
    s->slave = std::make_shared<TLTCPSlave>(*s);
    {
        std::lock_guard lock(SessionLock);
        Slave = std::move(session);
    }
    NetThreadCount = 1;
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
            CountDown(NetThreadCount);
        });
    const bool ok = result.get();
    if (!ok) {
        Report(*error);
        return false;
    }
    Report("Listening on " + address + ":" + std::to_string(s->listenPort.load()));
    std::error_code ec;
    if (s->key.empty() && !asio::ip::make_address(address, ec).is_loopback() && !ec)
        Report("Warning: no password is set, yet this slave listens on " + address +
               ": any machine that reaches it can send it jobs; set a password");
    return true;
}

} // namespace

bool StartNetwork()
{
    if (NetworkState.load() != nsNone) return true;
    NetThreadCount = 0;
    switch (NetworkMode.load()) {
    case nmMaster: {
        if (!PrepareSharedScene()) return false;
        NetworkState = nsMaster;
        GrassRegenerated = false;
        if (!StartMaster()) {
            NetworkState = nsNone;
            return false;
        }
        return true;
    }
    case nmSlave:
        NetworkState = nsSlave;
        if (!StartSlave()) {
            // a slave that cannot listen says so and serves nothing
            StopNetwork(true);
            return false;
        }
        return true;
    default:
        NetworkState = nsNone;
        return true;
    }
}

void StopNetwork(bool evenSlave)
{
    std::unique_ptr<TMasterSession> master;
    std::unique_ptr<TSlaveSession> slave;
    {
        std::lock_guard lock(SessionLock);
        master = std::move(Master);
        slave = std::move(Slave);
    }
    if (master) {
        TMasterSession* m = master.get();
        m->stopping = true;
        asio::post(m->loop.Io(), [m] {
            std::vector<std::shared_ptr<TLTCPServer>> links;
            {
                std::lock_guard lock(SessionLock);
                links = m->links;
            }
            for (auto& l : links)
                if (l->conn) l->conn->Close();
        });
        m->loop.Stop();
        m->loop.Join();
    }
    if (slave) {
        slave->slave->stop = true;
        TSlaveSession* s = slave.get();
        asio::post(s->loop.Io(), [s] { s->slave->Close(); });
        s->loop.Stop();
        s->loop.Join();
    }
    NetThreadCount = 0;
    if (evenSlave || NetworkState.load() != nsSlave) NetworkState = nsNone;
}

void RequestSlaveUpdates()
{
    std::lock_guard lock(SessionLock);
    NetPendingUpdates = 0;
    if (!Master) return;
    for (auto& link : Master->links) {
        // a slave that has its job can answer; the others would not
        if (!link->connected || !link->ready) continue;
        NetPendingUpdates.fetch_add(1);
        asio::post(Master->loop.Io(), [link] {
            if (link->conn && link->conn->Open() && link->ready) {
                ++link->pending;
                link->SendSession("RequestUpdate");
            } else {
                MainThread().Post([] { CountDown(NetPendingUpdates); });
            }
        });
    }
}

bool AddReportedSamples(std::string_view count)
{
    int64_t n = 0;
    auto r = std::from_chars(count.data(), count.data() + count.size(), n);
    if (r.ec != std::errc() || r.ptr != count.data() + count.size() || n < 0) return false;
    AddNetworkSamples(n);
    return true;
}

std::string SlaveListenAddress()
{
    if (!NetListenAddress.empty()) return NetListenAddress;
    // Without a password nobody is asked who they are: then only this
    // machine may connect.
    return NetPasswordKey.empty() ? "127.0.0.1" : "0.0.0.0";
}

int32_t SlaveListenPort()
{
    std::lock_guard lock(SessionLock);
    return Slave ? Slave->listenPort.load() : 0;
}

bool SlaveHasMaster()
{
    std::lock_guard lock(SessionLock);
    return Slave && Slave->hasMaster.load();
}

int32_t SlaveMastersServed()
{
    std::lock_guard lock(SessionLock);
    return Slave ? Slave->served->load() : 0;
}

std::vector<TSlaveLink> SlaveLinks()
{
    std::lock_guard lock(SessionLock);
    std::vector<TSlaveLink> out;
    if (!Master) return out;
    for (auto& l : Master->all) {
        TSlaveLink s;
        s.Host = l->host;
        s.Port = l->port;
        s.Connected = l->connected;
        s.Ready = l->ready;
        s.GivenUp = l->ended;
        s.Updates = l->updates;
        s.Passes = l->passes;
        s.LastEvent = l->lastEvent;
        s.Progress = ProofStageText(l->stage, l->host, !Master->key.empty());
        out.push_back(s);
    }
    return out;
}

namespace {
class TOnlineNetworkSteps : public INetworkSteps
{
  public:
    bool StartNetwork() override { return cx::StartNetwork(); }
    void RequestSlaveUpdates() override { cx::RequestSlaveUpdates(); }
    void LoadNetSettings(const std::string& fileName) override { LoadJobSettings(fileName); }
};
} // namespace

void InstallNetworkRendering()
{
    static TOnlineNetworkSteps steps;
    InstallNetworkSteps(&steps);
    // the job carries the whole model settings file
    JobSettingsWriter() = [](const std::string& background, const std::string& environment) {
        return JobSettingsLines(background, environment);
    };
    LoadNetworkSettings();
}

bool NetworkRenderAction()
{
    if (NetworkMode.load() != nmMaster || ModelFileName.empty() || !link::SceneHasTriangles()) return false;
    // the slaves go on with the job they have while it is still this one
    if (NetworkState.load() == nsMaster && NetThreadCount.load() > 0 && RestartPending.load() <= 0 &&
        SameTextAscii(fs::path(NetSharedModel).filename().string(),
                      fs::path(ModelFileName).filename().string()))
        return false;
    StopNetwork();
    NetworkPorts().PostTask({wkStartNetwork, wkRender});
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
