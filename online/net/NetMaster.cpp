#include "online/net/NetMaster.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>

#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/RenderData.h"
#include "control/RenderPass.h"
#include "online/net/JobFolder.h"
#include "online/net/NetProtocol.h"
#include "online/net/NetSettings.h"
#include "online/net/NetTransport.h"
#include "online/net/NetUpdate.h"
#include "render/RenderSession.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "text/AsciiText.h"

namespace cx {

namespace fs = std::filesystem;

using net::CanonicalFolder;
using net::CountDown;
using net::Report;

namespace {

// Samples the slaves reported or sent, counted up to the largest total the
// count holds: a peer's numbers never wrap it round to a negative one.
void AddNetworkSamples(int64_t n)
{
    constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
    int64_t cur = NetSettings.NetworkSamples.load();
    while (!NetSettings.NetworkSamples.compare_exchange_weak(cur, n > kMost - cur ? kMost : cur + n)) {
    }
}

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
    const uint64_t sessionNumber; // its number, which outlives it
    const std::string host;
    const uint16_t port;
    const std::string name;         // host and port, as messages name the slave
    std::atomic<bool> ended{false}; // given up: no attempt follows
    std::atomic<bool> connected{false};
    std::atomic<bool> ready{false}; // proven (or no password) and sent the job
    std::atomic<TProofStage> stage{TProofStage::None};
    std::atomic<int32_t> updates{0};
    std::atomic<int32_t> refused{0}; // updates refused
    std::atomic<int64_t> passes{0};
    // the passes of every update taken from this slave, merged or waiting
    // to be: what the next is checked against
    std::atomic<int64_t> acceptedPasses{0};
    std::string lastEvent; // under MasterLock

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
    TRefusalTeller refusals;                              // what this slave sent that was refused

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

// Each network a master starts, numbered: what runs after one ended finds
// it gone (and no later one in its place).
std::atomic<uint64_t> MasterSessions{0};

struct TMasterSession
{
    explicit TMasterSession(TDocument& d) : doc(d) {}
    const uint64_t number = ++MasterSessions;
    TDocument& doc; // the open model the job renders
    TNetLoop loop;
    std::string key;
    std::string shareRoot; // resolved
    std::string jobFolder; // resolved
    std::string jobPath;   // the model, relative to the shared folder
    std::vector<TJobFile> jobFiles;
    bool photonMode = false;
    int32_t jobWidth = 0, jobHeight = 0;
    int64_t jobPixels = 0; // the job's render size
    TNetTimeouts timeouts;
    std::atomic<bool> stopping{false};
    std::vector<std::shared_ptr<TLTCPServer>> links; // not given up, under MasterLock
    std::vector<std::shared_ptr<TLTCPServer>> all;   // every one, under MasterLock
};

// Guards the session and its link lists.
std::mutex MasterLock;
std::unique_ptr<TMasterSession> Master;

// A refusal of what `link` sent, found off the loop (the main thread's
// merge): counted with its others on the loop while its network runs, else
// told at once.
void TellRefusal(const std::shared_ptr<TLTCPServer>& link, const std::string& text)
{
    {
        std::lock_guard lock(MasterLock);
        if (Master && link->sessionNumber == Master->number) {
            asio::post(Master->loop.Io(), [link, text] { link->refusals.Tell(text); });
            return;
        }
    }
    Report(text);
}

// ---------------------------------------------------------------- master connection

TLTCPServer::TLTCPServer(TMasterSession& s, std::string h, uint16_t p)
    : session(s), sessionNumber(s.number), host(std::move(h)), port(p), name(HostAndPort(host, port)),
      resolver(s.loop.Io()), proofTimer(s.loop.Io()), retryTimer(s.loop.Io()), refusals(s.loop.Io())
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
                self->End("Cannot find " + self->name + ": " + ec.message(), TAfter::GiveUp);
                return;
            }
            ConnectAsOwnHost(self->conn, results, [self, current](const std::error_code& ec2) {
                if (!current()) return;
                if (ec2) {
                    // refused, unreachable or timed out: nothing to wait for
                    self->End("Cannot connect to " + self->name + ": " + ec2.message(), TAfter::GiveUp);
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
                                      ? "Connection to " + self->name + " lost: " + e.message()
                                      : self->name + " closed the connection",
                                  TAfter::TryAgain);
                    });
            });
        });
}

