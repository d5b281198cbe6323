// Whether the window system the toolkit is about to use can be reached. The
// toolkit ends the process (an abort) when it cannot open its display; the
// program and the host extension ask first, so that they can say why and
// how to run without one instead.
#pragma once

#include <string>
#include <string_view>

namespace cx {

// The X display that the toolkit would connect to and that cannot be opened
// (the value of DISPLAY), or empty when there is none such: a platform
// without a display server (offscreen, ...), a Wayland session, or a
// display that answers. `platform` is the platform chosen for the toolkit
// (a "-platform" argument or QT_QPA_PLATFORM; empty: the desktop's own).
std::string UnreachableXDisplay(std::string_view platform);

} // namespace cx
