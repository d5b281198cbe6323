#pragma once
// A peer for the network tests: a plain TCP socket on 127.0.0.1 that sends
// raw text and reads CR LF lines, pumping the test's main loop while it
// waits (the network posts its work to the main thread). Once it proved the
// password it seals and opens the session's lines as a master or slave
// does.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/MainThread.h"
#include "online/net/NetProtocol.h"
#include "tests/common/HostilePeers.h"
#include "tests/common/TestFolder.h"

namespace cx::test_net {

class TPeer
{
  public:
    TPeer() = default;
    explicit TPeer(int fd) : fd_(fd) {}
    TPeer(TPeer&& o) noexcept
        : fd_(o.fd_), buffer_(std::move(o.buffer_)), eof_(o.eof_), seal_(std::move(o.seal_))
    {
        o.fd_ = -1;
    }
    TPeer& operator=(TPeer&& o) noexcept
    {
        Close();
        fd_ = o.fd_;
        buffer_ = std::move(o.buffer_);
        eof_ = o.eof_;
        seal_ = std::move(o.seal_);
        o.fd_ = -1;
        return *this;
    }
    ~TPeer() { Close(); }

    // Connects to 127.0.0.1:port, from `from` (another loopback address
    // stands for another machine) when given.
    bool Connect(uint16_t port, const char* from = nullptr)
    {
        Close();
        eof_ = false;
        buffer_.clear();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (from) {
            sockaddr_in b{};
            b.sin_family = AF_INET;
            if (::inet_pton(AF_INET, from, &b.sin_addr) != 1 ||
                ::bind(fd_, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0)
                return false;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void Send(const std::string& raw)
    {
        size_t done = 0;
        while (done < raw.size()) {
            ssize_t n = ::send(fd_, raw.data() + done, raw.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += size_t(n);
        }
    }
    void SendLine(const std::string& text) { Send(text + "\r\n"); }

    // The session after the proof: what SendSession sends is sealed, what
    // ReadSession reads is opened (plain lines while there is no session).
    void StartSession(TLineSeal seal) { seal_ = std::move(seal); }
    void SendSession(const std::string& text) { SendLine(seal_.Seal(text)); }
    // Lines of the session, one after the other (a job's, JobLines).
    void SendSession(const std::vector<std::string>& lines)
    {
        for (const std::string& line : lines)
            SendSession(line);
    }
    // The next line's text; "(not sealed) " + the line when it does not open.
    std::optional<std::string> ReadSession(int timeoutMs = 60000)
    {
        auto line = ReadLine(timeoutMs);
        if (!line) return line;
        if (auto text = seal_.Open(*line)) return text;
        return "(not sealed) " + *line;
    }

    // The next line, or nothing when the time is up or the peer closed.
    std::optional<std::string> ReadLine(int timeoutMs = 60000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t lf = buffer_.find('\n');
            if (lf != std::string::npos) {
                std::string line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            if (eof_ || std::chrono::steady_clock::now() >= until) return std::nullopt;
            Fill(10);
        }
    }
    // Waits until the peer closed the connection; true when it did.
    bool WaitClosed(int timeoutMs = 60000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!eof_ && std::chrono::steady_clock::now() < until)
            Fill(10);
        return eof_;
    }
    // Lets the main loop and the socket run until `done` holds (true) or the
    // time is up (false).
    template <class F> bool IdleUntil(F done, int timeoutMs = 60000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            Fill(10);
        }
        return true;
    }
    // Lets the main loop and the socket run for a while (to see that nothing
    // comes).
    void Idle(int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until)
            Fill(10);
    }
    bool Closed() const { return eof_; }
    // The address the other end connects from.
    std::string PeerAddress() const
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        char text[INET_ADDRSTRLEN] = {};
        if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET ||
            !::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text))
            return {};
        return text;
    }
    void Close()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    void Fill(int ms)
    {
        HeadlessMainLoop().RunPending();
        if (fd_ < 0) {
            eof_ = true;
            return;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) > 0) {
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                eof_ = true;
            else
                buffer_.append(buf, size_t(n));
        }
        HeadlessMainLoop().RunPending();
    }

    int fd_ = -1;
    std::string buffer_;
    bool eof_ = false;
    TLineSeal seal_;
};

