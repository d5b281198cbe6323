// Network rendering: several renderers work on one render. The master copies
// the job (model, material library, textures, pictures and the model
// settings) into a shared folder every machine reaches, connects over TCP to
// each enabled slave, proves that it knows the shared password, and tells the
// slave which model of the shared folder to render and how. While the slaves
// render, the master asks them for updates; a slave writes the samples it
// gathered since its last update into a file of the job folder and names it,
// and the master adds them to its own render.
//
// Protocol lines (CR LF each):
//   slave -> master: "Busy" (serves another master), "TooManyPeers" (no
//                    place to prove the password), "PswdReq:" + challenge,
//                    "WrongPassword", "Ready", "Pswd:" + answer, "Update:" +
//                    file, ("NewSamples:" + n, taken, not sent)
//   master -> slave: "Pswd:" + answer, "PswdReq:" + challenge, "Render:" /
//                    "RestartRender:" / "ResumeRender:" /
//                    "RestartRenderRegenGrass:" + model, "RequestUpdate"
// With a password both sides prove it: the master answers the slave's
// challenge, the slave says "Ready", and the master sends the job only once
// the slave answered the master's own challenge; it takes updates only from
// such a slave. Every line after that is sealed with the session's key
// (NetProtocol.h), so nothing between the two can speak for either. A slave
// gives its one master slot only to a peer that proved the password;
// unproven peers have a short time to do so, and wait for a place in the
// order they came while many prove it at once. The peer that holds the slot
// has as long again to say what to do, or it is dropped.
// Paths on the wire are relative to the shared folder, so machines may mount
// it in different places; a slave takes only paths inside its own shared
// folder, a master only update files of the current job from a slave it
// asked.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "control/RenderData.h"
#include "control/Worker.h"
#include "runstate/RunState.h"

