// The HTTP client against a web server on the loopback interface.
#include "online/client/Http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "tests/common/LocalWebServer.h"

using namespace cx;
using cx::test::TLocalWebServer;
using cx::test::TRoute;
using Clock = std::chrono::steady_clock;

namespace {

// Sums of what a transfer reported.
struct TProgressLog
{
    // Each report takes the lock before updating, so reports arriving together cannot lose an
    // update.
    std::mutex mutex;
    int64_t read = 0, written = 0;
    std::vector<int64_t> totals;

    // The callback holds this pointer, so the log must outlive every transfer that uses it.
    std::function<void(TProgressReason, int64_t)> Callback()
    {
        return [this](TProgressReason reason, int64_t value) {
            std::lock_guard<std::mutex> g(mutex);
            switch (reason) {
            case TProgressReason::BytesRead:
                read += value;
                break;
            case TProgressReason::BytesWritten:
                written += value;
                break;
            case TProgressReason::TotalSize:
                // Totals are kept as a list, so a test can see how many were reported, not only
                // the last one.
                totals.push_back(value);
                break;
            }
        };
    }
};

int64_t MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

} // namespace

TEST(HttpClient, OnlyStatus200WithAWholeBodySucceeds)
{
    TLocalWebServer server;
    const std::string body = "line 1\r\nline 2\r\n";
    server.Set("/ok.txt", body);
    server.Set("/empty.txt", "");
    server.Set("/gone.txt", "4.77", 404);
    server.Set("/fail.txt", "!SUCCESS: not really", 500);
    server.Set("/moved.txt", "", 302);
    server.Set("/created.txt", "x", 201);

    THttpReply r = HttpGet(server.Root() + "/ok.txt", test::LoopbackOptions());
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, body);
    r = HttpGet(server.Root() + "/empty.txt", test::LoopbackOptions());
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Body, "");

    struct Case
    {
        const char* path;
        int status;
        const char* error;
    } fails[] = {
        {"/gone.txt", 404, "HTTP/1.1 404 Not Found"},
        {"/fail.txt", 500, "HTTP/1.1 500 Internal Server Error"},
        {"/moved.txt", 302, "HTTP/1.1 302 Found"}, // never followed
        {"/created.txt", 201, "HTTP/1.1 201 Created"},
        {"/missing.txt", 404, "HTTP/1.1 404 Not Found"},
    };
    // Only status 200 counts as success. For any other status, Status keeps the code and Error
    // holds the status line: 201 fails too, and a redirect is not followed.
    for (const Case& c : fails) {
        r = HttpGet(server.Root() + c.path, test::LoopbackOptions());
        EXPECT_FALSE(r.Ok) << c.path;
        EXPECT_EQ(r.Status, c.status) << c.path;
        EXPECT_EQ(r.Error, c.error) << c.path;
    }
    // Every request the server logged carried the same User-Agent.
    for (const std::string& agent : server.Agents())
        EXPECT_EQ(agent, "Candelorix v4");
}

TEST(HttpClient, RequestsNamesEncoded)
{
    TLocalWebServer server;
    server.Set("/Materials/Wood/Dark Oak_author.txt", "Jo");
    const THttpReply r =
        HttpGet(server.Root() + "/Materials/Wood/Dark Oak_author.txt", test::LoopbackOptions());
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Body, "Jo");
    // The server sees the path as EncodeRequestUrl writes it, with the space and the "_" encoded.
    EXPECT_EQ(server.Requests(), std::vector<std::string>{"/Materials/Wood/Dark%20Oak%5Fauthor.txt"});
}

TEST(HttpClient, ProgressReportsTheTotalAndEveryByte)
{
    TLocalWebServer server;
    const std::string body(300000, 'b');
    server.Set("/sized.bin", body);
    TRoute chunked;
    chunked.Body = body;
    chunked.Chunked = true;
    // The 300000 bytes go out as four chunks of 65536 and one of 37856.
    chunked.ChunkSize = 65536;
    server.Set("/chunked.bin", chunked);

    TProgressLog sized;
    THttpOptions o = test::LoopbackOptions();
    o.Progress = sized.Callback();
    THttpReply r = HttpGet(server.Root() + "/sized.bin", o);
    ASSERT_TRUE(r.Ok);
    // With a Content-Length, exactly one total is reported, equal to the body size, and the bytes
    // read add up to it.
    EXPECT_EQ(sized.totals, std::vector<int64_t>{int64_t(body.size())});
    EXPECT_EQ(sized.read, int64_t(body.size()));

    // without a Content-Length there is no total, only the bytes
    TProgressLog unsized;
    o.Progress = unsized.Callback();
    r = HttpGet(server.Root() + "/chunked.bin", o);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Body, body);
    EXPECT_TRUE(unsized.totals.empty());
    EXPECT_EQ(unsized.read, int64_t(body.size()));
}

