// The renderer program: the units start in their order, the splash shows
// while the main window is made, and the message loop runs until the window
// closes. The one optional argument is the model, OBJ or render data file;
// "--headless" runs it without the window (online/net/NetHeadless.h); "--help"
// and "--version" answer on standard output without a window.
#include <QApplication>
#include <QLocale>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/Look.h"
#include "app/ui/MainWindow.h"
#include "control/Document.h"
#include "control/RenderUnits.h"
#include "editors/widgets/Splash.h"
#include "online/net/NetHeadless.h"
#include "online/net/VersionCheck.h"
#include "qtsupport/DisplayCheck.h"
#include "qtsupport/QtText.h"
#include "scene/KeyValue.h"

namespace {

constexpr char kUsage[] = "Usage: candelorix [FILE]\n"
                          "       candelorix --headless --network slave|master [OPTIONS] [MODEL]\n"
                          "       candelorix --help | --version\n"
                          "\n"
                          "Opens the renderer's window; FILE is a model file (.cmz), an OBJ file\n"
                          "(.obj) or the render data of one (.cdz), opened at the start.\n"
                          "\n"
                          "  --help       this text\n"
                          "  --version    the program's version\n"
                          "  --headless   network rendering without a window:\n"
                          "                 --network slave [--port N] [--listen ADDRESS] [--share DIR]\n"
                          "                                 [--threads N] [--once]\n"
                          "                 --network master --hosts HOST[:PORT],... --passes N [--port N]\n"
                          "                                 [--share DIR] [--width W --height H]\n"
                          "                                 [--threads N] [--gather SECONDS] MODEL\n"
                          "\n"
                          "Exit codes of --headless:\n"
                          "  0  a slave was ended (a signal, or --once after its master left); a master\n"
                          "     rendered its passes and every slave sent samples (or it had none)\n"
                          "  1  an error: bad options, a model that cannot be rendered, a network that\n"
                          "     cannot start or a slave that cannot listen, a render that ended before\n"
                          "     its passes\n"
                          "  3  a master rendered all its passes, but a slave sent no samples (the\n"
                          "     reason is printed on standard error)\n"
                          "\n"
                          "The window needs a display. On a machine without one, run it on a\n"
                          "virtual display:\n"
                          "  xvfb-run -a -s '-screen 0 1600x1000x24' candelorix [FILE]\n";

std::string VersionText()
{
    char number[32];
    const auto r = std::to_chars(number, number + sizeof number, cx::ProgramVersion);
    return "Candelorix " + std::string(number, r.ptr) + "\n";
}

bool Set(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v;
}

// The platform the toolkit will use: a "-platform NAME" argument, else
// QT_QPA_PLATFORM, else empty (the desktop's own).
std::string_view ChosenPlatform(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return argv[i + 1];
    const char* env = std::getenv("QT_QPA_PLATFORM");
    return env ? env : "";
}

// Whether the window has somewhere to go. Without a display the toolkit
// aborts the process; this says why and how to run it instead.
bool DisplayAvailable(int argc, char** argv)
{
    const std::string_view platform = ChosenPlatform(argc, argv);
    // platforms that need no display server (offscreen, minimal, vnc, eglfs, ...)
    if (!platform.empty() && !platform.starts_with("xcb") && !platform.starts_with("wayland")) return true;
    if (platform.starts_with("xcb")) return Set("DISPLAY");
    if (platform.starts_with("wayland")) return Set("WAYLAND_DISPLAY");
    return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

constexpr char kNoDisplay[] =
    "candelorix: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): the window cannot open.\n";
constexpr char kHowToRunWithoutDisplay[] =
    "Run it on a virtual display:\n"
    "  xvfb-run -a -s '-screen 0 1600x1000x24' candelorix [FILE]\n"
    "or render over the network without a window:\n"
    "  candelorix --headless --network slave|master ...   (see candelorix --help)\n";

// The window and its message loop until it closes.
int RunWindow(cx::TDocument& doc, QApplication& app, int argc, char** argv)
{
    QApplication::setApplicationName("Candelorix");
    // the desktop's number format: captions, typed values and the files
    // that the system's format writes
    cx::TakeSystemSeparators(QLocale::system());
    cx::UseDarkLook(app);
    cx::TfrmSplash splash;
    splash.show();
    app.processEvents();
    cx::TfrmMain window(doc, &splash);
    if (argc > 1) window.SetCommandLineFile(argv[1]);
    window.show();
    const int rc = app.exec();
    window.ShutDown();
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    // answered before anything starts: no window, no display needed
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::fputs(VersionText().c_str(), stdout);
            return 0;
        }
        if (a == "--headless") break; // the options after it are the headless run's own
    }
    // the open model, which the window or the network process renders: the
    // program's own, handed on by call, and gone with the program's end
    const std::unique_ptr<cx::TDocument> document = cx::MakeShownDocument();
    cx::TDocument& doc = *document;
    cx::InitRenderUnits(doc);
    int rc = 0;
    // without the window: network rendering on machines without a display
    if (argc > 1 && std::string(argv[1]) == "--headless") {
        rc = cx::RunHeadless(doc, std::vector<std::string>(argv + 2, argv + argc));
        cx::FinalRenderUnits(doc);
        return rc;
    }
    if (!DisplayAvailable(argc, argv)) {
        std::fputs(kNoDisplay, stderr);
        std::fputs(kHowToRunWithoutDisplay, stderr);
        cx::FinalRenderUnits(doc);
        return 1;
    }
    // a display that is named but does not answer ends the toolkit with an abort
    if (const std::string display = cx::UnreachableDisplay(ChosenPlatform(argc, argv)); !display.empty()) {
        std::fprintf(stderr, "candelorix: cannot open the display %s: the window cannot open.\n",
                     display.c_str());
        std::fputs(kHowToRunWithoutDisplay, stderr);
        cx::FinalRenderUnits(doc);
        return 1;
    }
    {
        QApplication app(argc, argv);
        // the toolkit took its own options out: what starts with "-" now is
        // no file and no option of ours
        if (argc > 1 && argv[1][0] == '-') {
            std::fprintf(stderr, "candelorix: unknown option %s\nTry candelorix --help.\n", argv[1]);
            rc = 2;
        } else {
            rc = RunWindow(doc, app, argc, argv);
        }
    }
    cx::FinalRenderUnits(doc);
    return rc;
}
