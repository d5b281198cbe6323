#include "online/net/NetTransport.h"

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

// ---------------------------------------------------------------- refusals told once a second

struct TRefusalTeller::TState
{
    explicit TState(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    std::function<void(const std::string&)> report = [](const std::string& text) {
        if (auto& r = NetworkPorts().Report) r(text);
    };
    std::chrono::steady_clock::time_point lastTold{};
    int64_t held = 0;     // refusals since, not told
    std::string lastHeld; // the last of them
    bool armed = false;

    void TellHeld()
    {
        armed = false;
        if (held == 0) return;
        report(held == 1 ? lastHeld
                         : lastHeld + " (" + std::to_string(held) + " such refusals in the last second)");
        held = 0;
        lastHeld.clear();
        lastTold = std::chrono::steady_clock::now();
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
    ++s.held;
    s.lastHeld = text;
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
