// What the version check reads from the server's reply, and the servers'
// default addresses.
#include "online/net/VersionCheck.h"

#include <gtest/gtest.h>

#include "formats/mxStorage.h"
#include "online/net/MaterialLibrary.h"

using namespace cx;

TEST(VersionNumber, ReadsNumbersOnly)
{
    struct Case
    {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"4.77", 4.77},   {" 4,77 \r\n", 4.77},
        {"4.76\n", 4.76}, {"\t5\t", 5.0},
        {"4.8", 4.8},     {"10.01", 10.01},
        {"abc", {}},      {"", {}},
        {"  ", {}},       {"4.77abc", {}},
        {"4..77", {}},    {"4.", {}},
        {".5", {}},       {"-4.77", {}},
        {"+4.77", {}},    {"inf", {}},
        {"nan", {}},      {"0x4", {}},
        {"4 77", {}},     {"1e3", {}},
        {"4.7.7", {}},    {"<html>4.77</html>", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseVersionNumber(c.text), c.value) << c.text;
    // compared as numbers, not as text
    EXPECT_LT(*ParseVersionNumber("4.77"), *ParseVersionNumber("4.8"));
}

TEST(VersionNumber, DownloadShortcut)
{
    EXPECT_EQ(ShortcutUrl("[InternetShortcut]\r\nURL=https://x.example/dl\r\n"), "https://x.example/dl");
    EXPECT_EQ(ShortcutUrl("[InternetShortcut]\nurl = http://x.example/dl \n"), "");
    EXPECT_EQ(ShortcutUrl("[InternetShortcut]\nurl=HTTP://x.example/dl \n"), "HTTP://x.example/dl");
    EXPECT_EQ(ShortcutUrl("[InternetShortcut]\nURL=file:///bin/sh\n"), "");
    EXPECT_EQ(ShortcutUrl("URL=javascript:alert(1)"), "");
    EXPECT_EQ(ShortcutUrl(""), "");
    // the help link is read the same way
    EXPECT_EQ(ShortcutUrl("[InternetShortcut]\r\nURL=https://help.example.org/\r\n"),
              "https://help.example.org/");
    EXPECT_EQ(ShortcutUrl("[InternetShortcut]\n"), "");
}

TEST(OnlineSettings, DefaultServersAreNeverLookedUp)
{
    // the renderer's stored default and the one the host extension uses agree
    EXPECT_EQ(ResourceLine(18), DefaultMaterialServerRoot);
    EXPECT_TRUE(IsReservedHost(UrlHost(DefaultMaterialServerRoot)));
    EXPECT_TRUE(IsReservedHost(ResourceLine(16)));
}
