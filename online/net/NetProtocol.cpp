/*
 * Carries the network-render line protocol's working parts: line framing, the password proof in
 * both directions on PBKDF2 and HMAC-SHA256 from nettle, sealed lines under a per-session key, the
 * address forms by which guesses and places are counted, the handshake's time limits, and the
 * seals that bind shared-folder files to a session. The key from DerivePasswordKey feeds
 * EncryptPassword, SlaveAnswer and SessionKey. The session key then feeds TLineSeal. Its send and
 * receive counters must advance in step on both ends, because every tag covers the sender and the
 * line's number.
 */
#include "online/net/NetProtocol.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <stdexcept>

#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha2.h>

#include "text/AsciiText.h"

namespace cx {

namespace {

// Fixed, so that every machine derives the same key from the same password;
// the rounds make guessing from a stolen store slow.
constexpr std::string_view kKeySalt = "Candelorix network render key";
// Both ends must use the same salt, rounds and size, or their keys, and with them every answer,
// differ.
constexpr unsigned kKeyRounds = 100000;
constexpr size_t kKeySize = 32;

// Fills the whole buffer: getrandom may return fewer bytes than asked, so the loop advances by
// what came and asks again. An interrupted call is retried, and any other failure throws rather
// than leaving bytes unset.
void RandomBytes(void* out, size_t size)
{
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        ssize_t n = ::getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("The system's random source cannot be read");
        }
        p += n;
        size -= size_t(n);
    }
}

// Returns the raw 32-byte digest, not hexadecimal text; callers pass it through ToHex where it
// goes on the wire.
std::string HmacSha256(std::string_view key, std::string_view data)
{
    hmac_sha256_ctx ctx;
    hmac_sha256_set_key(&ctx, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
    hmac_sha256_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
    std::string digest(SHA256_DIGEST_SIZE, '\0');
    hmac_sha256_digest(&ctx, SHA256_DIGEST_SIZE, reinterpret_cast<uint8_t*>(digest.data()));
    return digest;
}

} // namespace

// A chunk may end mid-line: its tail stays in partial_ and the next call continues it. The length
// test runs before appending, so an overlong line is refused without first growing the buffer. One
// extra byte is allowed because the CR is dropped only once the LF is seen: 4096 text bytes plus
// CR fit (4097, then 4096), while 4097 text bytes then LF fail the check after the CR step.
bool TLineSplitter::Feed(std::string_view data, std::vector<std::string>& lines)
{
    size_t pos = 0;
    while (pos < data.size()) {
        const size_t lf = data.find('\n', pos);
        const size_t end = lf == std::string_view::npos ? data.size() : lf;
        if (partial_.size() + (end - pos) > MaxNetLineLength + 1) // the CR may follow the longest line
            return false;
        partial_.append(data.substr(pos, end - pos));
        if (lf == std::string_view::npos) break;
        // Only the one CR right before the LF goes; a bare LF ends a line as well.
        if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
        if (partial_.size() > MaxNetLineLength) return false;
        lines.push_back(std::move(partial_));
        partial_.clear();
        pos = lf + 1;
    }
    // The unfinished tail may end with a CR still waiting for its LF, hence the extra byte here
    // too.
    return partial_.size() <= MaxNetLineLength + 1;
}

std::string NetLine(std::string_view text)
{
    std::string s(text);
    s += "\r\n";
    return s;
}

std::string OneLineText(std::string_view text)
{
    // Only bytes below 0x20 (CR, LF and tab among them) become blanks, so the reason can never
    // break the line framing once NetLine adds its ending.
    std::string line(text.substr(0, 1024));
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return line;
}

bool MatchCommand(std::string_view line, std::string_view command, std::string& rest)
{
    // The size test comes first, so the compared prefix is exactly as long as the command; `rest`
    // keeps its original case and any leading blanks.
    if (line.size() < command.size() || !SameTextAscii(line.substr(0, command.size()), command)) return false;
    rest.assign(line.substr(command.size()));
    return true;
}

bool IsCommand(std::string_view line, std::string_view word)
{
    return SameTextAscii(line, word);
}

uint64_t SystemRandom64()
{
    uint64_t v = 0;
    RandomBytes(&v, sizeof v);
    return v;
}

