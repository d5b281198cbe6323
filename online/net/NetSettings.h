// The settings of network rendering, its run state, and what it does to the
// rest of the program (its ports): what the master, the slave and the job
// folder share.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/Worker.h"
#include "online/net/NetProtocol.h"

namespace cx {

struct TDocument;

// ---------------------------------------------------------------- settings

enum : int32_t { nmNone = 0, nmMaster = 1, nmSlave = 2 };
inline constexpr int32_t DefaultNetPort = 7373;

// X(type, name, start value) for a plain value, A(...) for an atomic one: the
// one list of the network's settings and of its run state. It makes the
// members of TNetSettings, their start values and the reset
// (ResetNetworkState).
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
    /* the files of the job folder with their seals, and the job's render */                                 \
    /* size, as the start step prepared them (master) */                                                     \
    X(std::vector<TJobFile>, NetJobFiles, {})                                                                \
    A(int32_t, NetJobWidth, 0)                                                                               \
    A(int32_t, NetJobHeight, 0)                                                                              \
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

// The handshake's time limits of the next network; tests shorten them. A
// running network keeps the values it started with.
TNetTimeouts& NetTimeouts();

// What the network does to the rest of the program; tests put in their own.
struct TNetworkPorts
{
    TNetworkPorts();
    // A slave's job: the worker tasks it posts.
    std::function<void(TDocument& doc, const std::vector<TWorker>& codes)> PostTask;
    // A slave's update: writes the samples of the document it renders since
    // the last update to the file in the shared folder and clears them; the
    // seal of what it wrote (SharedFiles.h), or nothing when nothing was
    // written.
    std::function<std::optional<TFileSeal>(TDocument& doc, const std::string& fileName)>
        SerializeRenderBuffer;
    // The master's autosave of the document it renders after the last
    // update arrived (when due).
    std::function<void(TDocument& doc)> AutoSaveRenderData;
    // Whether a slave's job renders once its tasks are done (its model was
    // read, and its passes run); a job that does not is refused and told.
    std::function<bool(TDocument& doc)> JobRenders;
    // Events worth a line (refused peers, failed copies, listening address).
    std::function<void(const std::string& text)> Report;
};
TNetworkPorts& NetworkPorts();

// What the master and the slave share.
namespace net {

// Tells the Report port, when one is set.
void Report(const std::string& text);
// One step down, never below 0 (answers of an earlier round may still come).
void CountDown(std::atomic<int32_t>& v);
// The folder resolved (links and dots gone); empty when it is no folder.
std::string CanonicalFolder(const std::string& folder);

} // namespace net

} // namespace cx
