#include "online/net/NetTransport.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>
#include <vector>

#include "control/Threads.h"
#include "online/net/NetSettings.h"

namespace cx {

TNetLoop::TNetLoop() : work_(asio::make_work_guard(io_)) {}

TNetLoop::~TNetLoop()
{
    Stop();
    Join();
}

void TNetLoop::Start(std::function<void()> body, std::function<void()> atEnd)
{
    running_ = true;
    thread_ = std::make_unique<TNativeThread>(
        [this, body = std::move(body), atEnd = std::move(atEnd)] {
            try {
                if (body) body();
                while (!stop_.load()) {
                    io_.run_for(std::chrono::milliseconds(100));
                    if (io_.stopped()) io_.restart();
                }
            } catch (...) {
                // a handler that throws ends the loop; its connections end with it
            }
            running_ = false;
            if (atEnd) atEnd();
        },
        false);
}

void TNetLoop::Stop()
{
    stop_ = true;
}

void TNetLoop::Join()
{
    if (thread_ && !thread_->IsCurrent()) thread_->Join();
}

bool TNetLoop::OnLoopThread() const
{
    return thread_ && thread_->IsCurrent();
}

// ---------------------------------------------------------------- connection

TLineConnection::TLineConnection(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

void TLineConnection::Start(TLineHandler onLine, TEndHandler onEnd)
{
    onLine_ = std::move(onLine);
    onEnd_ = std::move(onEnd);
    Read();
}

std::string TLineConnection::PeerAddress() const
{
    std::error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    return ec ? std::string() : ep.address().to_string();
}

std::string TLineConnection::PeerName() const
{
    std::error_code ec;
    auto ep = socket_.remote_endpoint(ec);
    return ec ? std::string() : HostAndPort(ep.address().to_string(), ep.port());
}

void TLineConnection::Read()
{
    if (ended_) return;
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_), [self](const std::error_code& ec, size_t n) {
        if (self->ended_) return;
        if (ec) {
            self->End(ec);
            return;
        }
        std::vector<std::string> lines;
        const bool ok = self->splitter_.Feed(std::string_view(self->buffer_.data(), n), lines);
        for (const std::string& line : lines) {
            if (self->ended_) return;
            if (self->onLine_) self->onLine_(line);
        }
        if (!ok) {
            self->End(std::make_error_code(std::errc::message_size));
            return;
        }
        self->Read();
    });
}

void TLineConnection::Send(const std::string& text)
{
    if (ended_ || closeAfterWrite_) return;
    outbox_.push_back(NetLine(text));
    Write();
}

void TLineConnection::SendAndClose(const std::string& text)
{
    Send(text);
    if (!ended_) closedHere_ = true;
    closeAfterWrite_ = true;
    if (!writing_) End({});
}

void TLineConnection::Write()
{
    if (writing_ || outbox_.empty() || ended_) return;
    writing_ = true;
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(outbox_.front()), [self](const std::error_code& ec, size_t) {
        self->writing_ = false;
        if (self->ended_) return;
        if (ec) {
            self->End(ec);
            return;
        }
        self->outbox_.pop_front();
        if (!self->outbox_.empty()) {
            self->Write();
            return;
        }
        if (self->closeAfterWrite_) self->End({});
    });
}

void TLineConnection::Close()
{
    if (!ended_) closedHere_ = true;
    End({});
}

void TLineConnection::End(const std::error_code& error)
{
    if (ended_) return;
    ended_ = true;
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    outbox_.clear();
    TEndHandler onEnd = std::move(onEnd_);
    onLine_ = nullptr;
    if (onEnd) onEnd(error);
}

// ---------------------------------------------------------------- connecting

bool IsOwnAddress(const asio::ip::address& address)
{
    if (address.is_loopback()) return true;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool own = false;
    for (const ifaddrs* a = list; a && !own; a = a->ifa_next) {
        if (!a->ifa_addr) continue;
        if (a->ifa_addr->sa_family == AF_INET && address.is_v4()) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            own = ntohl(in->sin_addr.s_addr) == address.to_v4().to_uint();
        } else if (a->ifa_addr->sa_family == AF_INET6 && address.is_v6()) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), in->sin6_addr.s6_addr, bytes.size());
            own = asio::ip::address_v6(bytes) == address.to_v6();
        }
    }
    ::freeifaddrs(list);
    return own;
}

namespace {

// A loopback address of this machine's own, outside 127.0.0.0/24 (where
// the programs that connect to 127.0.0.1 come from).
asio::ip::address_v4 OwnLoopbackSource()
{
    const uint64_t r = SystemRandom64();
    const uint32_t a = 1 + uint32_t(r % 255), b = uint32_t((r >> 8) % 256), c = 1 + uint32_t((r >> 16) % 254);
    return asio::ip::address_v4((127u << 24) | (a << 16) | (b << 8) | c);
}

// The endpoints tried one after the other.
struct TConnectAttempt : std::enable_shared_from_this<TConnectAttempt>
{
    std::shared_ptr<TLineConnection> conn;
    std::vector<asio::ip::tcp::endpoint> endpoints;
    size_t next = 0;
    std::error_code last = asio::error::host_not_found;
    std::function<void(const std::error_code&)> done;