std::string MakeChallenge()
{
    // Masking to 63 bits and drawing again on 2^63 - 1 leaves each value from 0 to 2^63 - 2
    // equally likely; %016llX always gives 16 digits, e.g. 5 becomes "0000000000000005".
    constexpr uint64_t kLimit = (uint64_t(1) << 63) - 1; // challenges lie below it
    // Starts at the rejected value so the loop draws at least once.
    uint64_t v = kLimit;
    while (v >= kLimit) {
        RandomBytes(&v, sizeof v);
        v &= kLimit;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(v));
    return text;
}

std::string DerivePasswordKey(std::string_view password)
{
    // kKeySize raw bytes; SaveNetworkSettings stores them as hexadecimal text.
    std::string key(kKeySize, '\0');
    pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const uint8_t*>(password.data()), kKeyRounds,
                       kKeySalt.size(), reinterpret_cast<const uint8_t*>(kKeySalt.data()), key.size(),
                       reinterpret_cast<uint8_t*>(key.data()));
    return key;
}

std::string EncryptPassword(std::string_view key, std::string_view challenge)
{
    // With no key there is nothing to hash; the empty result never passes SameResponse, which
    // refuses an empty expected answer.
    if (key.empty()) return {};
    return ToHex(HmacSha256(key, challenge));
}

std::string SlaveAnswer(std::string_view key, std::string_view challenge)
{
    std::string labelled = "slave:";
    labelled += challenge;
    return EncryptPassword(key, labelled);
}

namespace {

std::string SealTag(std::string_view sessionKey, TSealSide from, uint64_t number, std::string_view text)
{
    // the side and the number first, fixed in length, then the text
    std::string data = "line:";
    // The side is one byte ('M' or 'S') and the number eight bytes, lowest first, so the text
    // always starts at byte 14 and no text can shift into another side or number.
    data += char(from);
    for (int i = 0; i < 8; ++i)
        data += char((number >> (8 * i)) & 0xFF);
    data += text;
    // Only the first 16 of the HMAC's 32 bytes are kept, giving SealTagLength (32) hexadecimal
    // digits.
    return ToHex(std::string_view(HmacSha256(sessionKey, data)).substr(0, SealTagLength / 2));
}

} // namespace

std::string SessionKey(std::string_view key, std::string_view slaveChallenge,
                       std::string_view masterChallenge)
{
    // Both challenges enter, so the key differs whenever either challenge does, even under the
    // same password.
    std::string data = "session:";
    data += slaveChallenge;
    data += ':';
    data += masterChallenge;
    return HmacSha256(key, data);
}

std::string SealLine(std::string_view sessionKey, TSealSide from, uint64_t number, std::string_view text)
{
    std::string line = SealTag(sessionKey, from, number, text);
    line += ' ';
    line += text;
    return line;
}

std::optional<std::string> OpenSealedLine(std::string_view sessionKey, TSealSide from, uint64_t number,
                                          std::string_view line)
{
    // An inactive key refuses everything; a line must hold the 32-digit tag and a blank at
    // position 32, and the text after it may be empty.
    if (sessionKey.empty() || line.size() <= SealTagLength || line[SealTagLength] != ' ') return std::nullopt;
    const std::string_view text = line.substr(SealTagLength + 1);
    // The tag is recomputed over the received text and compared in constant time; since SealTag
    // writes lower case, an upper-case tag fails.
    if (!SameResponse(line.substr(0, SealTagLength), SealTag(sessionKey, from, number, text)))
        return std::nullopt;
    return std::string(text);
}

std::string TLineSeal::Seal(std::string_view text)
{
    // Before a session key exists lines pass unchanged, as during the password exchange.
    if (!Active()) return std::string(text);
    return SealLine(key_, own_, sent_++, text);
}

std::optional<std::string> TLineSeal::Open(std::string_view line)
{
    if (!Active()) return std::string(line);
    // Incoming lines were sealed by the other side, so its letter enters the tag.
    const TSealSide other = own_ == TSealSide::Master ? TSealSide::Slave : TSealSide::Master;
    auto text = OpenSealedLine(key_, other, received_, line);
    // The count moves only on success: a rejected line leaves the expected number as it was, and a
    // replayed or reordered line fails because its number no longer matches.
    if (text) ++received_;
    return text;
}

bool IsChallenge(std::string_view text)
{
    return text.size() == 16 &&
           std::all_of(text.begin(), text.end(), [](char c) { return HexDigitValue(c) >= 0; });
}

