/*
 * Runs network rendering: a master machine hands one model job to slave machines and merges their
 * render results into its own buffer. Each master or slave session owns a TNetLoop on which the
 * TLTCPServer links (one per slave) or the TLTCPSlave listener do all socket work. Render-side
 * work is posted to the main thread and, where it touches the buffer, run between two passes;
 * replies then go back to the loop thread. SessionLock guards the Master and Slave sessions and
 * their link lists, since the main thread queries and stops them while the loop threads remove
 * ended links. StartNetwork creates a session, and StopNetwork takes it out under the lock and
 * joins its loop.
 */
#include "online/Network.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "app/EngineLink.h"
#include "app/Main.h"
#include "app/MainThread.h"
#include "app/ModelSettings.h"
#include "app/RenderPass.h"
#include "app/Worker.h"
#include "online/JobFolder.h"
#include "online/NetProtocol.h"
#include "online/NetTransport.h"
#include "online/NetUpdate.h"
#include "render/Pause.h"
#include "render/Renderer.h"
#include "scene/AsciiText.h"
#include "scene/Global.h"
#include "scene/KeyValue.h"
#include "scene/Ports.h"
#include "scene/ProcessState.h"
#include "scene/Registry.h"
#include "scene/SafePath.h"
#include "scene/ThreadContext.h"

namespace cx {

namespace fs = std::filesystem;

// Connection settings: LoadNetworkSettings fills them from the registry and SaveNetworkSettings
// writes both the registry and these copies.
std::atomic<int32_t> NetworkMode{nmNone};
std::atomic<int32_t> NetPort{DefaultNetPort};
std::string NetPasswordKey;
std::string NetSharedFolder;
std::vector<std::string> NetHosts;
std::string NetListenAddress;

// Per-job state: the command kind sent to slaves, the live link count, the shared model and the
// samples reported back.
std::atomic<int32_t> NetRenderKind{nkRender};
std::atomic<int32_t> NetThreadCount{0};
std::string NetSharedModel;
std::atomic<int64_t> NetworkSamples{0};

// ---------------------------------------------------------------- settings

std::vector<std::string> SplitHostLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    // The test is `<=` rather than `<` so a last line with no line break is still taken; an empty
    // text gives one empty line, which is dropped.
    while (pos <= text.size()) {
        // CR and LF each end a line, so "a\r\nb" gives "a", an empty line that is dropped, and
        // "b".
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line(TrimControls(std::string_view(text).substr(pos, end - pos)));
        if (!line.empty())
            lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

// Only a line whose first character is 'x' names a host. The rest is trimmed with TrimControls,
// then read as "[address]:port", "host:port" or a bare host that takes defaultPort. Anything
// malformed returns false with host and port untouched.
bool ParseHostLine(const std::string& line, int32_t defaultPort, std::string& host, uint16_t& port)
{
    if (line.empty() || line[0] != 'x')
        return false;
    std::string rest(TrimControls(std::string_view(line).substr(1)));
    int32_t p = defaultPort;
    // Accepts only a decimal that ParseDecimalInt reads, within 1..65535; port 0 is refused.
    auto takePort = [&](std::string_view digits) {
        int32_t v = 0;
        if (!ParseDecimalInt(digits, v) || v < 1 || v > 65535)
            return false;
        p = v;
        return true;
    };
    // Brackets keep an IPv6 address apart from its port, so "[::1]:9" gives host "::1" and port 9;
    // a bracket with no closing bracket, or anything other than ":port" after it, fails.
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos)
            return false;
        std::string_view after = std::string_view(rest).substr(close + 1);
        if (!after.empty() && (after.front() != ':' || !takePort(after.substr(1))))
            return false;
        rest = rest.substr(1, close - 1);
    } else if (rest.find(':') != std::string::npos && rest.find(':') == rest.rfind(':')) {
        const size_t colon = rest.find(':');
        if (!takePort(std::string_view(rest).substr(colon + 1)))
            return false;
        rest.resize(colon);
    }
    // The port is checked again because defaultPort may be out of range; an empty host fails too.
    if (rest.empty() || p < 1 || p > 65535)
        return false;
    host = rest;
    port = uint16_t(p);
    return true;
}

void LoadNetworkSettings()
{
    NetworkMode = RegReadInteger("Network\\Mode", nmNone);
    int32_t port = RegReadInteger("Network\\Port", DefaultNetPort);
    // A stored port outside 0..65535 falls back to DefaultNetPort.
    NetPort = port >= 0 && port <= 65535 ? port : DefaultNetPort;
    // The key is stored as hex; text that FromHex cannot read leaves no key.
    auto key = FromHex(RegReadString("Network\\PasswordKey", ""));
    NetPasswordKey = key ? *key : std::string();
    NetSharedFolder = RegReadString("Network\\SharedFolder", "");
    // A trailing '/' is added so the folder can be joined with a name directly.
    if (!NetSharedFolder.empty() && NetSharedFolder.back() != '/')
        NetSharedFolder += '/';
    NetHosts = SplitHostLines(RegReadString("Network\\Hosts", ""));
}