void TLTCPServer::ProofTimeOut()
{
    // say how far it came
    End(ProofStageText(stage, name, !session.key.empty()), TAfter::TryAgain);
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
            End(name + " sent a line that is not sealed with the session's key: something stands between "
                       "this master and the slave",
                TAfter::GiveUp);
            return;
        }
        OnSessionLine(*text);
        return;
    }
    std::string rest;
    if (IsCommand(line, "WrongPassword")) {
        End(name + " refused the password", TAfter::GiveUp);
    } else if (MatchCommand(line, "PswdReq:", rest)) {
        if (answered || ready || !IsChallenge(rest)) {
            refusals.Tell("Challenge from " + name +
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
            End(name + " did not prove the password", TAfter::GiveUp);
            return;
        }
        seal = TLineSeal(SessionKey(session.key, slaveChallenge, ownChallenge), TSealSide::Master);
        ownChallenge.clear();
        SendJob();
    } else if (IsCommand(line, "Busy")) {
        End(name + " serves another master", TAfter::TryAgain);
    } else if (IsCommand(line, "TooManyPeers")) {
        End(name + " had no place for this master among the peers proving the password", TAfter::TryAgain);
    } else if (ready) {
        // no password: nothing is sealed
        OnSessionLine(line);
    } else if (MatchCommand(line, "Update:", rest) || MatchCommand(line, "NewSamples:", rest)) {
        refusals.Tell("\"" + EscapedText(line) + "\" from " + name +
                      " refused: the slave has not proven the password");
    }
}

