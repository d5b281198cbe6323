// Linked into every test program (cx_test). The program starts as the
// renderer does: in the locale its environment names (the toolkit sets it as
// the renderer starts), so that a run in another locale tests the code in it.
// And a test, or a suite's set-up and tear-down, that leaves the process's
// environment, working folder, file mode mask or locale other than it found
// them fails, naming what it left; what it left is then put back, so that
// the tests after it run as they would alone. What one test leaves behind
// would otherwise change the next one's outcome with the order they run in.
// And each test starts with the process-wide state of the libraries below
// the documents as a new run has it (a test on a document resets the rest
// with it: tests/common/TestDocument.h).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <map>
#include <string>
#include <system_error>

extern char** environ;

// Weak: a program that links no settings store has none to reset. The
// store's path is asked for alongside, so that a reset the store no longer
// has by this name fails every test rather than being skipped.
namespace cx {
[[gnu::weak]] void ResetSettingsStoreProblems();
[[gnu::weak]] std::string RegistryFilePath();
} // namespace cx

namespace {

// What the store told and has yet to tell: told once in a run, so a value
// an earlier test had refused would not be told in the next.
void ResetLibraryState()
{
    const bool hasStore = &cx::RegistryFilePath != nullptr;
    if (hasStore && &cx::ResetSettingsStoreProblems == nullptr) {
        ADD_FAILURE() << "the settings store is linked without its reset, cx::ResetSettingsStoreProblems()";
        return;
    }
    if (hasStore) cx::ResetSettingsStoreProblems();
}

struct TProcessSettings
{
    std::map<std::string, std::string> environment;
    std::string folder;
    mode_t mask = 0;
    std::string cLocale;
    std::string cppLocale;

    static TProcessSettings Now()
    {
        TProcessSettings s;
        for (char** e = environ; e && *e; ++e) {
            const std::string entry = *e;
            const size_t eq = entry.find('=');
            if (eq != std::string::npos) s.environment.emplace(entry.substr(0, eq), entry.substr(eq + 1));
        }
        std::error_code ec;
        s.folder = std::filesystem::current_path(ec).string();
        s.mask = Mask();
        if (const char* l = std::setlocale(LC_ALL, nullptr)) s.cLocale = l;
        s.cppLocale = std::locale().name();
        return s;
    }

    // The file mode mask, read where the kernel tells it: setting it to read
    // it would give the files another thread makes meanwhile that mask.
    static mode_t Mask()
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Umask:", 0) == 0) return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
    }

    // What differs in `now`, one line each; empty when nothing does.
    std::string Changes(const TProcessSettings& now) const
    {
        std::string out;
        const auto shown = [](const std::map<std::string, std::string>& m, const std::string& name) {
            const auto it = m.find(name);
            return it == m.end() ? std::string("(unset)") : "\"" + it->second + "\"";
        };
        std::map<std::string, bool> names;
        for (const auto& [name, value] : environment)
            names[name] = true;
        for (const auto& [name, value] : now.environment)
            names[name] = true;
        for (const auto& [name, unused] : names)
            if (shown(environment, name) != shown(now.environment, name))
                out += "  the environment's " + name + ": " + shown(environment, name) + " -> " +
                       shown(now.environment, name) + "\n";
        if (folder != now.folder)
            out += "  the working folder: \"" + folder + "\" -> \"" + now.folder + "\"\n";
        if (mask != now.mask)
            out += "  the file mode mask: " + std::to_string(mask) + " -> " + std::to_string(now.mask) + "\n";
        if (cLocale != now.cLocale) out += "  the C locale: \"" + cLocale + "\" -> \"" + now.cLocale + "\"\n";
        if (cppLocale != now.cppLocale)
            out += "  the global C++ locale: \"" + cppLocale + "\" -> \"" + now.cppLocale + "\"\n";
        return out;
    }

    // Puts the process back as this holds it.
    void Restore() const
    {
        const TProcessSettings now = Now();
        for (const auto& [name, value] : now.environment)
            if (!environment.count(name)) ::unsetenv(name.c_str());
        for (const auto& [name, value] : environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        std::error_code ec;
        std::filesystem::current_path(folder, ec);
        ::umask(mask);
        // the C++ locale first: making a named one global sets the C locale too
        if (cppLocale != now.cppLocale) {
            try {
                std::locale::global(std::locale(cppLocale.c_str()));
            } catch (const std::exception&) {
            }
        }
        std::setlocale(LC_ALL, cLocale.c_str());
    }
};

class TLeftBehind : public ::testing::EmptyTestEventListener
{
  public:
    void OnTestSuiteStart(const ::testing::TestSuite&) override { suite_ = TProcessSettings::Now(); }
    void OnTestStart(const ::testing::TestInfo&) override
    {
        ResetLibraryState();
        test_ = TProcessSettings::Now();
    }
    void OnTestEnd(const ::testing::TestInfo&) override { Check(test_, "The test"); }
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override
    {
        Check(suite_, "The suite " + std::string(suite.name()) + " (its set-up or tear-down)");
    }

  private:
    static void Check(const TProcessSettings& before, const std::string& who)
    {
        const std::string changes = before.Changes(TProcessSettings::Now());
        if (changes.empty()) return;
        ADD_FAILURE() << who << " left the process changed, which the tests after it would meet "
                      << "(put back what a test changes, as its fixture's end):\n"
                      << changes;
        before.Restore();
    }

    TProcessSettings suite_;
    TProcessSettings test_;
};

// As the program starts, before the tests run: the locale, then the watch
// (after GoogleTest's printer, so that its end of a test, called in reverse
// order, comes first and a failure it adds is printed with the test's).
const bool gStarted = [] {
    std::setlocale(LC_ALL, "");
    ::testing::UnitTest::GetInstance()->listeners().Append(new TLeftBehind);
    return true;
}();

} // namespace