TEST(HttpClient, OversizedRepliesFail)
{
    TLocalWebServer server;
    server.Set("/big.bin", std::string(5000, 'x'));
    TRoute chunked;
    chunked.Body = std::string(5000, 'x');
    chunked.Chunked = true;
    chunked.ChunkSize = 1000;
    server.Set("/bigchunked.bin", chunked);
    THttpOptions o = test::LoopbackOptions();
    // Both the sized and the chunked 5000-byte replies are over 4096.
    o.MaxBytes = 4096;
    for (const char* path : {"/big.bin", "/bigchunked.bin"}) {
        const THttpReply r = HttpGet(server.Root() + path, o);
        EXPECT_FALSE(r.Ok) << path;
        EXPECT_EQ(r.Error, "The reply is larger than 4096 bytes") << path;
        // The body that is kept stops at the limit.
        EXPECT_LE(r.Body.size(), 4096u) << path;
    }
    o.MaxBytes = 5000;
    // A limit equal to the body size lets the body through.
    EXPECT_TRUE(HttpGet(server.Root() + "/bigchunked.bin", o).Ok);
}

TEST(HttpClient, CancelStopsASlowBody)
{
    TLocalWebServer server;
    TRoute slow;
    slow.Chunked = true;
    // An endless body with 20 ms between chunks, so only the cancel can end it.
    slow.Endless = true;
    slow.ChunkDelayMs = 20;
    server.Set("/slow.bin", slow);

    // These are atomics because the canceller thread reads received and writes cancel while the
    // transfer runs.
    std::atomic<bool> cancel{false};
    std::atomic<int64_t> received{0};
    THttpOptions o = test::LoopbackOptions();
    o.Cancel = &cancel;
    o.Progress = [&](TProgressReason reason, int64_t v) {
        if (reason == TProgressReason::BytesRead) received += v;
    };
    std::thread canceller([&] {
        // Waiting for 4096 bytes makes the cancel land in the middle of the body, not before the
        // request.
        while (received < 4096)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel = true;
    });
    const auto start = Clock::now();
    const THttpReply r = HttpGet(server.Root() + "/slow.bin", o);
    canceller.join();
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.Cancelled);
    EXPECT_EQ(r.Error, "Cancelled");
    EXPECT_LT(MsSince(start), 60000); // the body never ends: only the cancel ends it

    // a transfer asked to stop before it starts sends nothing
    server.ClearLog();
    // cancel is still true, so no request goes out.
    EXPECT_TRUE(HttpGet(server.Root() + "/slow.bin", o).Cancelled);
    EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpClient, TimeOutsEndSilentServers)
{
    TLocalWebServer server;
    TRoute silent;
    // Ten minutes, so only the client's time-out can end the wait.
    silent.ReplyDelayMs = 600000; // until the server stops
    silent.Body = "4.77";
    server.Set("/silent.txt", silent);
    TRoute stalls;
    stalls.Body = std::string(3000, 's');
    stalls.Chunked = true;
    stalls.ChunkSize = 1000;
    stalls.ChunkDelayMs = 600000;
    server.Set("/stalls.txt", stalls);

    THttpOptions o = test::LoopbackOptions();
    // StallTimeoutMs ends a server that sends nothing for 300 ms.
    o.StallTimeoutMs = 300;
    auto start = Clock::now();
    THttpReply r = HttpGet(server.Root() + "/silent.txt", o);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find("timed out"), std::string::npos) << r.Error;
    EXPECT_LT(MsSince(start), 60000);

    // With the stall time-out off, TotalTimeoutMs ends the stalled chunked body after 400 ms.
    o.StallTimeoutMs = 0;
    o.TotalTimeoutMs = 400;
    start = Clock::now();
    r = HttpGet(server.Root() + "/stalls.txt", o);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find("timed out"), std::string::npos) << r.Error;
    EXPECT_LT(MsSince(start), 60000);
}

