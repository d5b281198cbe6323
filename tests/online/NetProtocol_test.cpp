// The line framing and the password exchange of network rendering.
#include "online/net/NetProtocol.h"
#include "online/net/NetTransport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace cx;

TEST(LineSplitter, SegmentsJoinAndSplitLines)
{
    struct Case
    {
        std::vector<std::string> segments;
        std::vector<std::string> lines;
        size_t pending;
    };
    const Case cases[] = {
        // one line over several segments, the CR LF split between them
        {{"Ren", "der:job/a.cmz\r", "\n"}, {"Render:job/a.cmz"}, 0},
        // several lines in one segment, in order, the last one unfinished
        {{"Pswd:ab\r\nRender:x\r\nReq"}, {"Pswd:ab", "Render:x"}, 3},
        {{"Pswd:ab\r\nRender:x\r\nReq", "uestUpdate\r\n"}, {"Pswd:ab", "Render:x", "RequestUpdate"}, 0},
        // a bare LF ends a line too; empty lines are lines
        {{"Ready\n\r\nBusy\r\n"}, {"Ready", "", "Busy"}, 0},
        // a CR inside a line stays
        {{"a\rb\r\n"}, {"a\rb"}, 0},
    };
    for (const auto& c : cases) {
        TLineSplitter s;
        std::vector<std::string> lines;
        for (const auto& seg : c.segments)
            EXPECT_TRUE(s.Feed(seg, lines));
        EXPECT_EQ(lines, c.lines) << c.segments.front();
        EXPECT_EQ(s.Pending(), c.pending) << c.segments.front();
    }
}

TEST(LineSplitter, OverLongLineEndsTheStream)
{
    std::vector<std::string> lines;
    {
        // the longest line passes, also with its CR LF in pieces
        TLineSplitter s;
        const std::string longest(MaxNetLineLength, 'a');
        EXPECT_TRUE(s.Feed(longest + "\r", lines));
        EXPECT_TRUE(s.Feed("\n", lines));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].size(), MaxNetLineLength);
    }
    {
        // one more byte, whether it arrives at once or in pieces, ends it
        TLineSplitter s;
        EXPECT_FALSE(s.Feed(std::string(MaxNetLineLength + 1, 'a') + "\r\n", lines));
        TLineSplitter t;
        bool ok = true;
        for (int i = 0; i < 100 && ok; ++i)
            ok = t.Feed(std::string(100, 'b'), lines);
        EXPECT_FALSE(ok);
        EXPECT_LE(t.Pending(), MaxNetLineLength + 1);
    }
}

TEST(LineCommands, MatchIgnoringCase)
{
    std::string rest;
    EXPECT_TRUE(MatchCommand("render:job/a.cmz", "Render:", rest));
    EXPECT_EQ(rest, "job/a.cmz");
    EXPECT_TRUE(MatchCommand("RESTARTRENDER:", "RestartRender:", rest));
    EXPECT_EQ(rest, "");
    EXPECT_FALSE(MatchCommand("Rend", "Render:", rest));
    EXPECT_FALSE(MatchCommand(" Render:x", "Render:", rest));
    EXPECT_TRUE(IsCommand("requestupdate", "RequestUpdate"));
    EXPECT_FALSE(IsCommand("RequestUpdate now", "RequestUpdate"));
    EXPECT_EQ(NetLine("Ready"), "Ready\r\n");
}

