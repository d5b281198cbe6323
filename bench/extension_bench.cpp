// Host extension export benchmark: builds a generated host model of about a
// million triangles in the JSON stand-in (unique geometry in groups, half of
// it textured, and a component placed many times), then runs one whole
// export through the extension's entry points with headless windows and
// prints the time, the triangles per second and the MB/s of the model file.
//
//   extension_bench [--triangles N] [--keep]

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "extension/export/ExportForm.h"
#include "extension/export/Extension.h"
#include "extension/export/ExtensionPorts.h"
#include "extension/export/JsonHost.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

// Status view for a run without windows. Every window call does nothing, IsShown always answers
// false, SetLabel counts its calls into labels, and ShowMessage echoes the text to stderr.
// RunSaveDialog always returns the path given at construction, so an export writes to that file
// without a dialog.
class TBenchView : public cx::ext::IStatusView
{
  public:
    explicit TBenchView(std::string out) : out_(std::move(out)) {}
    void ShowAndRaise() override {}
    void CloseWindow() override {}
    bool IsShown() override { return false; }
    void SetLabel(const std::string&) override { ++labels; }
    void SetButtonEnabled(bool) override {}
    void SetBusyCursor(bool) override {}
    // Both arguments are ignored. Every TBenchView made by TBenchWindows holds the same path, dir
    // + "/bench.cmz".
    std::optional<std::string> RunSaveDialog(const std::string&, const std::string&) override { return out_; }
    void ShowMessage(const std::string& text) override
    {
        std::fprintf(stderr, "message: %s\n", text.c_str());
    }
    // Shared by every TBenchView and never reset, so it totals the labels of all views made during
    // the run. main prints it as labels=.
    static inline int labels = 0;

  private:
    std::string out_;
};

// Browser view whose calls do nothing and which always reports itself as not shown.
class TBenchBrowser : public cx::ext::IBrowserView
{
  public:
    void ShowAndRaise() override {}
    void CloseWindow() override {}
    bool IsShown() override { return false; }
};

// Window factory installed with InstallExtensionWindows. Each CreateStatusView returns a new
// TBenchView with the stored output path. ProcessMessages runs no message loop and only counts its
// calls into pumps, which main prints.
class TBenchWindows : public cx::ext::IExtensionWindows
{
  public:
    explicit TBenchWindows(std::string out) : out_(std::move(out)) {}
    std::unique_ptr<cx::ext::IStatusView> CreateStatusView(cx::ext::TfrmMatEditor&) override
    {
        return std::make_unique<TBenchView>(out_);
    }
    std::unique_ptr<cx::ext::IBrowserView> CreateBrowserView() override
    {
        return std::make_unique<TBenchBrowser>();
    }
    void ProcessMessages() override { ++pumps; }
    int pumps = 0;

  private:
    std::string out_;
};

// Script bridge installed with InstallRubyBridge. Only the "exportCandelorix" method does
// anything: it calls ExportCandelorixModel with application, faces and out, which main fills in
// before the export is started. Any other method is ignored, and every call returns true.
class TBenchScript : public cx::ext::IRubyBridge
{
  public:
    bool CallScript(const std::string& method, const std::optional<std::string>&) override
    {
        if (method == "exportCandelorix")
            cx::ext::ExportCandelorixModel(application.c_str(), faces.c_str(), out.c_str(),
                                           "C:/bench/model.skp", camera);
        return true;
    }
    std::string application, faces, out;
    // Seven values passed unchanged as the camera argument of each export call.
    float camera[7] = {35, 0, -500, 200, 0, 1, 0};
};

// Builds one point as the JSON array [x, y, z].
Json Point(double x, double y, double z)
{
    return Json::array({x, y, z});
}

