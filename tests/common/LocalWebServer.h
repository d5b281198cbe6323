// A web server on 127.0.0.1 with a port of the system's choosing, inside the
// test process: it serves what a test puts in its table of routes (exact
// bodies, statuses, bodies without a length, slow bodies, answers that never
// come) and the material upload, and logs every request.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "online/client/Http.h"

namespace cx::test {

// Time-outs for a test against the local server: it answers at once unless
// the test holds it back, so they only bound a test that goes wrong, and are
// far from anything a busy machine adds (a test of a time-out sets its own).
inline THttpOptions LoopbackOptions()
{
    THttpOptions o;
    o.ConnectTimeoutMs = 30000;
    o.TotalTimeoutMs = 120000;
    o.StallTimeoutMs = 60000;
    return o;
}

struct TRoute
{
    int Status = 200;
    std::string Body;
    std::string ContentType = "text/plain";
    bool Chunked = false; // no Content-Length: sent in pieces
    int ChunkDelayMs = 0; // pause before each piece of a chunked body
    size_t ChunkSize = 0; // 0: the whole body in one piece
    size_t BurstSize = 0; // sent at once before the pieces (a burst, then a trickle)
    bool Endless = false; // a chunked body that never ends (until the client leaves)
    int ReplyDelayMs = 0; // wait before answering at all
};

// A body without a length: `burst` at once, then `trickle` a byte a second
// (fast on average for a long time, yet all but stalled).
inline TRoute BurstThenTrickle(const std::string& burst, const std::string& trickle)
{
    TRoute r;
    r.Body = burst + trickle;
    r.Chunked = true;
    r.BurstSize = burst.size();
    r.ChunkSize = 1;
    r.ChunkDelayMs = 1000;
    return r;
}

struct TUpload
{
    std::string Field, FileName, ContentType, Content;
    int Parts = 0;
};

class TLocalWebServer
{
  public:
    TLocalWebServer()
    {
        server_.set_keep_alive_max_count(1);
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
        server_.Post(".*",
                     [this](const httplib::Request& req, httplib::Response& res) { Receive(req, res); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 500 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~TLocalWebServer()
    {
        stopping_ = true;
        server_.stop();
        thread_.join();
    }

    int Port() const { return port_; }
    std::string Root() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // path: as the server decodes it ("/Materials/Wood/Dark Oak.zip")
    void Set(const std::string& path, TRoute route)
    {
        std::lock_guard<std::mutex> g(mutex_);
        routes_[path] = std::move(route);
    }
    void Set(const std::string& path, const std::string& body, int status = 200)
    {
        TRoute r;
        r.Body = body;
        r.Status = status;
        Set(path, r);
    }
    // the upload's answer
    void SetUploadReply(int status, std::string body, int delayMs = 0)
    {
        std::lock_guard<std::mutex> g(mutex_);
        uploadStatus_ = status;
        uploadBody_ = std::move(body);
        uploadDelayMs_ = delayMs;
    }

    // Raw request targets, as sent ("/Materials/Wood/Dark%20Oak.zip").
    std::vector<std::string> Requests() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return requests_;
    }
    std::vector<std::string> Agents() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return agents_;
    }
    std::vector<TUpload> Uploads() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return uploads_;
    }
    void ClearLog()
    {
        std::lock_guard<std::mutex> g(mutex_);
        requests_.clear();
        agents_.clear();
        uploads_.clear();
    }
    // True while the server is stopping: slow answers end early.
    bool Stopping() const { return stopping_; }

  private:
    void Log(const httplib::Request& req)
    {
        std::lock_guard<std::mutex> g(mutex_);
        requests_.push_back(req.target);
        agents_.push_back(req.get_header_value("User-Agent"));
    }

    void Wait(int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stopping_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    void Serve(const httplib::Request& req, httplib::Response& res)
    {
        Log(req);
        TRoute route;
        {
            std::lock_guard<std::mutex> g(mutex_);
            auto it = routes_.find(req.path);
            if (it == routes_.end()) {
                res.status = 404;
                res.set_content("<html>Not Found</html>", "text/html");
                return;
            }
            route = it->second;
        }
        Wait(route.ReplyDelayMs);
        res.status = route.Status;
        if (!route.Chunked) {
            res.set_content(route.Body, route.ContentType.c_str());
            return;
        }
        res.set_chunked_content_provider(
            route.ContentType, [this, route, sent = size_t(0)](size_t, httplib::DataSink& sink) mutable {
                if (stopping_) return false;
                if (sent == 0 && route.BurstSize > 0) {
                    sent = std::min(route.BurstSize, route.Body.size());
                    return sink.write(route.Body.data(), sent);
                }
                Wait(route.ChunkDelayMs);
                if (route.Endless) {
                    static const std::string piece(1024, 'x');
                    return sink.write(piece.data(), piece.size());
                }
                const size_t n = route.ChunkSize ? std::min(route.ChunkSize, route.Body.size() - sent)
                                                 : route.Body.size() - sent;
                if (n > 0 && !sink.write(route.Body.data() + sent, n)) return false;
                sent += n;
                if (sent >= route.Body.size()) sink.done();
                return true;
            });
    }

    void Receive(const httplib::Request& req, httplib::Response& res)
    {
        Log(req);
        TUpload up;
        up.Parts = int(req.files.size());
        if (req.has_file("file")) {
            const httplib::MultipartFormData f = req.get_file_value("file");
            up.Field = f.name;
            up.FileName = f.filename;
            up.ContentType = f.content_type;
            up.Content = f.content;
        }
        int status, delay;
        std::string body;
        {
            std::lock_guard<std::mutex> g(mutex_);
            uploads_.push_back(up);
            status = uploadStatus_;
            body = uploadBody_;
            delay = uploadDelayMs_;
        }
        Wait(delay);
        if (req.path != "/index.php" || req.get_param_value("action") != "matupload") {
            res.status = 404;
            return;
        }
        res.status = status;
        res.set_content(body, "text/html");
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, TRoute> routes_;
    std::vector<std::string> requests_, agents_;
    std::vector<TUpload> uploads_;
    int uploadStatus_ = 200;
    std::string uploadBody_ = "<html>!SUCCESS: thank you</html>";
    int uploadDelayMs_ = 0;
};

} // namespace cx::test
