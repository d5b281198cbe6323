/*
 * Performs blocking libcurl transfers for GET and for a one-file multipart POST. Perform first
 * refuses reserved hosts and early cancels. It then builds one easy handle with the shared options
 * and points the body, header and progress callbacks at one TTransferState on its stack. Those
 * callbacks end a transfer by returning a short count or nonzero, and each leaves a flag saying
 * why. Afterwards the flags and curl's result are checked in a fixed order and turned into one
 * error text.
 */
#include "online/client/Http.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "text/AsciiText.h"

namespace cx {

namespace {

void GlobalInit()
{
    static std::once_flag once;
    // curl_global_init is not thread-safe, so call_once runs it exactly once even when several job
    // threads start their first transfers together.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

// State one transfer's callbacks share.
struct TTransferState
{
    const THttpOptions* options = nullptr;
    std::string* body = nullptr;
    std::string statusLine;
    bool tooLarge = false;
    bool cancelled = false;
    bool stalled = false;
    bool tooSlow = false;
    bool upload = false;
    bool totalReported = false;
    // Counts at the previous callback: a change marks movement for the stall check, and the
    // difference is what Progress reports.
    curl_off_t lastDown = 0, lastUp = 0;
    Clock::time_point begun = Clock::now();
    Clock::time_point lastMove = begun;
    // Bytes moved so far at moments of the transfer, oldest first, at least
    // a sixteenth of the low-speed time apart: the speed is judged over the
    // last low-speed time, not since the start.
    std::deque<std::pair<Clock::time_point, int64_t>> marks{{begun, 0}};
};

// Whether the transfer moved too little over the last low-speed time.
bool TooSlow(TTransferState& s, Clock::time_point now, int64_t moved)
{
    const THttpOptions& o = *s.options;
    if (o.LowSpeedBytesPerSec <= 0 || o.LowSpeedTimeMs <= 0) return false;
    const auto window = std::chrono::milliseconds(o.LowSpeedTimeMs);
    // Marks are taken at most every window/16, so the deque stays short: with 30000 ms they are at
    // least 1875 ms apart.
    if (now - s.marks.back().first >= window / 16) s.marks.emplace_back(now, moved);
    // the newest mark at least a window old begins the span judged
    while (s.marks.size() > 1 && s.marks[1].first <= now - window)
        s.marks.pop_front();
    const auto& [since, movedThen] = s.marks.front();
    // During the first window of a transfer no span is that long yet, so nothing is judged.
    if (now - since < window) return false;
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
    // Compared without division: with 64 bytes per second over a span of exactly 30000 ms, fewer
    // than 1920 bytes moved fails (1919 * 1000 < 64 * 30000).
    return (moved - movedThen) * 1000 < int64_t(o.LowSpeedBytesPerSec) * ms;
}

// "30 seconds", "1 second", "500 ms"
std::string DurationText(int32_t ms)
{
    if (ms % 1000 != 0) return std::to_string(ms) + " ms";
    return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
}

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* s = static_cast<TTransferState*>(user);
    const size_t n = size * count;
    // Checked before appending, in 64-bit arithmetic; the flag lets Perform report the size limit
    // instead of curl's generic write error.
    if (int64_t(s->body->size()) + int64_t(n) > s->options->MaxBytes) {
        s->tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    s->body->append(data, n);
    return n;
}

size_t ReadHeader(char* data, size_t size, size_t count, void* user)
{
    auto* s = static_cast<TTransferState*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    // the last status line wins (a "100 Continue" comes before the real one)
    if (line.size() > 5 && line.substr(0, 5) == "HTTP/") s->statusLine = std::string(TrimControls(line));
    return n;
}

int Progress(void* user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal, curl_off_t upNow)
{
    auto* s = static_cast<TTransferState*>(user);
    const THttpOptions& o = *s->options;
    // Cancel is checked first on every callback, so it wins over the stall and speed checks.
    if (o.Cancel && o.Cancel->load()) {
        s->cancelled = true;
        return 1;
    }
    const auto now = Clock::now();
    // Movement in either direction resets the stall clock; the stall check runs only when nothing
    // moved since the last callback.
    const bool moved = downNow != s->lastDown || upNow != s->lastUp;
    if (moved) {
        s->lastMove = now;
    } else if (o.StallTimeoutMs > 0 &&
               std::chrono::duration_cast<std::chrono::milliseconds>(now - s->lastMove).count() >
                   o.StallTimeoutMs) {
        s->stalled = true;
        return 1;
    }
    // Both directions are summed, so the speed judged is that of the whole exchange.
    if (TooSlow(*s, now, int64_t(downNow + upNow))) {
        s->tooSlow = true;
        return 1;
    }
    if (o.Progress) {
        const curl_off_t total = s->upload ? upTotal : downTotal;
        if (!s->totalReported && total > 0) {
            s->totalReported = true;
            o.Progress(TProgressReason::TotalSize, int64_t(total));
        }
        if (downNow > s->lastDown) o.Progress(TProgressReason::BytesRead, int64_t(downNow - s->lastDown));
        if (upNow > s->lastUp) o.Progress(TProgressReason::BytesWritten, int64_t(upNow - s->lastUp));
    }
    // Updated even when no Progress handler is set, because the stall check compares against them.
    s->lastDown = downNow;
    s->lastUp = upNow;
    return 0;
}

struct TCurlDeleter
{
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct TSlistDeleter
{
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct TMimeDeleter
{
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// Sets the options every request shares; `prepare` adds the method's own.
THttpReply Perform(const std::string& url, const THttpOptions& options, bool upload,
                   const std::function<bool(CURL*)>& prepare)
{
    THttpReply reply;
    // A reserved host fails before any handle is made, with a text that reads like a failed
    // lookup.
    const std::string host = UrlHost(url);
    if (!host.empty() && IsReservedHost(host)) {
        reply.Error = "Could not resolve host: " + host;
        return reply;
    }
    if (options.Cancel && options.Cancel->load()) {
        reply.Cancelled = true;
        reply.Error = "Cancelled";
        return reply;
    }
    GlobalInit();
    std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
    if (!curl) {
        reply.Error = "Out of memory";
        return reply;
    }
    TTransferState state;
    state.options = &options;
    state.body = &reply.Body;
    state.upload = upload;
    // Zeroed so that an empty first byte after the transfer means curl wrote no error text.
    char errorText[CURL_ERROR_SIZE] = {};

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy string makes libcurl use no proxy, including one named in the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    // Without signals, libcurl's time-outs do not rely on SIGALRM, which matters when transfers
    // run on several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Candelorix v4");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(options.ConnectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(options.TotalTimeoutMs));
    // Lets curl refuse a reply whose announced length is already too large; WriteBody catches
    // bodies whose length is not announced.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.MaxBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &ReadHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);
    if (!options.CaFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.CaFile.c_str());
    // "Expect: 100-continue" would only add a round trip
    std::unique_ptr<curl_slist, TSlistDeleter> headers(curl_slist_append(nullptr, "Accept: text/html, */*"));
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // prepare returns false only when it cannot allocate, such as the MIME parts of HttpPostFile.
    if (!prepare(c)) {
        reply.Error = "Out of memory";
        return reply;
    }

    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    reply.Status = int32_t(status);
    reply.Cancelled = state.cancelled;
    // The callbacks' own aborts come first, because curl reports each of them only as an aborted
    // transfer or a write error; the size limit precedes the generic curl error for the same
    // reason.
    if (state.cancelled) {
        reply.Error = "Cancelled";
    } else if (state.stalled) {
        reply.Error = "Operation timed out: no data for " + std::to_string(options.StallTimeoutMs) + " ms";
    } else if (state.tooSlow) {
        reply.Error = "Operation too slow: less than " + std::to_string(options.LowSpeedBytesPerSec) +
                      " bytes per second for " + DurationText(options.LowSpeedTimeMs);
    } else if (state.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        reply.Error = "The reply is larger than " + std::to_string(options.MaxBytes) + " bytes";
    } else if (rc != CURLE_OK) {
        reply.Error = errorText[0] ? std::string(TrimControls(errorText)) : curl_easy_strerror(rc);
    } else if (status != 200) {
        // A non-200 reply keeps its body and reports the status line ReadHeader kept, such as
        // "HTTP/1.1 404 Not Found", or the number when there was none.
        reply.Error = state.statusLine.empty() ? "HTTP status " + std::to_string(status) : state.statusLine;
    } else {
        reply.Ok = true;
    }
    return reply;
}

bool NeedsEscape(unsigned char b)
{
    // Slash and colon are not in the list, so the path keeps its structure; a literal "%" is
    // escaped, so "a%20b" goes out as "a%2520b".
    return b <= 0x20 || b >= 0x7F || std::strchr("\"#%<>?[\\]^_`{|}~", b) != nullptr;
}

} // namespace

THttpReply HttpGet(const std::string& url, const THttpOptions& options)
{
    const std::string encoded = EncodeRequestUrl(url);
    return Perform(encoded, options, false, [](CURL* c) {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        return true;
    });
}

THttpReply HttpPostFile(const std::string& url, const TFormFile& file, const THttpOptions& options)
{
    // Declared outside the lambda so the MIME structure outlives curl_easy_perform and the easy
    // handle inside Perform, and is freed after them.
    std::unique_ptr<curl_mime, TMimeDeleter> mime;
    return Perform(url, options, true, [&](CURL* c) {
        mime.reset(curl_mime_init(c));
        curl_mimepart* part = mime ? curl_mime_addpart(mime.get()) : nullptr;
        // A failed allocation of the structure or its part ends the request as out of memory.
        if (!part) return false;
        curl_mime_name(part, file.Field.c_str());
        curl_mime_filename(part, file.FileName.c_str());
        curl_mime_type(part, file.ContentType.c_str());
        curl_mime_data(part, file.Data.data(), file.Data.size());
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
        return true;
    });
}

std::string EncodeRequestUrl(std::string_view url)
{
    // the scheme and host stay as they are ("[...]" of an IPv6 host too)
    size_t start = 0;
    const size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) {
        const size_t path = url.find('/', scheme + 3);
        // Encoding starts at the first slash after the host; an address with no path is returned
        // unchanged, and one without "://" is encoded from its first byte.
        start = path == std::string_view::npos ? url.size() : path;
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string out(url.substr(0, start));
    out.reserve(url.size() + 16);
    for (size_t i = start; i < url.size(); ++i) {
        const auto b = static_cast<unsigned char>(url[i]);
        if (NeedsEscape(b)) {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        } else {
            out += char(b);
        }
    }
    return out;
}

std::string UrlHost(std::string_view url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    const std::string s = LowerAscii(url.substr(0, scheme));
    if (s != "http" && s != "https") return {};
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const size_t at = rest.rfind('@');
    if (at != std::string_view::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        return LowerAscii(
            rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    return LowerAscii(rest.substr(0, rest.find(':')));
}

bool IsReservedHost(std::string_view host)
{
    std::string h = LowerAscii(host);
    while (!h.empty() && h.back() == '.')
        h.pop_back();
    for (std::string_view domain : {"example", "invalid"}) {
        if (h == domain) return true;
        if (h.size() > domain.size() && h.compare(h.size() - domain.size(), domain.size(), domain) == 0 &&
            h[h.size() - domain.size() - 1] == '.')
            return true;
    }
    return false;
}

} // namespace cx