// A wavy sheet of quads, like terrain: every quad a face of two triangles.
Json Sheet(int columns, int rows, double x0, double y0, int seed, bool textured)
{
    Json faces = Json::array();
    // Height of grid corner (i, j), between -10 and 10. seed shifts the phase so that each group
    // gets a different surface; with seed 0, h(0, 0) is 0.
    auto h = [&](int i, int j) { return 10 * std::sin(0.3 * (i + seed)) * std::cos(0.2 * (j + seed)); };
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            Json face = Json::object();
            // Corners of a 10 x 10 square in the order (x0, y0), (x0+10, y0), (x0+10, y0+10), (x0,
            // y0+10). The uv_front pairs below follow the same order.
            face["points"] = Json::array({Point(x0 + i * 10, y0 + j * 10, h(i, j)),
                                          Point(x0 + i * 10 + 10, y0 + j * 10, h(i + 1, j)),
                                          Point(x0 + i * 10 + 10, y0 + j * 10 + 10, h(i + 1, j + 1)),
                                          Point(x0 + i * 10, y0 + j * 10 + 10, h(i, j + 1))});
            // Gently curved quads are not planar: keep them flat for the host.
            for (int k = 0; k < 4; ++k)
                face["points"][static_cast<size_t>(k)][2] = h(i, j);
            // m cycles 0..3 along the diagonals. On a textured sheet 0 is Bricks, 1 Wood, 2
            // Plaster and 3 Paint; on an untextured one 2 is Plaster and the rest Paint. For
            // example, i = 1, j = 0, seed = 3 gives m = 0: Bricks if textured, Paint if not.
            const int m = (i + j + seed) % 4;
            face["front"] = textured && m < 2 ? (m == 0 ? "Bricks" : "Wood") : (m == 2 ? "Plaster" : "Paint");
            face["back"] = "Plaster";
            // Only Bricks and Wood faces get coordinates, mapping the whole 0..1 square onto the
            // quad's corners.
            if (textured && m < 2)
                face["uv_front"] = Json::array(
                    {Json::array({0, 0}), Json::array({1, 0}), Json::array({1, 1}), Json::array({0, 1})});
            faces.push_back(std::move(face));
        }
    return faces;
}

void WriteTinyPng(const std::string& path)
{
    static const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
        0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08,
        0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D,
        0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    // Writes the fixed bytes of png to path. If the file cannot be opened, nothing is written and
    // no error is reported.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);
}

// Time from a to b in seconds, as a double.
double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

} // namespace