// password null keeps the current key and leaves the stored key unwritten. An empty password
// clears the key, and any other password stores the key DerivePasswordKey makes from it. The batch
// is committed before the globals change, and the hosts are trimmed and joined the way
// LoadNetworkSettings splits them.
void SaveNetworkSettings(int32_t mode, int32_t port, const std::string* password, const std::string& sharedFolder,
                         const std::vector<std::string>& hosts)
{
    std::string hostText;
    for (const std::string& h : hosts) {
        std::string line(TrimControls(h));
        if (line.empty())
            continue;
        if (!hostText.empty())
            hostText += "\n";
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
    if (!NetSharedFolder.empty() && NetSharedFolder.back() != '/')
        NetSharedFolder += '/';
    NetHosts = SplitHostLines(hostText);
}

// ---------------------------------------------------------------- ports

TNetworkPorts::TNetworkPorts()
    : PostTask([](const std::vector<TWorker>& codes) { ::cx::PostTask(codes); }),
      SerializeRenderBuffer([](const std::string& fileName) { return SaveSlaveUpdate(fileName); }),
      AutoSaveRenderData([] { ::cx::AutoSaveRenderData(); })
{
}

// Created on first use; ResetNetworkState assigns a fresh default set of hooks.
TNetworkPorts& NetworkPorts()
{
    static TNetworkPorts ports;
    return ports;
}

namespace {

void Report(const std::string& text)
{
    // The Report hook may be empty: then the text goes nowhere.
    if (auto& report = NetworkPorts().Report)
        report(text);
}

// One step down, never below 0 (answers of an earlier round may still come).
void CountDown(std::atomic<int32_t>& v)
{
    // A failed compare_exchange_weak reloads cur, so the loop retries with the current value and
    // stops at 0 without going negative.
    int32_t cur = v.load();
    while (cur > 0 && !v.compare_exchange_weak(cur, cur - 1)) {
    }
}

// The program's own render stops (the master lost its last slave, the
// slave its master): a running task is stopped, running passes are
// abandoned. Nothing is set when nothing runs, so no later task is
// refused by a stale stop. Main thread.
void StopCurrentWork()
{
    // A running task is stopped through the task's own flags.
    if (CurrentTask.load() != wkNone) {
        StopRequested = true;
        AbortRequested = true;
        return;
    }
    // Without a task, passes may still run on draw threads or through the idle timer; when neither
    // is active, no flag is set.
    if (DrawThreadsRunning.load() > 0 || MainWindow().IdleTimerEnabled()) {
        ContinueRendering = false;
        StopRequested = true;
        AbortRequested = true;
    }
}

// Ends the passes of an earlier render before a new job changes what they
// read; waits for the draw threads. Main thread.
void EndRunningPasses()
{
    // The idle timer is turned off first so no new pass starts while waiting.
    ContinueRendering = false;
    MainWindow().SetIdleTimerEnabled(false);
    if (DrawThreadsRunning.load(std::memory_order_acquire) == 0)
        return;
    AbortRequested = true;
    // Window messages are processed while waiting, and the wait ends early if the main thread is
    // shutting down.
    while (DrawThreadsRunning.load(std::memory_order_acquire) != 0 && !MainThread().ShuttingDown())
        MainWindow().ProcessMessages();
}

// Called from the loop thread: the titles are copied into a task that the main thread runs.
void SetTitles(const std::string& appTitle, const std::string& caption)
{
    MainThread().Post([appTitle, caption] { MainForm().SetTitles(appTitle, caption); });
}

bool IsUpdateFileName(const std::string& name)
{
    // "$" + six letters or digits + ".tmp", as the slave makes them
    if (name.size() != 11 || name[0] != '$' || name.compare(7, 4, ".tmp") != 0)
        return false;
    // Only ASCII letters and digits count, so "$a1B2c3.tmp" passes; the mkstemps template used by
    // OnRequestUpdate yields names of this shape.
    for (size_t i = 1; i < 7; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

bool IsModelFile(const std::string& path)
{
    return HasExtension(path, ".cmz") || HasExtension(path, ".obj");
}

// Symbolic links and relative parts are resolved, so the folders compared in OnUpdate are both
// canonical; a missing path or one that is not a directory gives an empty string, which the
// session starts treat as unusable.
std::string CanonicalFolder(const std::string& folder)
{
    std::error_code ec;
    fs::path p = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(p, ec))
        return {};
    return p.string();
}

// ---------------------------------------------------------------- master

struct TMasterSession;

// The master's connection to one slave.
class TLTCPServer : public std::enable_shared_from_this<TLTCPServer> {
public:
    TLTCPServer(TMasterSession& session, std::string host, uint16_t port);
    void Connect();

    TMasterSession& session;
    const std::string host;
    const uint16_t port;
    // Set once by End; every callback checks it and does nothing further after it is set.
    std::atomic<bool> ended{false};
    std::atomic<bool> connected{false};
    // The slave said Ready and the job command has been sent; only such links are asked for
    // updates.
    std::atomic<bool> ready{false};
    // Updates merged and their passes, read by SlaveLinks.
    std::atomic<int32_t> updates{0};
    std::atomic<int64_t> passes{0};
    std::string lastEvent;  // under SessionLock

    // loop thread only
    asio::ip::tcp::resolver resolver;
    // Created by Connect and used only on the loop thread.
    std::shared_ptr<TLineConnection> conn;
    int32_t pending = 0;  // update requests sent and not answered

private:
    void OnLine(const std::string& line);
    void OnUpdate(const std::string& file);
    void End(const std::string& why);
};

// The links refer to this session by reference; StopNetwork joins its loop before the session is
// destroyed.
struct TMasterSession {
    TNetLoop loop;
    std::string key;
    std::string shareRoot;  // resolved
    std::string jobFolder;  // resolved
    std::string jobPath;    // the model, relative to the shared folder
    bool photonMode = false;
    // Set by StopNetwork so the end of the last link does not also stop the program's own render.
    std::atomic<bool> stopping{false};
    // End removes a link from links; all keeps every link so SlaveLinks can still show its last
    // event.
    std::vector<std::shared_ptr<TLTCPServer>> links;  // live ones, under SessionLock
    std::vector<std::shared_ptr<TLTCPServer>> all;    // every one, under SessionLock
};

// ---------------------------------------------------------------- slave

struct TSlaveSession;

// The slave's listener and its one master.
class TLTCPSlave : public std::enable_shared_from_this<TLTCPSlave> {
public:
    explicit TLTCPSlave(TSlaveSession& session);
    bool Listen(const std::string& address, uint16_t port, std::string& error);
    void Close();

    TSlaveSession& session;
    std::string challenge;
    std::shared_ptr<TLineConnection> peer;
    bool authenticated = false;
    asio::ip::tcp::acceptor acceptor;
    std::atomic<bool> stop{false};
    std::atomic<bool> restart{false};  // kept for the loop's shape: nothing sets it
    int32_t failures = 0;              // wrong answers in a row
    // Delays the WrongPassword reply after a wrong answer.
    asio::steady_timer penalty;

private:
    void Accept();
    void OnAccepted(asio::ip::tcp::socket socket);
    void OnLine(const std::shared_ptr<TLineConnection>& from, const std::string& line);
    void OnJob(int32_t kind, const std::string& path);
    void OnRequestUpdate(const std::shared_ptr<TLineConnection>& from);
    void OnPeerEnd(const std::shared_ptr<TLineConnection>& from, const std::error_code& error);
};

struct TSlaveSession {
    TNetLoop loop;
    std::string key;
    std::string shareRoot;  // resolved; empty: no job is taken
    // 0 while not listening; otherwise the port the acceptor actually bound.
    std::atomic<int32_t> listenPort{0};
    std::atomic<bool> hasMaster{false};
    // Masters that received Ready, with or without a password.
    std::atomic<int32_t> served{0};
    std::shared_ptr<TLTCPSlave> slave;
};

// Guards the sessions and their link lists.
std::mutex SessionLock;
// Filled by StartMaster or StartSlave and moved out by StopNetwork, always under SessionLock.
std::unique_ptr<TMasterSession> Master;
std::unique_ptr<TSlaveSession> Slave;

// ---------------------------------------------------------------- master connection

TLTCPServer::TLTCPServer(TMasterSession& s, std::string h, uint16_t p)
    : session(s), host(std::move(h)), port(p), resolver(s.loop.Io())
{
}

// Resolves the host, connects, then starts reading lines; self is captured at each step so the
// link stays alive through the asynchronous calls. Any error along the way ends the link with a
// message naming the host.
void TLTCPServer::Connect()
{
    auto self = shared_from_this();
    conn = std::make_shared<TLineConnection>(asio::ip::tcp::socket(session.loop.Io()));
    resolver.async_resolve(host, std::to_string(port), [self](const std::error_code& ec, auto results) {
        if (self->ended)
            return;
        if (ec) {
            self->End("Cannot find " + self->host + ": " + ec.message());
            return;
        }
        asio::async_connect(self->conn->Socket(), results, [self](const std::error_code& ec2, const auto&) {
            if (self->ended)
                return;
            if (ec2) {
                self->End("Cannot connect to " + self->host + ":" + std::to_string(self->port) + ": " + ec2.message());
                return;
            }
            self->connected = true;
            self->conn->Start([self](const std::string& line) { self->OnLine(line); },
                              [self](const std::error_code& e) {
                                  // An empty error code means the slave closed the connection in
                                  // an orderly way.
                                  self->End(e ? "Connection to " + self->host + " lost: " + e.message()
                                              : "Disconnected from " + self->host);
                              });
        });
    });
}

void TLTCPServer::OnLine(const std::string& line)
{
    std::string rest;
    // The reason is stored before closing; End stores its own reason only while lastEvent is
    // empty, so this message is kept.
    if (IsCommand(line, "WrongPassword")) {
        {
            std::lock_guard lock(SessionLock);
            lastEvent = host + " refused the password";
        }
        conn->Close();
    } else if (MatchCommand(line, "PswdReq:", rest)) {
        // The answer to a challenge is the challenge encrypted with the session key; the slave
        // computes the same value and compares the two.
        conn->Send("Pswd:" + EncryptPassword(session.key, rest));
    } else if (IsCommand(line, "Ready")) {
        // Ready means the slave is authenticated, so the job goes out; for example, NetRenderKind
        // nkResume sends "ResumeRender:" followed by the job path relative to the shared folder.
        ready = true;
        const char* command = "Render:";
        switch (NetRenderKind.load()) {
        case nkResume: command = "ResumeRender:"; break;
        case nkRestart: command = "RestartRender:"; break;
        case nkRestartRegenGrass: command = "RestartRenderRegenGrass:"; break;
        default: break;
        }
        conn->Send(command + session.jobPath);
    } else if (MatchCommand(line, "Update:", rest)) {
        OnUpdate(rest);
    } else if (MatchCommand(line, "NewSamples:", rest)) {
        int64_t n = 0;
        auto r = std::from_chars(rest.data(), rest.data() + rest.size(), n);
        // Only a whole non-negative decimal counts; "12x" or "-3" is ignored.
        if (r.ec == std::errc() && r.ptr == rest.data() + rest.size() && n >= 0)
            NetworkSamples.fetch_add(n);
    } else if (IsCommand(line, "Busy")) {
        std::lock_guard lock(SessionLock);
        lastEvent = host + " serves another master";
    }
}

void TLTCPServer::OnUpdate(const std::string& file)
{
    // Only the file of an update this slave was asked for, inside the
    // current job folder and named as a slave names them: a peer never makes
    // the master read or delete anything else.
    if (pending <= 0) {
        // An update nobody asked for is refused without touching the named file.
        Report("Update from " + host + " refused: none was asked for");
        return;
    }
    const auto resolved = ResolveInside(session.shareRoot, file);
    // The file must resolve inside the shared root and sit directly in the job folder, not in a
    // subfolder. It must also carry a slave-made name and be a regular file.
    if (!resolved || fs::path(*resolved).parent_path().string() != session.jobFolder ||
        !IsUpdateFileName(fs::path(*resolved).filename().string()) || !fs::is_regular_file(*resolved)) {
        Report("Update from " + host + " refused: \"" + file + "\" is no update file of the job");
        return;
    }
    // Only a valid name uses up a request; a refused one leaves the request open until the link
    // ends.
    --pending;
    std::shared_ptr<TRenderUpdate> update;
    std::string error;
    try {
        update = std::make_shared<TRenderUpdate>(ReadRenderUpdate(*resolved, session.photonMode));
    } catch (const std::exception& e) {
        error = e.what();
    }
    std::error_code ignored;
    // The file is removed whether or not it could be read.
    fs::remove(*resolved, ignored);
    if (!error.empty())
        Report("Update from " + host + " refused: " + error);
    auto self = shared_from_this();
    // A failed read still reaches the main thread with no update, so the pending count still goes
    // down.
    MainThread().Post([self, update] {
        auto finish = [self, update] {
            if (update) {
                bool merged = false;
                {
                    // The merge holds RenderBufferLock exclusively while it changes the render
                    // buffer.
                    std::unique_lock lock(RenderBufferLock);
                    merged = MergeRenderUpdate(*update);
                }
                if (merged) {
                    self->updates.fetch_add(1);
                    self->passes.fetch_add(update->Passes);
                    NetworkSamples.fetch_add(update->Passes);
                    MainForm().ShowRenderImage(false);
                } else {
                    Report("Update from " + self->host + " refused: its render size differs");
                }
            }
            // Each answer counts down once, merged or not; auto-save runs when the last answer is
            // in and the auto-save countdown has run out.
            CountDown(NetPendingUpdates);
            if (NetPendingUpdates.load() == 0 && AutoSaveEnabled && AutoSaveCountdown.load() <= 0 &&
                NetworkPorts().AutoSaveRenderData)
                NetworkPorts().AutoSaveRenderData();
        };
        // added between two passes, so that every pixel has the same passes
        RunBetweenPasses(finish);
    });
}

void TLTCPServer::End(const std::string& why)
{
    // exchange makes End run once even when a resolve error and a connection end both report.
    if (ended.exchange(true))
        return;
    connected = false;
    ready = false;
    resolver.cancel();
    if (conn)
        conn->Close();
    bool last = false;
    {
        std::lock_guard lock(SessionLock);
        if (lastEvent.empty())
            lastEvent = why;
        auto& links = session.links;
        links.erase(std::remove(links.begin(), links.end(), shared_from_this()), links.end());
        last = links.empty();
    }
    // NetThreadCount counts live links, so each link that ends takes one off.
    CountDown(NetThreadCount);
    // answers this slave owed will not come
    for (; pending > 0; --pending)
        MainThread().Post([] { CountDown(NetPendingUpdates); });
    Report(why);
    // Losing the last slave stops the local render too, unless StopNetwork is ending the session
    // anyway.
    if (last && !session.stopping.load())
        MainThread().Post([] { StopCurrentWork(); });
}

// ---------------------------------------------------------------- slave connection

TLTCPSlave::TLTCPSlave(TSlaveSession& s) : session(s), acceptor(s.loop.Io()), penalty(s.loop.Io()) {}

bool TLTCPSlave::Listen(const std::string& address, uint16_t port, std::string& error)
{
    std::error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (ec) {
        error = "\"" + address + "\" is no address to listen on";
        return false;
    }
    const asio::ip::tcp::endpoint ep(ip, port);
    // Each step runs only when the one before it succeeded; the first error is the one reported.
    acceptor.open(ep.protocol(), ec);
    if (!ec)
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(ep, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "Unable to listen on " + address + ":" + std::to_string(port) + ": " + ec.message();
        return false;
    }
    // The port is read back from the socket, so a requested port of 0 reports the one the system
    // chose.
    session.listenPort = acceptor.local_endpoint(ec).port();
    Accept();
    return true;
}

// Closing the acceptor makes its pending accept complete with an error, which ends the Accept
// chain.
void TLTCPSlave::Close()
{
    std::error_code ignored;
    acceptor.close(ignored);
    penalty.cancel();
    if (peer)
        peer->Close();
    peer.reset();
}

void TLTCPSlave::Accept()
{
    auto self = shared_from_this();
    // The next accept is armed only after handling one, and the chain ends on an error or once
    // stop is set.
    acceptor.async_accept([self](const std::error_code& ec, asio::ip::tcp::socket socket) {
        if (ec || self->stop)
            return;
        self->OnAccepted(std::move(socket));
        self->Accept();
    });
}

void TLTCPSlave::OnAccepted(asio::ip::tcp::socket socket)
{
    auto conn = std::make_shared<TLineConnection>(std::move(socket));
    // While the current master's connection is open, a new caller gets Busy and is closed; a
    // closed peer is replaced.
    if (peer && peer->Open()) {
        // one master at a time
        conn->SendAndClose("Busy");
        return;
    }
    peer = conn;
    authenticated = false;
    challenge.clear();
    session.hasMaster = true;
    auto self = shared_from_this();
    // The callbacks hold the connection only weakly, so it does not keep itself alive; a callback
    // for a connection already gone does nothing.
    std::weak_ptr<TLineConnection> weak = conn;
    conn->Start(
        [self, weak](const std::string& line) {
            if (auto c = weak.lock())
                self->OnLine(c, line);
        },
        [self, weak](const std::error_code& e) {
            if (auto c = weak.lock())
                self->OnPeerEnd(c, e);
        });
    // With a key, the master must first answer a challenge; without one, Ready goes out at once.
    if (!session.key.empty()) {
        SetTitles("Connected", "Connected to " + conn->PeerAddress());
        challenge = MakeChallenge();
        conn->Send("PswdReq:" + challenge);
    } else {
        session.served.fetch_add(1);
        conn->Send("Ready");
    }
}

void TLTCPSlave::OnPeerEnd(const std::shared_ptr<TLineConnection>& from, const std::error_code& error)
{
    // Only the current master's end counts; a replaced or refused connection is ignored.
    if (from != peer)
        return;
    peer.reset();
    authenticated = false;
    challenge.clear();
    penalty.cancel();
    session.hasMaster = false;
    // The titles change only on an orderly end; the local render is stopped in every case.
    if (!error || error == asio::error::eof)
        SetTitles("Disconnected", "Disconnected");
    MainThread().Post([] { StopCurrentWork(); });
}

void TLTCPSlave::OnLine(const std::shared_ptr<TLineConnection>& from, const std::string& line)
{
    if (from != peer)
        return;
    // Until a password is answered, every job and update command is dropped without a reply.
    const bool locked = !authenticated && !session.key.empty();
    std::string rest;
    if (MatchCommand(line, "RestartRenderRegenGrass:", rest)) {
        if (!locked)
            OnJob(nkRestartRegenGrass, rest);
    } else if (MatchCommand(line, "RestartRender:", rest)) {
        if (!locked)
            OnJob(nkRestart, rest);
    } else if (MatchCommand(line, "ResumeRender:", rest)) {
        if (!locked)
            OnJob(nkResume, rest);
    } else if (MatchCommand(line, "Render:", rest)) {
        if (!locked)
            OnJob(nkRender, rest);
    } else if (IsCommand(line, "RequestUpdate")) {
        if (!locked)
            OnRequestUpdate(from);
    } else if (MatchCommand(line, "Pswd:", rest)) {
        // A Pswd with no challenge outstanding, or after authentication, is ignored.
        if (!locked || challenge.empty())
            return;  // nothing asked: nothing to answer
        const std::string expected = EncryptPassword(session.key, challenge);
        challenge.clear();  // one answer per challenge
        if (SameResponse(rest, expected)) {
            authenticated = true;
            failures = 0;
            session.served.fetch_add(1);
            from->Send("Ready");
            return;
        }
        // Wrong: the answer comes late, later with every failure in a row,
        // and the connection ends, so guessing is slow.
        ++failures;
        // The delay doubles with each wrong answer in a row: 250 ms, 500 ms, 1000 ms and so on.
        // From the eighth it is 250 << 7 = 32000, capped to 30000 ms. failures is reset only by a
        // right answer.
        const int shift = std::min(failures - 1, 7);
        const auto delay = std::chrono::milliseconds(std::min(250 << shift, 30000));
        Report("Wrong password from " + from->PeerAddress());
        auto self = shared_from_this();
        penalty.expires_after(delay);
        penalty.async_wait([self, from](const std::error_code& ec) {
            if (!ec)
                from->SendAndClose("WrongPassword");
        });
    }
}

// The path is checked on the loop thread; the job itself is started on the main thread.
void TLTCPSlave::OnJob(int32_t kind, const std::string& path)
{
    // Only a model inside this slave's own shared folder.
    std::optional<std::string> model;
    // With no shared folder, model stays empty and every job is refused.
    if (!session.shareRoot.empty())
        model = ResolveInside(session.shareRoot, path);
    if (!model || !fs::is_regular_file(*model) || !IsModelFile(*model)) {
        Report("Job refused: \"" + path + "\" is no model in the shared folder");
        return;
    }
    MainThread().Post([kind, p = *model] {
        // a task already runs: the command is ignored
        if (CurrentTask.load() != wkNone)
            return;
        EndRunningPasses();
        // samples of their own: a slave started in the same millisecond as
        // the master must not trace the master's paths
        CreateThreadContextsSeeded(MaxThreads, uint32_t(SystemRandom64()));
        StopRequested = false;
        AbortRequested = false;
        // Whether the model is already loaded decides how much of it is rebuilt.
        const bool sameModel = SameTextAscii(p, LoadedModelPath);
        auto& post = NetworkPorts().PostTask;
        // For the same model, Resume keeps the buffer and only renders. Restart reloads the job
        // settings and rebuilds the scene, and the grass variant also rebuilds the grass and the
        // tree. A different model, or an unknown kind, falls through to a full load.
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
        default: break;
        }
        // A full load always starts from an empty buffer, even for Resume.
        KeepRenderBuffer = false;
        LoadedModelPath = p;
        post({wkLoadNetObj, wkBuildKDTree, wkSetupScene, wkRender});
    });
}

void TLTCPSlave::OnRequestUpdate(const std::shared_ptr<TLineConnection>& from)
{
    auto self = shared_from_this();
    std::weak_ptr<TLineConnection> weak = from;
    const std::string shareRoot = session.shareRoot;
    asio::io_context* io = &session.loop.Io();
    // The request passes from the loop thread to the main thread, then between passes, then back
    // to the loop thread to send the answer.
    MainThread().Post([self, weak, shareRoot, io] {
        // taken between two passes, so that the update's pass count holds
        // for every pixel
        RunBetweenPasses([self, weak, shareRoot, io] {
            // busy with a task, or nothing rendered since the last update
            if (CurrentTask.load() != wkNone || PassCount.load() == 0 || !NetworkPorts().SerializeRenderBuffer)
                return;
            const fs::path folder = fs::path(LoadedModelPath).parent_path();
            std::string name = (folder / "$XXXXXX.tmp").string();
            // The six X's are replaced while ".tmp" (the last 4 characters) is kept, giving a name
            // that the master's IsUpdateFileName accepts.
            const int fd = ::mkstemps(name.data(), 4);
            if (fd < 0)
                return;
            ::close(fd);
            if (!NetworkPorts().SerializeRenderBuffer(name)) {
                ::unlink(name.c_str());
                return;
            }
            std::error_code ec;
            // The path is sent relative to the shared root in '/' form; if that cannot be
            // computed, the full name is sent instead.
            const std::string relative = fs::relative(name, shareRoot, ec).generic_string();
            asio::post(*io, [self, weak, line = "Update:" + (ec ? name : relative)] {
                // If the master changed meanwhile, the answer is dropped rather than sent to the
                // new one.
                if (auto c = weak.lock(); c && c == self->peer)
                    c->Send(line);
            });
        });
    });
}

}  // namespace

// ---------------------------------------------------------------- start and stop

namespace {

// The shared root, the model's folder and the model's path relative to the root must all resolve,
// or no slave is contacted.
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
    TMasterSession* s = session.get();
    std::vector<std::shared_ptr<TLTCPServer>> links;
    for (const std::string& line : NetHosts) {
        std::string host;
        uint16_t port = 0;
        // Host lines that ParseHostLine rejects are skipped without a report.
        if (ParseHostLine(line, NetPort.load(), host, port))
            links.push_back(std::make_shared<TLTCPServer>(*s, host, port));
    }
    {
        // The links are published under the lock before the loop starts, so End and the queries
        // find them.
        std::lock_guard lock(SessionLock);
        s->links = links;
        s->all = links;
        Master = std::move(session);
    }
    // One count per link; End takes each one off as its link ends.
    NetThreadCount = int32_t(links.size());
    s->loop.Start(
        [links] {
            for (auto& l : links)
                l->Connect();
        },
        [s] {
            // the loop ends with the network: its connections go with it
            std::vector<std::shared_ptr<TLTCPServer>> rest;
            {
                std::lock_guard lock(SessionLock);
                rest = s->links;
            }
            for (auto& l : rest)
                if (l->conn)
                    l->conn->Close();
        });
    return true;
}

bool StartSlave()
{
    auto session = std::make_unique<TSlaveSession>();
    session->key = NetPasswordKey;
    // A slave without a shared folder still listens but refuses every job.
    session->shareRoot = NetSharedFolder.empty() ? std::string() : CanonicalFolder(NetSharedFolder);
    if (session->shareRoot.empty())
        Report("No shared folder: jobs will be refused");
    const std::string address = SlaveListenAddress();
    const uint16_t port = uint16_t(NetPort.load());
    TSlaveSession* s = session.get();
    s->slave = std::make_shared<TLTCPSlave>(*s);
    {
        std::lock_guard lock(SessionLock);
        Slave = std::move(session);
    }
    // One count for the listening loop; the loop's end function takes it off.
    NetThreadCount = 1;
    std::shared_ptr<std::string> error = std::make_shared<std::string>();
    // started is captured by reference; result.get() below blocks until the start function has set
    // it.
    std::promise<bool> started;
    std::future<bool> result = started.get_future();
    s->loop.Start(
        [s, address, port, &started, error] {
            const bool ok = s->slave->Listen(address, port, *error);
            // A failed listen stops the loop at once, and StartSlave reports the error.
            if (!ok)
                s->loop.Stop();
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
    return true;
}

}  // namespace

bool StartNetwork()
{
    // A network already running is left as it is and counts as started.
    if (NetworkState.load() != nsNone)
        return true;
    NetThreadCount = 0;
    switch (NetworkMode.load()) {
    case nmMaster: {
        if (!PrepareSharedScene())
            return false;
        // The state is set before StartMaster and reset if it fails.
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
    default: NetworkState = nsNone; return true;
    }
}

void StopNetwork(bool evenSlave)
{
    // The sessions are taken out under the lock, so queries see none from here on. The loops are
    // joined outside the lock because End takes SessionLock on the loop thread.
    std::unique_ptr<TMasterSession> master;
    std::unique_ptr<TSlaveSession> slave;
    {
        std::lock_guard lock(SessionLock);
        master = std::move(Master);
        slave = std::move(Slave);
    }
    if (master) {
        // Set before the links close, so their End calls do not post StopCurrentWork.
        master->stopping = true;
        TMasterSession* m = master.get();
        asio::post(m->loop.Io(), [m] {
            std::vector<std::shared_ptr<TLTCPServer>> links;
            {
                std::lock_guard lock(SessionLock);
                links = m->links;
            }
            for (auto& l : links)
                if (l->conn)
                    l->conn->Close();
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
    // With evenSlave false, a slave state stays nsSlave after its loop stops.
    if (evenSlave || NetworkState.load() != nsSlave)
        NetworkState = nsNone;
}

void RequestSlaveUpdates()
{
    std::lock_guard lock(SessionLock);
    // The count starts over: it is one per ready link, and each answer or lost link takes one off.
    NetPendingUpdates = 0;
    if (!Master)
        return;
    for (auto& link : Master->links) {
        // a slave that has its job can answer; the others would not
        if (!link->connected || !link->ready)
            continue;
        NetPendingUpdates.fetch_add(1);
        asio::post(Master->loop.Io(), [link] {
            // pending is changed only on the loop thread, which also runs End; a link gone in the
            // meantime is counted down at once.
            if (link->conn && link->conn->Open() && !link->ended) {
                ++link->pending;
                link->conn->Send("RequestUpdate");
            } else {
                MainThread().Post([] { CountDown(NetPendingUpdates); });
            }
        });
    }
}

std::string SlaveListenAddress()
{
    // An address set explicitly is always used.
    if (!NetListenAddress.empty())
        return NetListenAddress;
    // Without a password nobody is asked who they are: then only this
    // machine may connect.
    return NetPasswordKey.empty() ? "127.0.0.1" : "0.0.0.0";
}

int32_t SlaveListenPort()
{
    // Under the lock, because StopNetwork can move the session out at any time.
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
    return Slave ? Slave->served.load() : 0;
}

std::vector<TSlaveLink> SlaveLinks()
{
    std::lock_guard lock(SessionLock);
    std::vector<TSlaveLink> out;
    if (!Master)
        return out;
    // Reads from all, so ended links are listed with their last event.
    for (auto& l : Master->all) {
        TSlaveLink s;
        s.Host = l->host;
        s.Port = l->port;
        s.Connected = l->connected;
        s.Ready = l->ready;
        s.Updates = l->updates;
        s.Passes = l->passes;
        s.LastEvent = l->lastEvent;
        out.push_back(s);
    }
    return out;
}

namespace {
class TOnlineNetworkSteps : public INetworkSteps {
public:
    bool StartNetwork() override { return cx::StartNetwork(); }
    void RequestSlaveUpdates() override { cx::RequestSlaveUpdates(); }
    void LoadNetSettings(const std::string& fileName) override { LoadJobSettings(fileName); }
};
}  // namespace

void InstallNetworkRendering()
{
    static TOnlineNetworkSteps steps;
    // The steps object is static, so the pointer handed over stays valid.
    InstallNetworkSteps(&steps);
    // the job carries the whole model settings file
    JobSettingsWriter() = [](const std::string& background, const std::string& environment) {
        return JobSettingsLines(background, environment);
    };
    LoadNetworkSettings();
}

bool NetworkRenderAction()
{
    // false means no network render is started and the caller does not hand the render to the
    // network.
    if (NetworkMode.load() != nmMaster || ModelFileName.empty() || !link::SceneHasTriangles())
        return false;
    // the slaves go on with the job they have while it is still this one
    if (NetworkState.load() == nsMaster && NetThreadCount.load() > 0 && RestartPending.load() <= 0 &&
        SameTextAscii(fs::path(NetSharedModel).filename().string(), fs::path(ModelFileName).filename().string()))
        return false;
    // Otherwise the network restarts and the render is queued after it.
    StopNetwork();
    NetworkPorts().PostTask({wkStartNetwork, wkRender});
    return true;
}

void ResetNetworkState()
{
    // The network stops first so no loop thread uses the values being reset.
    StopNetwork(true);
    NetworkMode = nmNone;
    NetPort = DefaultNetPort;
    NetPasswordKey.clear();
    NetSharedFolder.clear();
    NetHosts.clear();
    NetListenAddress.clear();
    NetRenderKind = nkRender;
    NetThreadCount = 0;
    NetSharedModel.clear();
    NetworkSamples = 0;
    NetPendingUpdates = 0;
    NetworkPorts() = TNetworkPorts();
}
// Registers ResetNetworkState to run at process reset, at rank Online.
const TStateReset resetNetworkStateAtProcessReset{TStateRank::Online, &ResetNetworkState};

}  // namespace cx
