// The network-render line protocol: framing, the commands, the password
// exchange with its time limits, and the sealed lines after it. Text lines end with CR LF; a receiver keeps
// what arrived after the last line end until the rest of that line comes, and a line longer than
// MaxNetLineLength ends the connection.
//
// Password exchange: the slave sends "PswdReq:" + a random challenge, the
// master answers "Pswd:" + EncryptPassword(key, challenge), an HMAC-SHA256
// of the challenge under a key derived from the password. Once the slave
// said "Ready", the master proves the slave in turn: it sends "PswdReq:" + a
// challenge of its own and the slave answers "Pswd:" + SlaveAnswer(key,
// challenge), an HMAC of the challenge behind a role label, so that no
// answer of one direction ever serves the other. The password never crosses
// the wire, and one seen exchange gives nothing that answers the next
// challenge. The store keeps the derived key only, never the password.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cx {

// A job path is short; a line of this length is no line of ours.
inline constexpr size_t MaxNetLineLength = 4096;

// Splits a byte stream into lines at LF, dropping the CR before it.
class TLineSplitter
{
  public:
    // Appends received bytes and moves every completed line to `lines`.
    // False when the unfinished line grew beyond MaxNetLineLength (the
    // connection must end; nothing more is taken).
    bool Feed(std::string_view data, std::vector<std::string>& lines);
    // Bytes of the unfinished line.
    size_t Pending() const { return partial_.size(); }

  private:
    std::string partial_;
};

// The line as sent: text + CR LF.
std::string NetLine(std::string_view text);
// A text as one line of a bounded length (a reason sent to the peer):
// control characters become blanks, and it ends after 1024 bytes.
std::string OneLineText(std::string_view text);

// Whether `line` starts with `command` (ASCII case ignored); `rest` gets the
// text after it.
bool MatchCommand(std::string_view line, std::string_view command, std::string& rest);
// Whether `line` is `word` and nothing else (ASCII case ignored).
bool IsCommand(std::string_view line, std::string_view word);

// A challenge: 16 upper-case hexadecimal digits of a random number from 0 to
// 2^63 - 2, drawn from the system's random source.
std::string MakeChallenge();

// 64 bits from the system's random source.
uint64_t SystemRandom64();

// The key of a password: PBKDF2-HMAC-SHA256 with the protocol's own salt,
// 32 bytes. Both ends derive it from the same password.
std::string DerivePasswordKey(std::string_view password);

// The answer to a challenge: 64 lower-case hexadecimal digits of
// HMAC-SHA256(key, challenge). An empty key gives an empty answer (no
// password set: nothing to prove, and nothing that a slave with a password
// accepts).
std::string EncryptPassword(std::string_view key, std::string_view challenge);

// The slave's answer to a master's challenge: as EncryptPassword, of the
// role label "slave:" and the challenge (a challenge is hexadecimal digits
// only, so this input is never one the master answers).
std::string SlaveAnswer(std::string_view key, std::string_view challenge);

// The key of the session that follows a proof: an HMAC under the password's
// key of the slave's challenge and the master's.
std::string SessionKey(std::string_view key, std::string_view slaveChallenge,
                       std::string_view masterChallenge);

// Who sent a sealed line.
enum class TSealSide : char { Master = 'M', Slave = 'S' };

// Hexadecimal digits of a seal's tag (128 bits).
inline constexpr size_t SealTagLength = 32;

// A sealed line: the tag (SealTagLength lower-case hexadecimal digits), a
// blank and the text. `number` counts the sender's sealed lines from 0.
std::string SealLine(std::string_view sessionKey, TSealSide from, uint64_t number, std::string_view text);
// The text of a sealed line; nothing when its tag is not the one of this
// key, sender and number.
std::optional<std::string> OpenSealedLine(std::string_view sessionKey, TSealSide from, uint64_t number,
                                          std::string_view line);

// One end of a sealed session: seals what it sends and opens what comes,
// counting the lines of each direction. Inactive (sealing nothing) until a
// session key is given.
class TLineSeal
{
  public:
    TLineSeal() = default;
    TLineSeal(std::string sessionKey, TSealSide own) : key_(std::move(sessionKey)), own_(own) {}
    bool Active() const { return !key_.empty(); }
    std::string Seal(std::string_view text);
    // Nothing when the line is not the next one of the other side.
    std::optional<std::string> Open(std::string_view line);

  private:
    std::string key_;
    TSealSide own_ = TSealSide::Master;
    uint64_t sent_ = 0;
    uint64_t received_ = 0;
};

// Whether the text has the form of a challenge (16 hexadecimal digits).
bool IsChallenge(std::string_view text);

// Compares an answer with the expected one in time that depends only on
// their lengths.
bool SameResponse(std::string_view received, std::string_view expected);

// Lower-case hexadecimal text of bytes, and back (nothing for text that is
// not an even number of hexadecimal digits).
std::string ToHex(std::string_view bytes);
std::optional<std::string> FromHex(std::string_view text);

// The network a peer's address lies in, as failed guesses are counted: an
// IPv4 address (also one mapped into IPv6) by its /24, "a.b.c.0/24"; an IPv6
// address by its /64, "a:b:c:d::/64". One machine commonly holds many
// addresses of one such network, so rotating through them gains nothing.
// Text that is no address is its own network.
std::string PeerNetwork(std::string_view address);
// The machine an address stands for, as peers are counted while they prove
// the password: an IPv4 address itself (a mapped one unmapped), an IPv6
// address by its /64.
std::string PeerHost(std::string_view address);