int main(int argc, char** argv)
{
    long long triangles = 1000000;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        // Any other argument, or --triangles without a value after it, prints the usage and exits
        // with 2.
        if (!std::strcmp(argv[i], "--triangles") && i + 1 < argc)
            triangles = std::atoll(argv[++i]);
        else if (!std::strcmp(argv[i], "--keep"))
            keep = true;
        else {
            std::fprintf(stderr, "usage: extension_bench [--triangles N] [--keep]\n");
            return 2;
        }
    }
    // mkdtemp replaces the XXXXXX in place, so the array must be writable and afterwards holds the
    // new directory's name.
    char pattern[] = "/tmp/cx_extension_bench_XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    // The Bricks and Wood materials name these files by relative name, and dir is passed to the
    // host loader with the model.
    WriteTinyPng(dir + "/bricks.png");
    WriteTinyPng(dir + "/wood.png");

    // Half the triangles in 500-quad groups of their own, half in one
    // component of 500 quads placed again and again.
    const long long quads = std::max(1LL, triangles / 2);
    // Each Sheet(25, 20, ...) holds 25 x 20 = 500 quads, so one group or one placement is 500
    // quads.
    const int groupQuads = 500;
    // For 1,000,000 triangles: quads = 500,000, groups = 250,000 / 500 = 500, placements =
    // (500,000 - 250,000) / 500 = 500. For 100 triangles, both counts fall to 0 and are raised to
    // 1, giving at least 1000 quads.
    const long long groups = std::max(1LL, (quads / 2) / groupQuads);
    const long long placements = std::max(1LL, (quads - groups * groupQuads) / groupQuads);

    // t0..t1 times building the JSON tree; t1..t2 times the host reading it.
    const auto t0 = Clock::now();
    Json model = Json::object();
    model["path"] = "C:/bench/model.skp";
    model["view"] = {{"width", 1280}, {"height", 720}};
    model["materials"] = {{"Bricks", {{"color", {180, 80, 60}}, {"texture", "bricks.png"}}},
                          {"Wood", {{"color", {150, 110, 70}}, {"texture", "wood.png"}}},
                          {"Plaster", {{"color", {235, 230, 220}}}},
                          {"Paint", {{"color", {40, 90, 160}}, {"opacity", 0.8}}}};
    // The one component definition, an untextured sheet with seed 3 at the origin. Every instance
    // below places it.
    model["definitions"] = {{"Chair", {{"entities", {{"faces", Sheet(25, 20, 0, 0, 3, false)}}}}}};
    Json top = Json::object();
    top["groups"] = Json::array();
    // Groups are laid out 40 to a row, 260 apart in x and 220 in y. Each sheet spans 250 x 200, so
    // neighbouring groups do not overlap.
    for (long long g = 0; g < groups; ++g) {
        Json group = Json::object();
        group["name"] = "Block " + std::to_string(g);
        group["entities"] = {
            {"faces", Sheet(25, 20, (g % 40) * 260.0, (g / 40) * 220.0, static_cast<int>(g), true)}};
        top["groups"].push_back(std::move(group));
    }
    top["instances"] = Json::array();
    for (long long p = 0; p < placements; ++p) {
        // Placement p is turned by 0.1 * p radians about z. Placements sit 30 to a row, 300 apart,
        // and the rows start 500 below the origin.
        const double a = 0.1 * static_cast<double>(p);
        top["instances"].push_back({{"definition", "Chair"},
                                    {"transform",
                                     {std::cos(a), std::sin(a), 0, 0, -std::sin(a), std::cos(a), 0, 0, 0, 0,
                                      1, 0, (p % 30) * 300.0, -(p / 30) * 300.0 - 500, 0, 1}}});
    }
    model["entities"] = std::move(top);
    const auto t1 = Clock::now();
    std::shared_ptr<cx::host::TJsonHost> host = cx::host::TJsonHost::Load(model, dir, "bench.json");
    // Drops the generated tree before the export is timed.
    model = Json();
    const auto t2 = Clock::now();

    const std::string out = dir + "/bench.cmz";
    TBenchWindows windows(out);
    TBenchScript script;
    // Both the export and its timing come from the single call at t3..t4. The windows and the
    // bridge must therefore be installed, and the script's fields filled, before that call.
    cx::ext::InstallExtensionWindows(&windows);
    cx::ext::InstallRubyBridge(&script);
    const int64_t handle = cx::ext::RegisterHostApplication(host->Application());
    script.application = std::to_string(handle);
    script.faces = std::to_string(host->Info().faceCount);
    script.out = out;

    const auto t3 = Clock::now();
    cx::ext::GiveSketchupWindowHandle(script.application.c_str(), "0", "");
    const auto t4 = Clock::now();

    // Counts the lines of the written file that begin with "f " and reports them as the exported
    // triangles.
    long long written = 0;
    {
        std::ifstream in(out, std::ios::binary);
        std::string line;
        while (std::getline(in, line))
            written += line.rfind("f ", 0) == 0 ? 1 : 0;
    }
    const double bytes = static_cast<double>(fs::file_size(out));
    const double exportSeconds = Seconds(t3, t4);
    std::printf(
        "host model: %lld faces (%lld groups, %lld placements), built in %.2f s, stand-in read in %.2f s\n",
        static_cast<long long>(host->Info().faceCount), groups, placements, Seconds(t0, t1), Seconds(t1, t2));
    std::printf("export: triangles=%lld seconds=%.3f triangles_per_s=%.0f file_MB=%.1f MB_per_s=%.1f "
                "labels=%d pumps=%d\n",
                written, exportSeconds, static_cast<double>(written) / exportSeconds, bytes / 1e6,
                bytes / 1e6 / exportSeconds, TBenchView::labels, windows.pumps);
    // The goal is judged only when at least 1,000,000 triangles were written.
    std::printf("goal: under 3 s for 1,000,000 triangles: %s\n",
                written >= 1000000 ? (exportSeconds < 3 ? "met" : "missed") : "(smaller model)");

    // Resets the extension and uninstalls both pointers, so nothing installed still points at
    // windows or script once main's locals go away.
    cx::ext::ResetExtension();
    cx::ext::InstallExtensionWindows(nullptr);
    cx::ext::InstallRubyBridge(nullptr);
    // With --keep the directory stays, holding bench.cmz and the two PNG files.
    if (keep)
        std::printf("kept %s\n", dir.c_str());
    else
        fs::remove_all(dir);
    return 0;
}
