#pragma once
// Hostile peers of a network-render slave for the tests: plain client
// sockets on loopback that any thread may use (bound to another loopback
// address, 127.0.0.2 and up, to stand for another machine), threads that
// attack until the test ends them, a flood of silent peers and one of wrong
// answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cx::test_hostile {

// A connection from `from` to 127.0.0.1:port, or -1.
inline int ConnectFrom(const std::string& from, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in b{};
    b.sin_family = AF_INET;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::inet_pton(AF_INET, from.c_str(), &b.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// A socket listening on 127.0.0.1 at a port the system chooses (`port`
// gets it), or -1.
inline int ListenOnLoopback(uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// The first line on the socket; nothing when it closed or the time is up.
inline std::optional<std::string> ReadFirstLine(int fd, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    std::string text;
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) return std::nullopt;
        char buf[256];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        text.append(buf, size_t(n));
    }
    text.resize(text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// Threads that attack until Stop.
class TAttackers
{
  public:
    TAttackers() = default;
    TAttackers(const TAttackers&) = delete;
    TAttackers& operator=(const TAttackers&) = delete;
    ~TAttackers() { Stop(); }

    void Start(int count, const std::function<void(int index, const std::atomic<bool>& stop)>& body)
    {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this, i, body] { body(i, stop_); });
    }
    void Stop()
    {
        stop_ = true;
        for (auto& t : threads_)
            t.join();
        threads_.clear();
    }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// `perHost` peers from each of `hosts` addresses (127.0.0.2 and up) that
// never answer, each connecting again 50 ms after it was dropped.
// `challenged` counts the challenges they got.
inline void StartSilentFlood(TAttackers& flood, uint16_t port, int hosts, std::atomic<int>& challenged,
                             int perHost = 4)
{
    flood.Start(hosts * perHost, [port, perHost, &challenged](int i, const std::atomic<bool>& stop) {
        const std::string from = "127.0.0." + std::to_string(2 + i / perHost);
        while (!stop) {
            const int fd = ConnectFrom(from, port);
            if (fd >= 0) {
                if (auto line = ReadFirstLine(fd, 5000); line && line->rfind("PswdReq:", 0) == 0)
                    challenged.fetch_add(1);
                // silent until dropped
                pollfd p{fd, POLLIN, 0};
                char buf[64];
                while (!stop && (::poll(&p, 1, 50) == 0 || ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0)) {
                }
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
}

// What a peer of StartPeers does with its challenge.
enum class TPeerWay {
    AnswersAndWaits,   // answers with `answer`, waits for the verdict (counted) and comes back at once
    AnswersAndHangsUp, // answers with `answer` and hangs up at once
    StaysSilent,       // says nothing until it is dropped
};

// `count` peers from `from(index, attempt)`, peer i going `way(i)`; one
// that was told anything else but a challenge, or got no verdict, comes
// back 5 ms later. `judged` counts the verdicts that came to those waiting
// for them.
inline void StartPeers(TAttackers& flood, uint16_t port, int count,
                       std::function<std::string(int index, uint32_t attempt)> from,
                       std::function<TPeerWay(int index)> way,
                       std::function<std::string(const std::string& challenge)> answer,
                       std::atomic<int>& judged)
{
    flood.Start(count, [port, from, way, answer, &judged](int i, const std::atomic<bool>& stop) {
        const TPeerWay w = way(i);
        for (uint32_t k = 0; !stop; ++k) {
            const int fd = ConnectFrom(from(i, k), port);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const auto line = ReadFirstLine(fd, 5000);
            bool verdict = false;
            if (line && line->rfind("PswdReq:", 0) == 0) {
                const std::string text = "Pswd:" + answer(line->substr(8)) + "\r\n";
                // the verdict, or the end, in steps, so that the test can end it
                bool open =
                    w == TPeerWay::StaysSilent || ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) > 0;
                for (int t = 0; t < 600 && !stop && open && !verdict && w != TPeerWay::AnswersAndHangsUp;
                     ++t) {
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, 50) <= 0) continue;
                    char buf[256];
                    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                    open = n > 0;
                    verdict = open && w == TPeerWay::AnswersAndWaits;
                }
                if (verdict) judged.fetch_add(1);
            }
            ::close(fd);
            if (!verdict) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

// `count` peers that answer every challenge with `answer`, wait for the
// verdict and come back at once, from the address `from(index, attempt)`;
// one told anything else but a challenge comes back 5 ms later. `judged`
// counts the verdicts they got.
inline void StartWrongAnswers(TAttackers& flood, uint16_t port, int count,
                              std::function<std::string(int index, uint32_t attempt)> from,
                              std::function<std::string(const std::string& challenge)> answer,
                              std::atomic<int>& judged)
{
    StartPeers(
        flood, port, count, std::move(from), [](int) { return TPeerWay::AnswersAndWaits; }, std::move(answer),
        judged);
}

} // namespace cx::test_hostile