void TLTCPServer::OnSessionLine(const std::string& text)
{
    std::string rest;
    if (MatchCommand(text, "Update:", rest)) {
        OnUpdate(rest);
    } else if (MatchCommand(text, "JobRefused:", rest)) {
        // the slave will not render this job: nothing it sends would be of use
        End(name + " refused the job: " + EscapedText(rest), TAfter::GiveUp);
    } else if (MatchCommand(text, "NewSamples:", rest)) {
        if (!AddReportedSamples(rest))
            refusals.Tell("\"NewSamples:" + EscapedText(rest) + "\" from " + name +
                          " refused: no count of samples");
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
        std::lock_guard lock(MasterLock);
        lastEvent.clear();
    }
    const char* command = "Render:";
    switch (NetSettings.NetRenderKind.load()) {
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
    // the job's size and every file of it with its seal, then the command:
    // the slave takes no byte of the job folder that is not as sealed
    SendSession("JobSize:" + JobSizeText(session.jobWidth, session.jobHeight));
    for (const TJobFile& f : session.jobFiles)
        SendSession("JobFile:" + SealedFileText(f.Path, f.Seal));
    SendSession(command + session.jobPath);
}

void TLTCPServer::OnUpdate(const std::string& text)
{
    // Only a file inside the current job folder and named as a slave names
    // them, reached without following a link: a peer never makes the master
    // read or delete anything else. It is read only when this slave was
    // asked for an update, and taken only as the slave sealed it; either way
    // it is done with, so that updates nobody asked for fill no folder.
    std::string file;
    TFileSeal seal;
    if (!ParseSealedFile(text, file, seal)) {
        ++refused;
        refusals.Tell("Update from " + name + " refused: \"" + EscapedText(text) +
                      "\" names no file with its length and digest");
        return;
    }
    const auto resolved = UpdateFileInJob(session.shareRoot, session.jobFolder, file);
    if (!resolved) {
        ++refused;
        refusals.Tell("Update from " + name + " refused: \"" + EscapedText(file) +
                      "\" is no update file of the job");
        return;
    }
    if (pending <= 0) {
        if (const std::string why = RemoveSharedFile(*resolved); !why.empty())
            refusals.Tell("Update from " + name + " not removed: " + why);
        ++refused;
        refusals.Tell("Update from " + name + " refused: none was asked for");
        return;
    }
    --pending;
    std::shared_ptr<TRenderUpdate> update;
    std::string error;
    try {
        // of another size than the job: refused before it is read
        update = std::make_shared<TRenderUpdate>(
            ReadRenderUpdate(*resolved, seal, session.photonMode, session.jobPixels));
        error = MorePassesThanRendered(update->Passes);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty()) update.reset();
    // taken: the next update from this slave is checked against it too, also
    // while it waits for its merge
    if (update) acceptedPasses.fetch_add(update->Passes);
    // read or refused, it is done with
    if (const std::string why = RemoveSharedFile(*resolved); !why.empty())
        refusals.Tell("Update from " + name + " not removed: " + why);
    // asked for or not, a slave that keeps sending refused updates is told
    // once a second; the slave is told each, so that both sides say it
    if (!error.empty()) {
        ++refused;
        refusals.Tell("Update from " + name + " refused: " + error);
        SendSession("UpdateRefused:" + OneLineText(error));
    }
    auto self = shared_from_this();
    // the document outlives the session, which may stop before this runs
    TDocument& doc = session.doc;
    PostFor(doc, [self, update, &doc] {
        auto finish = [self, update, &doc] {
            if (update) {
                bool merged = false;
                std::string why;
                {
                    std::unique_lock lock(doc.Session().Film.RenderBufferLock);
                    merged = MergeRenderUpdate(doc, *update, &why);
                }
                if (merged) {
                    self->updates.fetch_add(1);
                    self->passes.fetch_add(update->Passes);
                    AddNetworkSamples(update->Passes);
                    MainForm().ShowRenderImage(false);
                } else {
                    // it holds none of its passes: they count for nothing
                    self->acceptedPasses.fetch_sub(update->Passes);
                    ++self->refused;
                    TellRefusal(self, "Update from " + self->name + " refused: " + why);
                }
            }
            CountDown(NetPendingUpdates);
            if (NetPendingUpdates.load() == 0 && MainState.AutoSaveEnabled &&
                MainState.AutoSaveCountdown.load() <= 0 && NetworkPorts().AutoSaveRenderData)
                NetworkPorts().AutoSaveRenderData(doc);
        };
        // added between two passes, so that every pixel has the same passes
        RunBetweenPasses(finish);
    });
}

std::string TLTCPServer::MorePassesThanRendered(int32_t claimed) const
{
    // The passes of every update taken from this slave since it was first
    // sent the job, merged or still waiting for its merge (updates answered
    // at once are all waiting): passes follow each other no faster than the 1 ms timer that
    // starts them, so ten times that is more than any slave renders, and
    // what claims more holds no samples of this job.
    constexpr int64_t kMostPassesPerSecond = 10000;
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - firstJobSent);
    const int64_t most = 1 + since.count() * kMostPassesPerSecond / 1000;
    if (claimed >= 0 && acceptedPasses.load() + claimed <= most) return {};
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
        session.stopping ? "This master closed its connection to " + name + " (its network stopped)" : cause;
    attemptOver = true;
    connected = false;
    ready = false;
    stage = TProofStage::None;
    resolver.cancel();
    proofTimer.cancel();
    {
        // closed once the link says why, so a peer that sees the end finds it
        std::lock_guard lock(MasterLock);
        lastEvent = why;
    }
    if (conn) conn->Close();
    // answers this slave owed will not come
    for (; pending > 0; --pending)
        MainThread().Post([] { CountDown(NetPendingUpdates); });
    refusals.Flush();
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
        std::lock_guard lock(MasterLock);
        auto& links = session.links;
        links.erase(std::remove(links.begin(), links.end(), shared_from_this()), links.end());
    }
    CountDown(NetSettings.NetThreadCount);
    // The master's own render goes on whatever its slaves do: a slave that
    // cannot be reached, refuses or goes away takes nothing of it.
}

} // namespace

