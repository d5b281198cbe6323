/*
 * Keeps the network settings in the NetSettings global. LoadNetworkSettings reads them from the
 * store, and SaveNetworkSettings checks a new set and commits it in one batch before it updates
 * the global. Both make the shared folder end in '/' and split the hosts text into trimmed,
 * non-empty lines. NetTimeouts and NetworkPorts each hand out one function-local instance, the
 * ports with callbacks bound to document and worker code. The net helpers pass report text on,
 * count pending answers down and resolve folders.
 */
#include "online/net/NetSettings.h"

#include <filesystem>

#include "control/EngineLink.h"
#include "control/RenderData.h"
#include "control/StoredSettings.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "online/net/NetUpdate.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "store/Registry.h"
#include "text/AsciiText.h"
#include "text/Decimal.h"

namespace cx {

namespace fs = std::filesystem;

// Constant-initialised where the compiler can (see scene/Global.cpp): clang
// before 15 cannot evaluate libstdc++'s std::string as a constant, and makes
// it before every other static object instead.
#if defined(__clang__) && __clang_major__ < 15
[[gnu::init_priority(101)]] TNetSettings NetSettings;
#else
// constinit makes the compiler prove the global is initialised before any code runs, so other
// static objects may read it during start-up.
constinit TNetSettings NetSettings;
#endif

// ---------------------------------------------------------------- settings

std::vector<std::string> SplitHostLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    // The <= lets the text after the last break be read; a CR LF pair yields an empty piece
    // between them, which the emptiness test drops, as it drops blank lines and an empty text.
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
    // Only a line whose first character is 'x' is taken; any other line gives false.
    if (line.empty() || line[0] != 'x') return false;
    std::string rest(TrimControls(std::string_view(line).substr(1)));
    int32_t p = defaultPort;
    auto takePort = [&](std::string_view digits) {
        int32_t v = 0;
        // no setting: a port inside the hosts list, as an address of a peer is read
        if (!ParseDecimalInt(digits, v) || v < 1 || v > 65535) return false;
        p = v;
        return true;
    };
    // A bracketed host may carry a port after ']': "x[::1]:7000" gives ::1 and 7000, and "x[::1]"
    // gives ::1 on the default port.
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) return false;
        std::string_view after = std::string_view(rest).substr(close + 1);
        if (!after.empty() && (after.front() != ':' || !takePort(after.substr(1)))) return false;
        rest = rest.substr(1, close - 1);
    } else if (rest.find(':') != std::string::npos && rest.find(':') == rest.rfind(':')) {
        // Exactly one colon means host:port; with two or more and no brackets the text is taken as
        // a bare IPv6 address on the default port.
        const size_t colon = rest.find(':');
        if (!takePort(std::string_view(rest).substr(colon + 1))) return false;
        rest.resize(colon);
    }
    // The range test also refuses a default port outside 1 to 65535.
    if (rest.empty() || p < 1 || p > 65535) return false;
    host = rest;
    port = uint16_t(p);
    return true;
}

void LoadNetworkSettings()
{
    NetSettings.NetworkMode = ReadStoredWhole("Network\\Mode");
    NetSettings.NetPort = ReadStoredWhole("Network\\Port", DefaultNetPort);
    // A stored key that is not hexadecimal loads as an empty key, the state of having no password.
    auto key = FromHex(ReadStoredText("Network\\PasswordKey"));
    NetSettings.NetPasswordKey = key ? *key : std::string();
    NetSettings.NetSharedFolder = ReadStoredText("Network\\SharedFolder");
    // A trailing '/' lets relative paths be appended to the folder directly.
    if (!NetSettings.NetSharedFolder.empty() && NetSettings.NetSharedFolder.back() != '/')
        NetSettings.NetSharedFolder += '/';
    NetSettings.NetHosts = SplitHostLines(ReadStoredText("Network\\Hosts"));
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
    // each value by its row: one the row cannot take is said, and nothing
    // of the batch is stored
    const auto add = [&batch](std::string_view name, const TSettingValue& value) {
        std::string why;
        // Every value is checked before anything is committed, so a misfit throws with the batch
        // unstored and NetSettings untouched.
        if (!StoredValueFits(StoredRow(name), value, why))
            throw ERegistryError("The network setting \"" + std::string(name) + "\" is " + why + ".");
        AddStored(batch, name, value);
    };
    // Without a new password the current key stays, and nothing is written for it.
    std::string key = NetSettings.NetPasswordKey;
    add("Network\\Mode", mode);
    add("Network\\Port", port);
    if (password) {
        // An empty password clears the key, stored as empty text; otherwise only the derived key
        // is stored, never the password.
        key = password->empty() ? std::string() : DerivePasswordKey(*password);
        add("Network\\PasswordKey", ToHex(key));
    }
    add("Network\\SharedFolder", sharedFolder);
    add("Network\\Hosts", hostText);
    batch.Commit();
    // The global changes only after Commit has returned, so the store and NetSettings agree.
    NetSettings.NetworkMode = mode;
    NetSettings.NetPort = port;
    NetSettings.NetPasswordKey = key;
    NetSettings.NetSharedFolder = sharedFolder;
    if (!NetSettings.NetSharedFolder.empty() && NetSettings.NetSharedFolder.back() != '/')
        NetSettings.NetSharedFolder += '/';
    NetSettings.NetHosts = SplitHostLines(hostText);
}

TNetTimeouts& NetTimeouts()
{
    // One instance for the process, made on first use; changes to it apply to the next network.
    static TNetTimeouts timeouts;
    return timeouts;
}

// ---------------------------------------------------------------- ports

TNetworkPorts::TNetworkPorts()
    : PostTask([](TDocument& doc, const std::vector<TWorker>& codes) { ::cx::PostTask(doc, codes); }),
      SerializeRenderBuffer(
          [](TDocument& doc, const std::string& fileName) { return SaveSlaveUpdate(doc, fileName); }),
      AutoSaveRenderData([](TDocument& doc) { ::cx::AutoSaveRenderData(doc); }),
      JobRenders([](TDocument& doc) {
          // a scene to render, and its passes under way (or the next one due)
          return link::SceneHasTriangles(doc) &&
                 (MainWindow().IdleTimerEnabled() || RunState.DrawThreadsRunning.load() > 0 ||
                  doc.State.PassCount.load() > 0);
      })
{
}

TNetworkPorts& NetworkPorts()
{
    static TNetworkPorts ports;
    return ports;
}

namespace net {

void Report(const std::string& text)
{
    // Nothing happens while no Report callback is set.
    if (auto& report = NetworkPorts().Report) report(text);
}

// One step down, never below 0 (answers of an earlier round may still come).
void CountDown(std::atomic<int32_t>& v)
{
    // compare_exchange_weak reloads cur on failure, so concurrent callers each take one step and
    // none pushes the value below 0; at 0 the loop never runs.
    int32_t cur = v.load();
    while (cur > 0 && !v.compare_exchange_weak(cur, cur - 1)) {
    }
}

std::string CanonicalFolder(const std::string& folder)
{
    std::error_code ec;
    // canonical resolves symlinks and "..", so two spellings of one folder give the same text; a
    // missing path or a non-folder gives empty text.
    fs::path p = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(p, ec)) return {};
    return p.string();
}

} // namespace net

} // namespace cx