    void Try()
    {
        if (next == endpoints.size()) {
            done(last);
            return;
        }
        const asio::ip::tcp::endpoint ep = endpoints[next++];
        asio::ip::tcp::socket& socket = conn->Socket();
        std::error_code ec;
        socket.close(ec);
        socket.open(ep.protocol(), ec);
        if (ec) {
            last = ec;
            Try();
            return;
        }
        // a peer on this machine: from an address of our own (where the
        // system takes none, from the one it gives)
        if (ep.address().is_v4() && IsOwnAddress(ep.address()))
            socket.bind(asio::ip::tcp::endpoint(OwnLoopbackSource(), 0), ec);
        auto self = shared_from_this();
        socket.async_connect(ep, [self](const std::error_code& e) {
            if (!e) {
                self->done({});
                return;
            }
            self->last = e;
            self->Try();
        });
    }
};

} // namespace

void ConnectAsOwnHost(const std::shared_ptr<TLineConnection>& conn,
                      const asio::ip::tcp::resolver::results_type& endpoints,
                      std::function<void(const std::error_code&)> done)
{
    auto attempt = std::make_shared<TConnectAttempt>();
    attempt->conn = conn;
    for (const auto& entry : endpoints)
        attempt->endpoints.push_back(entry.endpoint());
    attempt->done = std::move(done);
    attempt->Try();
}

// ---------------------------------------------------------------- refusals told once a second

namespace {

// Kinds of refusal a counted line names one by one; the rest are counted
// together.
constexpr size_t kRefusalKindsTold = 8;

} // namespace

std::string RefusalKind(std::string_view text)
{
    // the same refusal with other numbers (a port, a pixel or pass count, a
    // time) or of another text of the peer's (quoted) is of the same kind
    std::string key;
    key.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            const size_t close = text.find('"', i + 1);
            if (close != std::string_view::npos) {
                key += "\"\"";
                i = close;
                continue;
            }
        }
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (!digit) {
            key += text[i];
            continue;
        }
        if (key.empty() || key.back() != '#') key += '#';
        while (i + 1 < text.size() && ((text[i + 1] >= '0' && text[i + 1] <= '9') || text[i + 1] == '.'))
            ++i;
    }
    return key;
}

struct TRefusalTeller::TState
{
    explicit TState(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    std::function<void(const std::string&)> report = [](const std::string& text) {
        if (auto& r = NetworkPorts().Report) r(text);
    };
    std::chrono::steady_clock::time_point lastTold{};
    // refusals since, not told: each kind with its count and its last text,
    // in the order the kinds came
    struct TKind
    {
        std::string key, lastText;
        int64_t count = 0;
    };
    std::vector<TKind> kinds;
    int64_t held = 0;
    bool armed = false;

    void Hold(const std::string& text)
    {
        ++held;
        const std::string key = RefusalKind(text);
        for (TKind& k : kinds)
            if (k.key == key) {
                ++k.count;
                k.lastText = text;
                return;
            }
        if (kinds.size() < kRefusalKindsTold) {
            kinds.push_back({key, text, 1});
            return;
        }
        // beyond the kinds a line names: counted with the last
        if (kinds.back().key != std::string()) kinds.push_back({std::string(), std::string(), 0});
        ++kinds.back().count;
    }

    void TellHeld()
    {
        armed = false;
        if (held == 0) return;
        report(CountedRefusals(held, kinds));
        held = 0;
        kinds.clear();
        lastTold = std::chrono::steady_clock::now();
    }

    template <class TKinds> static std::string CountedRefusals(int64_t held, const TKinds& kinds)
    {
        if (held == 1) return kinds.front().lastText;
        if (kinds.size() == 1)
            return kinds.front().lastText + " (" + std::to_string(held) +
                   " such refusals in the last second)";
        std::string text = std::to_string(held) + " refusals in the last second:";
        for (const auto& k : kinds)
            text += k.key.empty() ? " " + std::to_string(k.count) + " x of other kinds;"
                                  : " " + std::to_string(k.count) + " x \"" + k.lastText + "\";";
        text.pop_back();
        return text;
    }
};

TRefusalTeller::TRefusalTeller(asio::io_context& io) : state_(std::make_shared<TState>(io)) {}

TRefusalTeller::~TRefusalTeller()
{
    state_->timer.cancel();
}

void TRefusalTeller::SetReport(std::function<void(const std::string&)> report)
{
    state_->report = std::move(report);
}

void TRefusalTeller::Tell(const std::string& text)
{
    constexpr auto kSecond = std::chrono::seconds(1);
    TState& s = *state_;
    const auto now = std::chrono::steady_clock::now();
    if (s.held == 0 && now - s.lastTold >= kSecond) {
        s.report(text);
        s.lastTold = now;
        return;
    }
    s.Hold(text);
    if (s.armed) return;
    s.armed = true;
    s.timer.expires_at(s.lastTold + kSecond);
    s.timer.async_wait([state = state_](const std::error_code& ec) {
        if (!ec) state->TellHeld();
    });
}

void TRefusalTeller::Flush()
{
    state_->timer.cancel();
    state_->TellHeld();
}

} // namespace cx