// A peer as messages name it: its host and port ("[v6]:port" for an IPv6
// address), since many peers may share one address.
std::string HostAndPort(std::string_view host, uint16_t port);

// ---------------------------------------------------------------- files bound to the session

// What binds a file that crosses the shared folder to the session: its
// length and the SHA-256 of its bytes. It travels in a line of the session
// (sealed once the password is proven), so that whoever can only write the
// shared folder cannot make either side take bytes of its own: the reader
// takes the file only when the bytes it read are these.
struct TFileSeal
{
    uint64_t Size = 0;
    std::string Digest; // 64 lower-case hexadecimal digits

    bool operator==(const TFileSeal&) const = default;
};

// Hexadecimal digits of a seal's digest.
inline constexpr size_t FileDigestLength = 64;

// The SHA-256 of bytes, a piece at a time.
class TFileDigest
{
  public:
    TFileDigest();
    void Add(const void* data, size_t size);
    // The seal of what was added (the digest ends with it).
    TFileSeal Seal();

  private:
    std::array<uint8_t, 112> state_{}; // nettle's sha256 context, held opaque
    uint64_t size_ = 0;
};
TFileSeal SealOfBytes(std::string_view bytes);

// A file of a job: its path relative to the shared folder ('/' between
// folders) and its seal.
struct TJobFile
{
    std::string Path;
    TFileSeal Seal;

    bool operator==(const TJobFile&) const = default;
};

// A file of the session on the wire: its path, its length and its digest,
// a blank between them ("job/wood.png 1234 3f5a..."): the path, which may
// hold blanks, is what stands before the last two.
std::string SealedFileText(std::string_view path, const TFileSeal& seal);
// Nothing when the text is not of that form.
bool ParseSealedFile(std::string_view text, std::string& path, TFileSeal& seal);

// Master to slave, before the job's command ("Render:" and the others): the
// job's render size ("JobSize:" + width + "x" + height) and each file of
// the job folder ("JobFile:" + SealedFileText, the path relative to the
// shared folder). A slave takes a job only with its size and the files it
// names, each as sealed.
std::string JobSizeText(int32_t width, int32_t height);
bool ParseJobSize(std::string_view text, int32_t& width, int32_t& height);
// Files a job may name.
inline constexpr size_t MaxJobFiles = 4096;

// ---------------------------------------------------------------- the job and the time limits

// What a slave is told after "Ready": 0 render from scratch, 1 restart with
// new settings, 2 resume, 3 restart with grass regenerated.
enum : int32_t { nkRender = 0, nkRestart = 1, nkResume = 2, nkRestartRegenGrass = 3 };

// Time limits of the handshake, as both ends keep them (NetTimeouts() holds
// those of the next network).
struct TNetTimeouts
{
    // An accepted peer that has not proven the password by then is dropped
    // (and counts as a wrong guess), and so is one that holds the slave's
    // master slot and has said nothing it should do; a master drops a slave
    // likewise.
    std::chrono::milliseconds Handshake{10000};
    // A failed guess makes its network (IPv4 /24, IPv6 /64) wait before its
    // next answer is judged: this long after the first failure, twice as
    // long after each further one in a row, up to PenaltyMost.
    std::chrono::milliseconds PenaltyBase{250};
    std::chrono::milliseconds PenaltyMost{30000};
    // Judged failures from anywhere in any one second: once this many came,
    // every answer waits for the next (in the order they came), so many
    // networks guess no faster than this together.
    int32_t GuessesPerSecond = 4;
    // A challenged peer that has said nothing for this long is no master
    // about to answer: a peer waiting for a place may take its place.
    std::chrono::milliseconds SilentGrace{1000};
    // A master tries a slave again this long after it was told "Busy", had
    // no place or was dropped before the job; twice as long after each
    // further such attempt, up to four times as long.
    std::chrono::milliseconds RetryAfter{1000};
};

// Peers of a slave proving the password at one time: from one host, and in
// all; and peers waiting for a place: from one host, and in all (while all
// are taken, a host that holds the most of them gives its newest up to a
// newcomer from a host that holds fewer).
inline constexpr size_t kUnprovenPerHost = 4;
inline constexpr size_t kUnprovenMost = 64;
inline constexpr size_t kWaitingPerHost = 4;
inline constexpr size_t kWaitingMost = 64;

// A peer's answer waits for the wait of its network as it stood when the
// peer came, and for its turn behind those that came before it; waiting for
// a place to be challenged runs within that time. So a master that answers
// at once has its verdict within
//   AnswerWaitMost: its network's wait and a full table of verdicts, when
//                   the others are peers at its own address (or its own
//                   network), whatever they do, as many as the places to
//                   wait hold (more are told there is no place);
//   PlaceWaitMost:  that and the waiting peers' turns, whatever comes; a
//                   peer that waited that long for a place is told so.
std::chrono::milliseconds AnswerWaitMost(const TNetTimeouts& t);
std::chrono::milliseconds PlaceWaitMost(const TNetTimeouts& t);
// How long a master gives a slave to come to the job once connected: the
// longest the slave takes to judge it, and the handshake's time.
std::chrono::milliseconds ProofPatience(const TNetTimeouts& t);

} // namespace cx
