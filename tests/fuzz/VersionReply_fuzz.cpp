// The version server's reply, as the version check takes it, and the same
// bytes as the internet shortcut beside the program ("Download.url") that
// the "download it now" answer opens. An unreadable reply changes nothing; a
// readable one is kept as read, and an automatic check announces a version
// once. A shortcut gives one web address or none.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "online/net/VersionCheck.h"
#include "store/Registry.h"
#include "tests/fuzz/FuzzCommon.h"
#include "text/AsciiText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace cx;
    using fuzz::Require;
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::string store = fuzz::WorkFolder() + "Candelorix4.reg";
    std::error_code ec;
    std::filesystem::remove(store, ec);

    const std::optional<double> number = ParseVersionNumber(body);
    const TWorker automatic = TakeVersionReply(body, false);
    if (!number) {
        Require(automatic == wkNone, "an unreadable reply announces nothing");
        Require(!std::filesystem::exists(store), "an unreadable reply changes nothing");
        Require(TakeVersionReply(body, true) == wkGetVerErrDlg, "an unreadable reply is an error when asked");
    } else {
        Require(std::isfinite(*number) && *number >= 0, "a version is a number of at least 0");
        Require(RegReadFloat("LastVersionChecked", -1) == double(float(*number)),
                "the number read is kept as it was read");
        Require(automatic == wkNone || automatic == wkNewVersion, "an automatic check only announces");
        Require(TakeVersionReply(body, false) == wkNone, "an automatic check announces a version once");
        const TWorker manual = TakeVersionReply(body, true);
        Require(manual == wkNewVersion || manual == wkNoNewVerDlg, "a check when asked always answers");
    }

    const std::string url = ShortcutUrl(body);
    if (!url.empty()) {
        const std::string scheme = LowerAscii(url.substr(0, 8));
        Require(scheme.rfind("http://", 0) == 0 || scheme.rfind("https://", 0) == 0,
                "a shortcut opens web addresses only");
        Require(url.find_first_of("\r\n") == std::string::npos && TrimControls(url) == url,
                "a shortcut's address is one line without blanks around it");
    }
    const std::string shortcut = fuzz::WriteInput("Download.url", body);
    Require(ShortcutFileUrl(shortcut) == ShortcutUrl(body.substr(0, MaxShortcutFileBytes)),
            "the shortcut file reads as its text");
    return 0;
}
