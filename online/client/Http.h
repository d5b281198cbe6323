// HTTP transfers of the online services: blocking requests run on the
// caller's (background) thread, each with a connect time-out, a time-out for
// the whole transfer and for a stalled or trickling one, a cap on the reply's size,
// progress reports and cancel. Only an answer with status 200 and a complete
// body counts as success. Plain http:// and https:// addresses only; no
// redirect is followed and no proxy is used.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace cx {

// What a progress report carries: bytes received or sent since the last
// report (a count to add), or the size of the whole transfer (the reply's
// Content-Length, or the request body's size).
enum class TProgressReason { BytesRead, BytesWritten, TotalSize };

struct THttpOptions
{
    int64_t MaxBytes = int64_t(32) << 20; // a longer reply fails
    int32_t ConnectTimeoutMs = 10000;
    int32_t TotalTimeoutMs = 300000;
    int32_t StallTimeoutMs = 30000; // no byte moved for this long: fails
    // A trickle is a stall too: a transfer that moves fewer than
    // LowSpeedBytesPerSec on average over any LowSpeedTimeMs fails, however
    // fast it was before (0 in either: no such check).
    int32_t LowSpeedBytesPerSec = 64;
    int32_t LowSpeedTimeMs = 30000;
    // When it becomes true the transfer stops and fails (read on the
    // transfer's thread; set from any thread).
    const std::atomic<bool>* Cancel = nullptr;
    // Called on the transfer's thread.
    std::function<void(TProgressReason reason, int64_t value)> Progress;
    // Certificates to trust in place of the system's (https tests).
    std::string CaFile;
};

struct THttpReply
{
    bool Ok = false;        // status 200 and the whole body within MaxBytes
    int32_t Status = 0;     // the reply's status; 0 when there was none
    bool Cancelled = false; // stopped through THttpOptions::Cancel
    std::string Body;       // as received (also for other statuses)
    std::string Error;      // why it failed: the status line or the cause
};

// GET of the address (encoded with EncodeRequestUrl first).
THttpReply HttpGet(const std::string& url, const THttpOptions& options = {});

// POST of one file as multipart/form-data; the address is sent as it is.
struct TFormFile
{
    std::string Field;       // form field name
    std::string FileName;    // file name of the part
    std::string ContentType; // content type of the part
    std::string_view Data;
};
THttpReply HttpPostFile(const std::string& url, const TFormFile& file, const THttpOptions& options = {});

// The address as requested: after the scheme and host, each byte 0x00-0x20
// and 0x7F-0xFF and each of " # % < > ? [ \ ] ^ _ ` { | } ~ becomes "%XX"
// (upper-case hexadecimal); "/" and ":" stay. So names with blanks, "#" or
// "?" reach the server as the names they are.
std::string EncodeRequestUrl(std::string_view url);

// The host part of an http:// or https:// address; empty for anything else.
std::string UrlHost(std::string_view url);

// Hosts of the reserved documentation and invalid domains ("example",
// "invalid" and their subdomains) are never looked up: the default server
// addresses use them, so an installation that was never set up stays silent
// on the network.
bool IsReservedHost(std::string_view host);

} // namespace cx