TEST(HttpClient, ATrickleIsStoppedLikeAStall)
{
    // one byte every 100 ms (40 s for the whole): never silent for long, far
    // too slow all the same
    TLocalWebServer server;
    TRoute trickle;
    trickle.Body = std::string(400, 't');
    trickle.Chunked = true;
    trickle.ChunkSize = 1;
    trickle.ChunkDelayMs = 100;
    server.Set("/toc.toc", trickle);
    // 20,000 bytes at once, then a byte a second: fast on average for minutes
    server.Set("/burst.toc", test::BurstThenTrickle(std::string(20000, 'b'), std::string(600, 't')));
    TRoute brisk = trickle;
    brisk.ChunkSize = 100;
    brisk.ChunkDelayMs = 20;
    server.Set("/brisk.toc", brisk);

    THttpOptions o = test::LoopbackOptions();
    // The trickle gives about 10 bytes a second, a tenth of the floor, so it fails once the 3 s
    // window passes.
    o.LowSpeedBytesPerSec = 100;
    o.LowSpeedTimeMs = 3000;
    auto start = Clock::now();
    THttpReply r = HttpGet(server.Root() + "/toc.toc", o);
    EXPECT_FALSE(r.Ok);
    // The message gives the window in seconds: 3000 ms reads as "3 seconds".
    EXPECT_EQ(r.Error, "Operation too slow: less than 100 bytes per second for 3 seconds") << r.Error;
    EXPECT_LT(MsSince(start), 30000);

    // the speed counts over the last window, not since the start: the
    // trickle after the burst ends the transfer long before the time-out
    o.LowSpeedBytesPerSec = 64;
    o.LowSpeedTimeMs = 2000;
    o.TotalTimeoutMs = 60000;
    start = Clock::now();
    r = HttpGet(server.Root() + "/burst.toc", o);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, "Operation too slow: less than 64 bytes per second for 2 seconds") << r.Error;
    EXPECT_LT(MsSince(start), 30000);

    // a transfer above the rate is left alone
    o.LowSpeedBytesPerSec = 100;
    o.LowSpeedTimeMs = 3000;
    // brisk sends 100 bytes every 20 ms, about 5000 a second, far above the floor of 100.
    r = HttpGet(server.Root() + "/brisk.toc", o);
    EXPECT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Body, brisk.Body);
}

TEST(HttpClient, UnreachableServer)
{
    int port;
    {
        TLocalWebServer gone;
        // The server is destroyed at the end of the block, so its port is closed by the time of
        // the request.
        port = gone.Port();
    }
    const THttpReply r = HttpGet("http://127.0.0.1:" + std::to_string(port) + "/x", test::LoopbackOptions());
    EXPECT_FALSE(r.Ok);
    // No reply arrived, so Status stays 0.
    EXPECT_EQ(r.Status, 0);
    EXPECT_FALSE(r.Error.empty());
}

TEST(HttpClient, PostsOneFilePart)
{
    TLocalWebServer server;
    const std::string data = std::string("PK\x03\x04", 4) + std::string(100000, 'z');
    // The content type goes out exactly as given.
    TFormFile file{"file", "Material.zip", "Application/octet-string", data};
    TProgressLog log;
    THttpOptions o = test::LoopbackOptions();
    o.Progress = log.Callback();
    THttpReply r = HttpPostFile(server.Root() + "/index.php?action=matupload", file, o);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_NE(r.Body.find("!SUCCESS:"), std::string::npos);
    ASSERT_EQ(server.Uploads().size(), 1u);
    const cx::test::TUpload up = server.Uploads()[0];
    // The upload is a single form part, with the field name, file name, type and bytes unchanged.
    EXPECT_EQ(up.Parts, 1);
    EXPECT_EQ(up.Field, "file");
    EXPECT_EQ(up.FileName, "Material.zip");
    EXPECT_EQ(up.ContentType, "Application/octet-string");
    EXPECT_EQ(up.Content, data);
    // the total is the request body's size: the part and its framing
    ASSERT_EQ(log.totals.size(), 1u);
    // The reported total includes the multipart framing, so it exceeds the data, and the bytes
    // written add up to it.
    EXPECT_GT(log.totals[0], int64_t(data.size()));
    EXPECT_EQ(log.written, log.totals[0]);
    // the upload address goes out as it is
    EXPECT_EQ(server.Requests(), std::vector<std::string>{"/index.php?action=matupload"});
}
