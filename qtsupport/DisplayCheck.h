// Whether the window system the toolkit is about to use can be reached. The
// toolkit ends the process (an abort) when it cannot open its display; the
// program and the host extension ask first, so that they can say why and
// how to run without one instead.
#pragma once

#include <string>
#include <string_view>

namespace cx {

// The displays that the toolkit would try and that cannot be opened, named
// with their variables ("\":84\" (DISPLAY)", "\"wayland-1\"
// (WAYLAND_DISPLAY) or \":84\" (DISPLAY)"), or empty when the toolkit can
// open one: a platform without a display server (offscreen, ...), a
// Wayland display that answers, or an X display that answers. `platform` is
// the platform chosen for the toolkit (a "-platform" argument or
// QT_QPA_PLATFORM; empty: the desktop's own).
std::string UnreachableDisplay(std::string_view platform);

} // namespace cx
