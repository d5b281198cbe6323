// The desktop opens web pages for the program, and nothing else.
#include "online/ui/OnlineServices.h"

#include <gtest/gtest.h>

namespace cx {
namespace {

TEST(WebAddress, OnlyHttpAndHttpsAreHandedToTheDesktop)
{
    // an address from a shortcut file or a server is outside input
    for (const char* url :
         {"", "file:///bin/sh", "/usr/bin/xterm", "javascript:alert(1)", "ftp://x.example/",
          "mailto:a@x.example", "smb://host/share", "http//x.example", "https://exa mple.org/"})
        EXPECT_FALSE(OpenWebAddress(url)) << url;
}

} // namespace
} // namespace cx
