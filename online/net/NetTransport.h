// The transport of network rendering: one thread that owns an io_context
// and steps it with a time-out of 100 ms, and line connections over TCP on
// it. Every handler of a connection runs on that thread; other threads reach
// a connection only by posting to its io_context.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "online/net/NetProtocol.h"

namespace cx {

class TNativeThread;

// The network thread: runs the io_context in steps of 100 ms until stopped.
class TNetLoop
{
  public:
    TNetLoop();
    ~TNetLoop(); // stops and joins
    TNetLoop(const TNetLoop&) = delete;
    TNetLoop& operator=(const TNetLoop&) = delete;

    asio::io_context& Io() { return io_; }
    // Starts the thread; `body` runs first on it (listen, connect), `atEnd`
    // last, after the loop stopped.
    void Start(std::function<void()> body, std::function<void()> atEnd);
    // Asks the loop to end after its current step (any thread).
    void Stop();
    // Waits for the thread (not from the thread itself).
    void Join();
    bool OnLoopThread() const;
    bool Running() const { return running_.load(); }

  private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::unique_ptr<TNativeThread> thread_;
};

// One TCP connection that sends and receives CR LF lines. Loop thread only.
class TLineConnection : public std::enable_shared_from_this<TLineConnection>
{
  public:
    using TLineHandler = std::function<void(const std::string& line)>;
    using TEndHandler = std::function<void(const std::error_code& error)>;

    explicit TLineConnection(asio::ip::tcp::socket socket);
    TLineConnection(const TLineConnection&) = delete;
    TLineConnection& operator=(const TLineConnection&) = delete;

    asio::ip::tcp::socket& Socket() { return socket_; }
    // Starts reading; each complete line goes to onLine, and onEnd runs once
    // when the connection ends (closed by either side, an error, or a line
    // over the length cap).
    void Start(TLineHandler onLine, TEndHandler onEnd);
    // Queues the text and a CR LF.
    void Send(const std::string& text);
    // Sends what is queued, then closes.
    void SendAndClose(const std::string& text);
    // Closes at once; onEnd runs.
    void Close();
    bool Open() const { return !ended_; }
    // This end closed it (Close, SendAndClose), not the peer or the network.
    bool ClosedHere() const { return closedHere_; }
    // The peer's address as text ("" when unknown).
    std::string PeerAddress() const;
    // The peer's address and port, as messages name a peer ("" when
    // unknown): many peers may share one address.
    std::string PeerName() const;

  private:
    void Read();
    void Write();
    void End(const std::error_code& error);

    asio::ip::tcp::socket socket_;
    std::array<char, 4096> buffer_{};
    TLineSplitter splitter_;
    std::deque<std::string> outbox_;
    bool writing_ = false;
    bool closeAfterWrite_ = false;
    bool ended_ = false;
    bool closedHere_ = false;
    TLineHandler onLine_;
    TEndHandler onEnd_;
};

// Connects the connection's socket to the first of `endpoints` that takes
// it, as asio::async_connect does; `done` gets the outcome (the last
// failure when none took it). A peer reached at one of this machine's own
// IPv4 addresses (a slave on the same machine) is connected to from a
// loopback address of its own, drawn at random outside 127.0.0.0/24: the
// peer counts the connection as coming from a host of its own, and not from
// the address it was reached at, which every other program of this machine
// that connects to it shares (and a flood of them may fill its places).
// Loop thread only.
void ConnectAsOwnHost(const std::shared_ptr<TLineConnection>& conn,
                      const asio::ip::tcp::resolver::results_type& endpoints,
                      std::function<void(const std::error_code&)> done);
// Whether `address` is one of this machine's own (loopback, or an address of
// one of its interfaces).
bool IsOwnAddress(const asio::ip::address& address);

// What one peer keeps being refused, told once a second at most: the first
// at once, those that follow within the second counted and told together
// when it is over, so that a peer that sends refused lines without end
// fills no log. The counted line names each kind of refusal it counts with
// its count (the last text of each kind; RefusalKind tells them apart), a
// few kinds at most and the rest counted together. Loop thread only.
// The kind of a refusal: its text with every number in it (a port, a count,
// a time) as one '#' and every quoted text (a peer's) as "".
std::string RefusalKind(std::string_view text);

class TRefusalTeller
{
  public:
    explicit TRefusalTeller(asio::io_context& io);
    ~TRefusalTeller();
    TRefusalTeller(const TRefusalTeller&) = delete;
    TRefusalTeller& operator=(const TRefusalTeller&) = delete;
    // Tells `text` through `report` (the network's Report by default).
    void Tell(const std::string& text);
    // Tells what is counted and not told yet (the peer has gone).
    void Flush();
    void SetReport(std::function<void(const std::string&)> report);

  private:
    struct TState;
    std::shared_ptr<TState> state_;
};

} // namespace cx