bool SameResponse(std::string_view received, std::string_view expected)
{
    // Only the length can leak, and the answers' lengths are fixed; an empty expected answer, as
    // EncryptPassword gives without a key, never matches, not even an empty reply.
    if (received.size() != expected.size() || expected.empty()) return false;
    return memeql_sec(received.data(), expected.data(), expected.size()) != 0;
}

std::string ToHex(std::string_view bytes)
{
    static const char hex[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

std::optional<std::string> FromHex(std::string_view text)
{
    // An odd length fails at once, since two digits make one byte.
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = HexDigitValue(text[i]), lo = HexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

namespace {

// The address as 16 bytes of IPv6 (IPv4 mapped), or nothing. A zone
// ("%eth0") is no part of the address.
std::optional<std::array<unsigned char, 16>> ParseAddress(std::string_view address, bool& v4)
{
    // Everything from '%' on is dropped before parsing, so "fe80::1%eth0" parses as fe80::1.
    const std::string text(address.substr(0, address.find('%')));
    std::array<unsigned char, 16> a{};
    unsigned char four[4];
    // IPv4 is tried first and stored in the mapped form ::ffff:a.b.c.d, so both spellings of one
    // IPv4 address yield the same 16 bytes.
    if (::inet_pton(AF_INET, text.c_str(), four) == 1) {
        a[10] = a[11] = 0xFF;
        std::copy(four, four + 4, a.begin() + 12);
        v4 = true;
        return a;
    }
    if (::inet_pton(AF_INET6, text.c_str(), a.data()) != 1) return std::nullopt;
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // An IPv6 text that is a mapped address counts as IPv4, so it is grouped by /24 like a plain
    // one.
    v4 = std::equal(kMapped, kMapped + 12, a.begin());
    return a;
}

std::string V4Text(const std::array<unsigned char, 16>& a, bool wholeAddress)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u%s", a[12], a[13], a[14], wholeAddress ? a[15] : 0u,
                  wholeAddress ? "" : "/24");
    return text;
}

std::string V6Prefix(const std::array<unsigned char, 16>& a)
{
    char text[48];
    // The first four 16-bit groups in %x, without leading zeros or compression: 2001:db8::1 gives
    // "2001:db8:0:0::/64".
    std::snprintf(text, sizeof text, "%x:%x:%x:%x::/64", (a[0] << 8) | a[1], (a[2] << 8) | a[3],
                  (a[4] << 8) | a[5], (a[6] << 8) | a[7]);
    return text;
}

} // namespace

std::string PeerNetwork(std::string_view address)
{
    bool v4 = false;
    const auto a = ParseAddress(address, v4);
    // Text that is no address, such as a host name, is returned as it stands, so it is counted
    // only with itself.
    if (!a) return std::string(address);
    return v4 ? V4Text(*a, false) : V6Prefix(*a);
}

std::string PeerHost(std::string_view address)
{
    bool v4 = false;
    const auto a = ParseAddress(address, v4);
    if (!a) return std::string(address);
    // An IPv6 host is its whole /64, the same text PeerNetwork gives.
    return v4 ? V4Text(*a, true) : V6Prefix(*a);
}

std::string HostAndPort(std::string_view host, uint16_t port)
{
    // Any colon means IPv6 and gets brackets, so the port's colon stays unambiguous: "::1" with
    // 5000 gives "[::1]:5000".
    const bool v6 = host.find(':') != std::string_view::npos;
    return (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
}

// ---------------------------------------------------------------- time limits

namespace {

// The longest `peers` answers wait for their verdicts at the rate wrong
// ones are judged.
std::chrono::milliseconds VerdictsTime(const TNetTimeouts& t, size_t peers)
{
    // With the default 4 guesses a second, 64 peers take 1000 * 64 / 4 = 16000 ms; a setting of 0
    // or less counts as 1, so there is no division by zero.
    return std::chrono::milliseconds(1000 * int64_t(peers) / std::max(1, t.GuessesPerSecond));
}

} // namespace

std::chrono::milliseconds AnswerWaitMost(const TNetTimeouts& t)
{
    // With the defaults: 30000 ms of penalty plus 16000 ms for 64 verdicts, 46000 ms.
    return t.PenaltyMost + VerdictsTime(t, kUnprovenMost);
}

std::chrono::milliseconds PlaceWaitMost(const TNetTimeouts& t)
{
    // every waiting peer ahead judged, or given up as silent a host's
    // places at a time
    const auto silentTurns = t.SilentGrace * int64_t(kWaitingMost / kUnprovenPerHost);
    // With the defaults, 64 / 4 = 16 turns of SilentGrace make 16000 ms, and the waiting table's
    // verdicts take 16000 ms too, so the larger adds 16000 to 46000 for 62000 ms.
    return AnswerWaitMost(t) + std::max(VerdictsTime(t, kWaitingMost), silentTurns);
}

std::chrono::milliseconds ProofPatience(const TNetTimeouts& t)
{
    // With the defaults 10000 + 62000 = 72000 ms.
    return t.Handshake + PlaceWaitMost(t);
}

} // namespace cx

namespace cx {

// ---------------------------------------------------------------- files bound to the session

static_assert(sizeof(sha256_ctx) <= sizeof(std::array<uint8_t, 112>), "the digest's state fits its room");

TFileDigest::TFileDigest()
{
    // The nettle context is built inside the opaque byte array, which the static_assert above
    // checks is large enough.
    sha256_init(reinterpret_cast<sha256_ctx*>(state_.data()));
}

void TFileDigest::Add(const void* data, size_t size)
{
    sha256_update(reinterpret_cast<sha256_ctx*>(state_.data()), size, static_cast<const uint8_t*>(data));
    // size_ counts the bytes, since the seal carries the length beside the digest.
    size_ += size;
}

TFileSeal TFileDigest::Seal()
{
    std::string digest(SHA256_DIGEST_SIZE, '\0');
    // nettle's digest call also resets the context, and size_ is reset with it, so the same object
    // can seal a further file from scratch.
    sha256_digest(reinterpret_cast<sha256_ctx*>(state_.data()), SHA256_DIGEST_SIZE,
                  reinterpret_cast<uint8_t*>(digest.data()));
    TFileSeal seal{size_, ToHex(digest)};
    size_ = 0;
    return seal;
}

TFileSeal SealOfBytes(std::string_view bytes)
{
    TFileDigest d;
    d.Add(bytes.data(), bytes.size());
    return d.Seal();
}

std::string SealedFileText(std::string_view path, const TFileSeal& seal)
{
    // The path comes first so that ParseSealedFile can split from the right, leaving the path free
    // to hold blanks.
    return std::string(path) + " " + std::to_string(seal.Size) + " " + seal.Digest;
}

bool ParseSealedFile(std::string_view text, std::string& path, TFileSeal& seal)
{
    // Splitting at the last two blanks lets the path hold blanks of its own; a blank at position 0
    // would leave no path, so it is refused. Example: "a b.png 12 " then 64 digits gives path "a
    // b.png" and size 12.
    const size_t last = text.rfind(' ');
    if (last == std::string_view::npos || last == 0) return false;
    const size_t middle = text.rfind(' ', last - 1);
    if (middle == std::string_view::npos || middle == 0) return false;
    const std::string_view digest = text.substr(last + 1), size = text.substr(middle + 1, last - middle - 1);
    // The digest must be 64 digits, all hexadecimal and lower case, the exact form ToHex writes.
    if (digest.size() != FileDigestLength || !FromHex(digest) || LowerAscii(digest) != digest) return false;
    uint64_t n = 0;
    // no setting: a peer's count of bytes
    const auto r = std::from_chars(size.data(), size.data() + size.size(), n);
    // in its one form (no sign, no leading zero)
    if (r.ec != std::errc() || std::to_string(n) != size) return false;
    // The outputs change only after every check passed.
    path.assign(text.substr(0, middle));
    seal = TFileSeal{n, std::string(digest)};
    return true;
}

std::string JobSizeText(int32_t width, int32_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

bool ParseJobSize(std::string_view text, int32_t& width, int32_t& height)
{
    // The first 'x' splits the text, so "10x20x30" fails: from_chars reads 20 from "20x30", but
    // the round trip does not match.
    const size_t x = text.find('x');
    if (x == std::string_view::npos) return false;
    int32_t w = 0, h = 0;
    // no setting: a peer's size, as the job line gives it
    const std::string_view a = text.substr(0, x), b = text.substr(x + 1);
    const auto ra = std::from_chars(a.data(), a.data() + a.size(), w);
    const auto rb = std::from_chars(b.data(), b.data() + b.size(), h);
    // each in its one form
    if (ra.ec != std::errc() || rb.ec != std::errc() || std::to_string(w) != a || std::to_string(h) != b)
        return false;
    // The outputs are set only on success.
    width = w;
    height = h;
    return true;
}

} // namespace cx
