#include "qtsupport/DisplayCheck.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace cx {

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool XDisplayOpens(const std::string& display)
{
    int screen = 0;
    xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
    const bool opened = c && xcb_connection_has_error(c) == 0;
    if (c) xcb_disconnect(c);
    return opened;
}

// Whether a compositor listens on the socket a Wayland display names: a
// path, or a name in XDG_RUNTIME_DIR, as the Wayland client library finds it.
bool WaylandDisplayOpens(const std::string& display)
{
    std::string path = display;
    if (path.front() != '/') {
        const std::string dir = Env("XDG_RUNTIME_DIR");
        if (dir.empty()) return false;
        path = dir + "/" + path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool opened = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return opened;
}

std::string Named(const std::string& display, const char* variable)
{
    return "\"" + display + "\" (" + variable + ")";
}

} // namespace

std::string UnreachableDisplay(std::string_view platform)
{
    const std::string x = Env("DISPLAY");
    const std::string wayland = Env("WAYLAND_DISPLAY");
    // A Wayland socket handed over (WAYLAND_SOCKET) is the toolkit's to judge.
    const bool waylandSocket = !Env("WAYLAND_SOCKET").empty();
    if (platform.starts_with("xcb"))
        return x.empty() || XDisplayOpens(x) ? std::string() : Named(x, "DISPLAY");
    if (platform == "wayland")
        return waylandSocket || wayland.empty() || WaylandDisplayOpens(wayland)
                   ? std::string()
                   : Named(wayland, "WAYLAND_DISPLAY");
    if (!platform.empty() || waylandSocket) return std::string();
    // The desktop's own platform: a named Wayland display first, X after it
    // when that cannot be opened.
    if (!wayland.empty() && WaylandDisplayOpens(wayland)) return std::string();
    if (!x.empty() && XDisplayOpens(x)) return std::string();
    if (wayland.empty()) return x.empty() ? std::string() : Named(x, "DISPLAY");
    return x.empty() ? Named(wayland, "WAYLAND_DISPLAY")
                     : Named(wayland, "WAYLAND_DISPLAY") + " or " + Named(x, "DISPLAY");
}

} // namespace cx