// What the network reported, from its own thread, for the test's thread.
class TReportLog
{
  public:
    void Add(const std::string& text)
    {
        std::lock_guard lock(m_);
        lines_.push_back(text);
    }
    std::vector<std::string> All() const
    {
        std::lock_guard lock(m_);
        return lines_;
    }
    std::string Last() const
    {
        std::lock_guard lock(m_);
        return lines_.empty() ? std::string() : lines_.back();
    }
    // How many reports hold `part`.
    size_t Count(std::string_view part) const
    {
        std::lock_guard lock(m_);
        size_t n = 0;
        for (const auto& l : lines_)
            n += l.find(part) != std::string::npos;
        return n;
    }
    size_t Size() const
    {
        std::lock_guard lock(m_);
        return lines_.size();
    }
    void Clear()
    {
        std::lock_guard lock(m_);
        lines_.clear();
    }

  private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

// The lines of a job as a master sends them: its render size, each of the
// model, its settings (the model's path with ".ini") and `files` (paths
// relative to the shared folder `share`) with the seal of its bytes as they
// stand there (a missing file as empty), then `command` with the model.
inline std::vector<std::string> JobLines(const std::filesystem::path& share, const std::string& command,
                                         const std::string& model, std::vector<std::string> files = {},
                                         int32_t width = 4, int32_t height = 3)
{
    files.insert(files.begin(), {model, std::filesystem::path(model).replace_extension(".ini").string()});
    std::vector<std::string> lines{"JobSize:" + JobSizeText(width, height)};
    for (const std::string& f : files) {
        std::error_code ec;
        const std::string bytes = std::filesystem::is_regular_file(share / f, ec)
                                      ? test_support::ReadAll(share / f)
                                      : std::string();
        lines.push_back("JobFile:" + SealedFileText(f, SealOfBytes(bytes)));
    }
    lines.push_back(command + model);
    return lines;
}

// A master's side of the proof with a slave whose challenge is the next
// line: the answer, then the master's own challenge, and the session that
// follows. "" when it went through, else what came instead.
inline std::string ProveToSlave(TPeer& p, const std::string& key, int timeoutMs = 60000)
{
    const auto req = p.ReadLine(timeoutMs);
    if (!req || req->rfind("PswdReq:", 0) != 0) return "challenge: " + req.value_or("(closed)");
    p.SendLine("Pswd:" + EncryptPassword(key, req->substr(8)));
    if (auto ready = p.ReadLine(timeoutMs); ready != "Ready") return "verdict: " + ready.value_or("(closed)");
    const std::string own = MakeChallenge();
    p.SendLine("PswdReq:" + own);
    if (auto answer = p.ReadLine(timeoutMs); answer != "Pswd:" + SlaveAnswer(key, own))
        return "slave's answer: " + answer.value_or("(closed)");
    p.StartSession(TLineSeal(SessionKey(key, req->substr(8), own), TSealSide::Master));
    return {};
}

// A slave's side of the proof with a master that connected: its challenge
// answered, "Ready", the master's challenge answered, and the session. ""
// when it went through, else what came instead.
inline std::string ProveToMaster(TPeer& s, const std::string& key, int timeoutMs = 60000)
{
    const std::string own = MakeChallenge();
    s.SendLine("PswdReq:" + own);
    if (auto answer = s.ReadLine(timeoutMs); answer != "Pswd:" + EncryptPassword(key, own))
        return "master's answer: " + answer.value_or("(closed)");
    s.SendLine("Ready");
    const auto req = s.ReadLine(timeoutMs);
    if (!req || req->rfind("PswdReq:", 0) != 0) return "challenge: " + req.value_or("(closed)");
    s.SendLine("Pswd:" + SlaveAnswer(key, req->substr(8)));
    s.StartSession(TLineSeal(SessionKey(key, own, req->substr(8)), TSealSide::Slave));
    return {};
}

// A listening socket on 127.0.0.1 with an ephemeral port (a fake slave).
class TListener
{
  public:
    TListener() { fd_ = test_hostile::ListenOnLoopback(port_); }
    ~TListener() { ::close(fd_); }
    uint16_t Port() const { return port_; }
    // The next connection, pumping the main loop; nothing when the time is up.
    std::optional<TPeer> Accept(int timeoutMs = 60000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            HeadlessMainLoop().RunPending();
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) return TPeer(c);
            }
        }
        return std::nullopt;
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

} // namespace cx::test_net