// ---------------------------------------------------------------- start and stop

bool StartMaster(TDocument& doc, std::string* why)
{
    auto session = std::make_unique<TMasterSession>(doc);
    session->key = NetSettings.NetPasswordKey;
    // as written: the files a slave names are reached from the shared folder
    // without following a link below it
    session->shareRoot = fs::path(NetSettings.NetSharedFolder).lexically_normal().string();
    while (session->shareRoot.size() > 1 && session->shareRoot.back() == '/')
        session->shareRoot.pop_back();
    session->jobFolder = fs::path(NetSettings.NetSharedModel).lexically_normal().parent_path().string();
    session->jobPath = fs::path(NetSettings.NetSharedModel)
                           .lexically_normal()
                           .lexically_relative(session->shareRoot)
                           .generic_string();
    if (CanonicalFolder(NetSettings.NetSharedFolder).empty() || session->jobPath.empty() ||
        session->jobPath.rfind("..", 0) == 0 || CanonicalFolder(session->jobFolder).empty()) {
        const std::string text = "The job folder cannot be used: " + NetSettings.NetSharedModel;
        Report(text);
        if (why) *why = text;
        return false;
    }
    session->photonMode = doc.Settings.PhotonTraceMode;
    // the render size the job's settings carry, and its files
    session->jobWidth = std::max(NetSettings.NetJobWidth.load(), 0);
    session->jobHeight = std::max(NetSettings.NetJobHeight.load(), 0);
    session->jobPixels = int64_t(session->jobWidth) * int64_t(session->jobHeight);
    session->jobFiles = NetSettings.NetJobFiles;
    session->timeouts = NetTimeouts();
    TMasterSession* s = session.get();
    std::vector<std::shared_ptr<TLTCPServer>> links;
    for (const std::string& line : NetSettings.NetHosts) {
        std::string host;
        uint16_t port = 0;
        if (ParseHostLine(line, NetSettings.NetPort.load(), host, port))
            links.push_back(std::make_shared<TLTCPServer>(*s, host, port));
    }
    {
        std::lock_guard lock(MasterLock);
        s->links = links;
        s->all = links;
        Master = std::move(session);
    }
    NetSettings.NetThreadCount = int32_t(links.size());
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
                std::lock_guard lock(MasterLock);
                rest = s->links;
            }
            for (auto& l : rest)
                if (l->conn) l->conn->Close();
        });
    return true;
}

void StopMaster()
{
    std::unique_ptr<TMasterSession> master;
    {
        std::lock_guard lock(MasterLock);
        master = std::move(Master);
    }
    if (!master) return;
    TMasterSession* m = master.get();
    m->stopping = true;
    asio::post(m->loop.Io(), [m] {
        std::vector<std::shared_ptr<TLTCPServer>> links;
        {
            std::lock_guard lock(MasterLock);
            links = m->links;
        }
        for (auto& l : links)
            if (l->conn) l->conn->Close();
    });
    m->loop.Stop();
    m->loop.Join();
}

void RequestSlaveUpdates()
{
    std::lock_guard lock(MasterLock);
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
    // no setting: a peer's count
    auto r = std::from_chars(count.data(), count.data() + count.size(), n);
    if (r.ec != std::errc() || r.ptr != count.data() + count.size() || n < 0) return false;
    AddNetworkSamples(n);
    return true;
}

std::vector<TSlaveLink> SlaveLinks()
{
    std::lock_guard lock(MasterLock);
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
        s.Refused = l->refused;
        s.Passes = l->passes;
        s.LastEvent = l->lastEvent;
        s.Progress = ProofStageText(l->stage, l->name, !Master->key.empty());
        out.push_back(s);
    }
    return out;
}

} // namespace cx