TEST(PasswordExchange, ChallengesAreRandomHexBelowTheLimit)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string c = MakeChallenge();
        ASSERT_EQ(c.size(), 16u);
        for (char ch : c)
            EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) << c;
        EXPECT_LE(c[0], '7') << c; // below 2^63
        seen.insert(c);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(PasswordExchange, KnownVectors)
{
    // HMAC-SHA256, RFC 4231 test case 2
    EXPECT_EQ(EncryptPassword("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // the key of a password and the answer to a challenge under it, as an
    // independent PBKDF2 and HMAC implementation computes them
    const std::string key = DerivePasswordKey("correct horse");
    EXPECT_EQ(ToHex(key), "a28f3ea91fc4c772eff26440ce958f65c2c78c273e7c96f39277b90cc345c46d");
    EXPECT_EQ(EncryptPassword(key, "0123456789ABCDEF"),
              "0200cab5a12443344e9da6c1f2625b32009aa39ebef6eefb1d09d4912610595f");
    // the answer holds nothing of the password and changes with the challenge
    EXPECT_NE(EncryptPassword(key, "0123456789ABCDEE"), EncryptPassword(key, "0123456789ABCDEF"));
    EXPECT_EQ(EncryptPassword("", "0123456789ABCDEF"), "");
}

TEST(PasswordExchange, ResponsesCompareWhole)
{
    const std::string a = EncryptPassword(DerivePasswordKey("pw"), "00000000000000AA");
    EXPECT_TRUE(SameResponse(a, a));
    std::string b = a;
    b.back() = b.back() == '0' ? '1' : '0';
    EXPECT_FALSE(SameResponse(b, a));
    EXPECT_FALSE(SameResponse(a.substr(1), a));
    EXPECT_FALSE(SameResponse("", "")); // no password: nothing proves anything
}

TEST(PasswordExchange, HexRoundTrip)
{
    const std::string bytes("\x00\x01\xfe\xff", 4);
    EXPECT_EQ(ToHex(bytes), "0001feff");
    EXPECT_EQ(FromHex("0001FEff"), bytes);
    EXPECT_FALSE(FromHex("abc"));
    EXPECT_FALSE(FromHex("zz"));
}

TEST(SealedSession, KnownVectorsAndTheLayoutOnTheWire)
{
    // as an independent HMAC implementation computes them: the session's key
    // of a password's key and both challenges, a line's tag of the session's
    // key, its sender, its number (8 bytes, least significant first) and
    // its text
    const std::string key = DerivePasswordKey("correct horse");
    const std::string session = SessionKey(key, "0123456789ABCDEF", "FEDCBA9876543210");
    EXPECT_EQ(ToHex(session), "e633b9ef78970749d06d7a09fe35c1862648caeab193bf564b1f75073de118a7");
    EXPECT_EQ(SealLine(session, TSealSide::Master, 0, "Render:house/house.cmz"),
              "8f8b41f81c6b096169c339e1432e7430 Render:house/house.cmz");
    EXPECT_EQ(SealLine(session, TSealSide::Slave, 1, "Update:house/$abc123.tmp"),
              "6182b90160a02ed82d6127bd9d1d066c Update:house/$abc123.tmp");
}

TEST(SealedSession, OnlyTheNextLineOfTheOtherSideOpens)
{
    const std::string key = DerivePasswordKey("pw");
    const std::string session = SessionKey(key, "0000000000000001", "0000000000000002");
    TLineSeal master(session, TSealSide::Master), slave(session, TSealSide::Slave);
    const std::string first = master.Seal("Render:job/a.cmz");
    const std::string second = master.Seal("RequestUpdate");
    std::string altered = first;
    altered.back() = 'x';
    std::string tagOnly = first.substr(0, SealTagLength + 1);
    struct Case
    {
        const char* what;
        std::string line;
    };
    const Case refused[] = {
        {"plain text", "Render:job/a.cmz"},
        {"out of order", second},
        {"text changed", altered},
        {"another session's key", SealLine(SessionKey(key, "0000000000000001", "0000000000000003"),
                                           TSealSide::Master, 0, "Render:job/a.cmz")},
        {"the password's key itself", SealLine(key, TSealSide::Master, 0, "Render:job/a.cmz")},
        {"sent by the other side", SealLine(session, TSealSide::Slave, 0, "Render:job/a.cmz")},
        {"no blank after the tag", first.substr(0, SealTagLength) + "Render:job/a.cmz"},
        {"nothing after the tag", tagOnly.substr(0, SealTagLength)},
        {"", ""},
    };
    for (const Case& c : refused)
        EXPECT_FALSE(slave.Open(c.line)) << c.what;
    // a refused line takes no number: the next true line still opens
    EXPECT_EQ(slave.Open(first), "Render:job/a.cmz");
    // replayed: refused
    EXPECT_FALSE(slave.Open(first));
    EXPECT_EQ(slave.Open(second), "RequestUpdate");
    // an empty text is a line too
    EXPECT_EQ(slave.Open(master.Seal("")), "");
    // the other way
    EXPECT_EQ(master.Open(slave.Seal("Update:job/$a.tmp")), "Update:job/$a.tmp");
    // without a session nothing is sealed
    TLineSeal none;
    EXPECT_EQ(none.Seal("Ready"), "Ready");
    EXPECT_EQ(none.Open("Ready"), "Ready");
}

TEST(PeerAddresses, GuessesCountByNetworkPeersByHost)
{
    struct TCase
    {
        const char* address;
        const char* network;
        const char* host;
    };
    const TCase cases[] = {
        {"127.10.3.200", "127.10.3.0/24", "127.10.3.200"},
        {"192.168.1.7", "192.168.1.0/24", "192.168.1.7"},
        // a slave listening on "::" sees IPv4 peers mapped: the same network and host
        {"::ffff:192.168.1.7", "192.168.1.0/24", "192.168.1.7"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::9", "2001:db8:1:2::/64", "2001:db8:1:2::/64"},
        {"fe80::1%eth0", "fe80:0:0:0::/64", "fe80:0:0:0::/64"},
        {"::1", "0:0:0:0::/64", "0:0:0:0::/64"},
        {"no address", "no address", "no address"},
        {"", "", ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(PeerNetwork(c.address), c.network) << c.address;
        EXPECT_EQ(PeerHost(c.address), c.host) << c.address;
    }
}

// A file that crosses the shared folder is bound by its length and the
// SHA-256 of its bytes, and named on the wire by its path (blanks allowed)
// and those two in their one form.
TEST(FileSeals, KnownDigestsAndTheFormOnTheWire)
{
    EXPECT_EQ(SealOfBytes("abc").Digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(SealOfBytes("").Digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // a piece at a time, the same
    TFileDigest pieces;
    pieces.Add("a", 1);
    pieces.Add("bc", 2);
    EXPECT_EQ(pieces.Seal(), (TFileSeal{3, SealOfBytes("abc").Digest}));

    const TFileSeal seal = SealOfBytes("samples");
    const std::string text = SealedFileText("My House/$abc123.tmp", seal);
    EXPECT_EQ(text, "My House/$abc123.tmp 7 " + seal.Digest);
    std::string path;
    TFileSeal read;
    ASSERT_TRUE(ParseSealedFile(text, path, read));
    EXPECT_EQ(path, "My House/$abc123.tmp");
    EXPECT_EQ(read, seal);
    const std::string digest = seal.Digest;
    for (const std::string& wrong :
         {std::string("job/a.png"), "job/a.png " + digest, "7 " + digest, "job/a.png 07 " + digest,
          "job/a.png -7 " + digest, "job/a.png +7 " + digest, "job/a.png 7 " + digest.substr(1),
          "job/a.png 7 " + digest + "0", "job/a.png 7 ABC" + digest.substr(3),
          "job/a.png 7 " + std::string(63, '0') + "g", "job/a.png 99999999999999999999 " + digest,
          "job/a.png  " + digest})
        EXPECT_FALSE(ParseSealedFile(wrong, path, read)) << wrong;

    int32_t w = 0, h = 0;
    ASSERT_TRUE(ParseJobSize(JobSizeText(640, 480), w, h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    ASSERT_TRUE(ParseJobSize("-4x3", w, h));
    EXPECT_EQ(w, -4);
    for (const char* wrong : {"640", "640x", "x480", "0640x480", "640 x 480", "640x480x2", "+640x480",
                              "99999999999x1", "640X480", ""})
        EXPECT_FALSE(ParseJobSize(wrong, w, h)) << wrong;
}

// What a peer keeps sending that is refused is told once a second: the
// first at once, the rest counted; a counted line names every kind of
// refusal it counts (a kind: the text but its numbers and what the peer
// sent), not only the last, a few kinds at most.
TEST(RefusalTeller, ACountedLineNamesEveryKindItCounts)
{
    asio::io_context io;
    TRefusalTeller teller(io);
    std::vector<std::string> told;
    teller.SetReport([&told](const std::string& text) { told.push_back(text); });
    const std::string from = "Update from 127.0.0.1:40000 refused: ";
    teller.Tell(from + "The render update holds 67108864 pixels, the job 3072.");
    ASSERT_EQ(told.size(), 1u) << "the first at once";
    teller.Tell(from + "The render update holds 33554432 pixels, the job 3072.");
    teller.Tell(
        from + "it claims 12 passes, more than a slave renders in the 0.4 s since it was first sent the job");
    teller.Tell("\"NewSamples:x\" from 127.0.0.1:40001 refused: no count of samples");
    teller.Tell("\"NewSamples:-5\" from 127.0.0.1:40001 refused: no count of samples");
    EXPECT_EQ(told.size(), 1u);
    teller.Flush();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1],
              "4 refusals in the last second: 1 x \"" + from +
                  "The render update holds 33554432 pixels, the job 3072.\"; 1 x \"" + from +
                  "it claims 12 passes, more than a slave renders in the 0.4 s since it was first sent "
                  "the job\"; 2 x \"\"NewSamples:-5\" from 127.0.0.1:40001 refused: no count of samples\"");
    // of one kind: as the line always said
    teller.Tell(from + "none was asked for");
    teller.Tell(from + "none was asked for");
    teller.Tell(from + "none was asked for");
    teller.Flush();
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[2], from + "none was asked for (3 such refusals in the last second)");
    // beyond the kinds a line names, the rest counted together
    for (int i = 0; i < 12; ++i)
        teller.Tell("refused: reason " + std::string(1, char('a' + i)));
    teller.Flush();
    ASSERT_EQ(told.size(), 4u);
    EXPECT_EQ(told[3].rfind("12 refusals in the last second: 1 x \"refused: reason a\";", 0), 0u) << told[3];
    EXPECT_NE(told[3].find("1 x \"refused: reason h\"; 4 x of other kinds"), std::string::npos) << told[3];
}