namespace cx {

// ---------------------------------------------------------------- settings

enum : int32_t { nmNone = 0, nmMaster = 1, nmSlave = 2 };
inline constexpr int32_t DefaultNetPort = 7373;

// What a slave is told after "Ready": 0 render from scratch, 1 restart with
// new settings, 2 resume, 3 restart with grass regenerated.
enum : int32_t { nkRender = 0, nkRestart = 1, nkResume = 2, nkRestartRegenGrass = 3 };

// X(type, name, start value) for a plain value, A(...) for an atomic one: the
// one list of the network's settings and of its run state. It makes the
// members of TNetSettings, their start values, the names every caller uses
// (references into the one NetSettings) and the reset (ResetNetworkState).
// The settings are the main thread's; a running network keeps its own
// copies.
#define CX_NET_SETTINGS(X, A)                                                                                \
    /* --- settings */                                                                                       \
    A(int32_t, NetworkMode, nmNone)     /* the configured role (1 master, 2 slave, other: none) */           \
    A(int32_t, NetPort, DefaultNetPort) /* the port the slave listens on and the master connects to */       \
    X(std::string, NetPasswordKey, {})  /* derived from the shared password (raw bytes; empty: none) */      \
    X(std::string, NetSharedFolder, {}) /* the shared job root (ending with '/') */                          \
    /* the host lines ("x" + host, or host:port, for an enabled slave) */                                    \
    X(std::vector<std::string>, NetHosts, {})                                                                \
    /* where a slave listens: empty chooses the loopback address without a */                                \
    /* password and every address with one */                                                                \
    X(std::string, NetListenAddress, {})                                                                     \
    /* --- run state */                                                                                      \
    A(int32_t, NetRenderKind, nkRender) /* what a slave is told after "Ready" (nk...) */                     \
    /* live connections (master: one per slave; slave: its listener) */                                      \
    A(int32_t, NetThreadCount, 0)                                                                            \
    /* the model's copy in the job folder (master; written by the worker's */                                \
    /* start step, read by the main thread afterwards) */                                                    \
    X(std::string, NetSharedModel, {})                                                                       \
    /* samples the slaves reported ("NewSamples:") and passes merged from */                                 \
    /* their updates */                                                                                      \
    A(int64_t, NetworkSamples, 0)

struct TNetSettings
{
#define CX_FIELD(type, name, value) type name = value;
#define CX_ATOMIC_FIELD(type, name, value) std::atomic<type> name{value};
    CX_NET_SETTINGS(CX_FIELD, CX_ATOMIC_FIELD)
#undef CX_FIELD
#undef CX_ATOMIC_FIELD
};
extern TNetSettings NetSettings;

#define CX_ALIAS(type, name, value) inline constinit auto& name = NetSettings.name;
CX_NET_SETTINGS(CX_ALIAS, CX_ALIAS)
#undef CX_ALIAS

// Reads the settings from the store ("Network\Mode", "Network\Port",
// "Network\PasswordKey", "Network\SharedFolder", "Network\Hosts").
void LoadNetworkSettings();
// Writes them (and sets the variables). `password`: nullptr keeps the
// stored key, "" removes it, any other text stores its derived key. Throws
// ERegistryError, and stores nothing, when the store cannot be written or a
// value is one its row (control/StoredSettings.h) does not take.
void SaveNetworkSettings(int32_t mode, int32_t port, const std::string* password,
                         const std::string& sharedFolder, const std::vector<std::string>& hosts);

// The host lines of a text (one per line, blank lines dropped).
std::vector<std::string> SplitHostLines(const std::string& text);
// An enabled host line: "x" + host, host:port or [address]:port; false for a
// disabled or empty line. `port` gets defaultPort when the line has none.
bool ParseHostLine(const std::string& line, int32_t defaultPort, std::string& host, uint16_t& port);

// Time limits of the handshake; tests shorten them. A running network keeps
// the values it started with.
struct TNetTimeouts
{
    // An accepted peer that has not proven the password by then is dropped
    // (and counts as a wrong guess), and so is one that holds the slave's
    // master slot and has said nothing it should do; a master drops a slave
    // likewise.
    std::chrono::milliseconds Handshake{10000};
    // A failed guess makes its network (IPv4 /24, IPv6 /64) wait before its
    // next answer is judged: this long after the first failure, twice as
    // long after each further one in a row, up to PenaltyMost.
    std::chrono::milliseconds PenaltyBase{250};
    std::chrono::milliseconds PenaltyMost{30000};
    // Judged failures from anywhere in any one second: once this many came,
    // every answer waits for the next (in the order they came), so many
    // networks guess no faster than this together.
    int32_t GuessesPerSecond = 4;
    // A challenged peer that has said nothing for this long is no master
    // about to answer: a peer waiting for a place may take its place.
    std::chrono::milliseconds SilentGrace{1000};
    // A master tries a slave again this long after it was told "Busy", had
    // no place or was dropped before the job; twice as long after each
    // further such attempt, up to four times as long.
    std::chrono::milliseconds RetryAfter{1000};
};
TNetTimeouts& NetTimeouts();

// A peer's answer waits for the wait of its network as it stood when the
// peer came, and for its turn behind those that came before it; waiting for
// a place to be challenged runs within that time. So a master that answers
// at once has its verdict within
//   AnswerWaitMost: its network's wait and a full table of verdicts, when
//                   the others are peers at its own address (or its own
//                   network), whatever they do, as many as the places to
//                   wait hold (more are told there is no place);
//   PlaceWaitMost:  that and the waiting peers' turns, whatever comes; a
//                   peer that waited that long for a place is told so.
std::chrono::milliseconds AnswerWaitMost(const TNetTimeouts& t);
std::chrono::milliseconds PlaceWaitMost(const TNetTimeouts& t);
// How long a master gives a slave to come to the job once connected: the
// longest the slave takes to judge it, and the handshake's time.
std::chrono::milliseconds ProofPatience(const TNetTimeouts& t);

// ---------------------------------------------------------------- run state

// Updates asked of the slaves and not yet merged: NetPendingUpdates
// (control/RenderData.h), which the autosave waits for.

// The worker's start step: by NetworkMode, prepares the job folder and
// connects to the slaves (master), or listens for a master (slave). True at
// once when a network already runs; false when the job folder cannot be
// prepared or the slave cannot listen.
bool StartNetwork();
// Ends every connection and waits for the network thread. A slave keeps its
// role (NetworkState stays 2) as the program keeps serving; StopNetwork(true)
// ends it too (new settings).
void StopNetwork(bool evenSlave = false);
// Master: asks every connected slave for its samples (NetPendingUpdates
// counts the answers due). Any thread.
void RequestSlaveUpdates();

// A slave's "NewSamples:" count added to NetworkSamples: a decimal number of
// at least 0; false, with nothing added, for anything else. The total stops
// at the largest it can hold.
bool AddReportedSamples(std::string_view count);

// The address a slave listens on: NetListenAddress, else the loopback
// address without a password and every address with one.
std::string SlaveListenAddress();
// The port a slave listens on once listening (0 before and after).
int32_t SlaveListenPort();
// Whether a master is connected to this slave, and how many masters it took
// a job from (a peer that only passed the proof, or sent nothing it took,
// is none).
bool SlaveHasMaster();
int32_t SlaveMastersServed();

// A master's view of its slaves (windows, headless runs, tests).
struct TSlaveLink
{
    std::string Host;
    uint16_t Port = 0;
    bool Connected = false;
    bool Ready = false;    // authenticated and sent the job
    bool GivenUp = false;  // unreachable, or refused the password: not tried again
    int32_t Updates = 0;   // updates merged
    int64_t Passes = 0;    // passes merged
    std::string LastEvent; // the last thing worth saying
    // How far the current attempt came while it has not come to the job
    // ("" when it did, or none runs), as the master says when it gives up.
    std::string Progress;
};
std::vector<TSlaveLink> SlaveLinks();

// What the network does to the rest of the program; tests put in their own.
struct TNetworkPorts
{
    TNetworkPorts();
    // A slave's job: the worker tasks it posts.
    std::function<void(const std::vector<TWorker>& codes)> PostTask;
    // A slave's update: writes the samples since the last update to the file
    // and clears them; false when nothing was written.
    std::function<bool(const std::string& fileName)> SerializeRenderBuffer;
    // The master's autosave after the last update arrived (when due).
    std::function<void()> AutoSaveRenderData;
    // Events worth a line (refused peers, failed copies, listening address).
    std::function<void(const std::string& text)> Report;
};
TNetworkPorts& NetworkPorts();

// Puts the network steps into the worker (start, update requests, the
// master's autosave) and loads the settings. Once at program start.
void InstallNetworkRendering();

// The "Render" action on a configured master: (re)starts the network job
// and renders when the job must change (no network yet, a new model, new
// settings), and returns true; false when the plain render action applies.
// Main thread.
bool NetworkRenderAction();

// Back to the start values, every connection ended (tests).
void ResetNetworkState();

} // namespace cx
