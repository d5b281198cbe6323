#include "qtsupport/DisplayCheck.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace cx {

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

} // namespace

std::string UnreachableXDisplay(std::string_view platform)
{
    const std::string display = Env("DISPLAY");
    if (display.empty()) return std::string();
    // The desktop's own platform is X only when no Wayland display is named;
    // with both, the toolkit's choice is not ours to guess.
    const bool x = platform.starts_with("xcb") || (platform.empty() && Env("WAYLAND_DISPLAY").empty());
    if (!x) return std::string();
    int screen = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
    const bool opened = c && xcb_connection_has_error(c) == 0;
    if (c) xcb_disconnect(c);
    return opened ? std::string() : display;
}

} // namespace cx
