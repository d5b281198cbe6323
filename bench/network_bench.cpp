// Network rendering: what merging a slave's update costs the master,
// whether a master with two slaves on one machine keeps up with one process
// that has all the threads, how long a real master takes to get its job
// through a flood of wrong answers, and whether a slave's memory stays flat
// over many jobs.
//
//   network_bench [--merge-only | --scale-only | --guessers-only | --memory-only] [--jobs N] [--hold S]
//
// The merge is measured with the benchmark library (a 1920 x 1080 update,
// read, checked and added to the buffers, the picture developed); the goal
// is under 100 ms. The scale run starts the program headless: once as a
// master alone with T threads, then as a master and two slaves with T/3
// threads each, then as a master with T threads whose one slave cannot be
// reached, on the bundled sample, and prints
//   single_paths_per_s=A together_paths_per_s=B ratio=B/A
//   unreachable_paths_per_s=U unreachable_ratio=U/A threads=T
// the goals being a ratio of at least 0.8, and an unreachable ratio near 1
// (a master does not wait for a slave it cannot reach).
//
// The guessers run starts a slave with a password, then 320 peers that
// answer every challenge wrongly and come back at once after each verdict
// or refusal (threads of this process), from the slave's own address
// (127.0.0.1, where a master on the same machine comes from too) and then
// from ever new addresses; 10 s later a real master (the program, headless)
// renders one pass and gathers the slave's samples. It prints
//   guessers_same_address_s=S guessers_rotating_s=R
// the seconds from the master's start to its samples from the slave, the
// goal being under 50 each (-1: the slave sent none).
//
// The memory run starts a slave and plays its master for N jobs (400
// unless given: a job every few seconds of an hour, compressed), each
// taken, rendered, asked for three updates (or for S seconds) and left, of
// the bundled sample,
// the kinds of job in turn, and reads the slave's resident memory after
// each. It prints
//   memory_first_job_mb=A memory_last_job_mb=B memory_per_100_jobs_mb=C
//   memory_per_minute_mb=D jobs=N updates=U minutes=M
// the goal being a growth near 0 (C and D from straight lines through the
// second half of the jobs, by job and by time).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "bench/BenchDocument.h"
#include "control/Document.h"
#include "online/net/NetProtocol.h"
#include "online/net/NetUpdate.h"
#include "scene/CameraState.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/HostilePeers.h"

namespace fs = std::filesystem;
using namespace cx;

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

std::vector<uint8_t> SlaveUpdateBytes(int32_t passes)
{
    const size_t n = size_t(kWidth) * kHeight;
    std::vector<uint8_t> out(8 + 20 * n);
    std::memcpy(out.data(), &passes, 4);
    const int32_t count = int32_t(n);
    std::memcpy(out.data() + 4, &count, 4);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(0.0f, 4.0f);
    uint8_t* p = out.data() + 8;
    for (size_t i = 0; i < n; ++i, p += 20) {
        const TVec4 sum{value(random), value(random), value(random), float(passes)};
        std::memcpy(p, &sum, 16);
        std::memcpy(p + 16, &passes, 4);
    }
    return out;
}

void BM_MergeUpdate1080p(benchmark::State& state)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    TFilm& film = doc.Session().Film;
    doc.Camera.ViewWidth = kWidth;
    doc.Camera.ViewHeight = kHeight;
    film.AccumBuffer.assign(size_t(kWidth) * kHeight, TVec4{1, 1, 1, 1});
    film.SampleCounts.assign(size_t(kWidth) * kHeight, 1);
    film.DisplayImage = TXKTSingleImage::CreateFromParams(kWidth, kHeight, 88);
    const std::vector<uint8_t> bytes = SlaveUpdateBytes(4);
    for (auto _ : state) {
        const TRenderUpdate update = DecodeRenderUpdate(bytes, false);
        if (!MergeRenderUpdate(doc, update)) state.SkipWithError("the update did not fit");
        // the counts must not grow without bound over the iterations
        state.PauseTiming();
        std::fill(film.SampleCounts.begin(), film.SampleCounts.end(), 1);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MergeUpdate1080p)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The paths per second of a master's result line (0 when there is none).
double PathsPerSecond(const std::optional<std::string>& line)
{
    std::smatch m;
    if (!line || !std::regex_search(*line, m, std::regex("paths_per_s=([0-9.]+)"))) return 0;
    return std::stod(m[1]);
}

int RunScale()
{
    using cx::test_child::TChild;
    const fs::path base = fs::temp_directory_path() / ("cx_network_bench_" + std::to_string(::getpid()));
    fs::create_directories(base / "config");
    fs::create_directories(base / "share");
    ::setenv("CANDELORIX_CONFIG_DIR", (base / "config").c_str(), 1);
    const std::string share = (base / "share").string();
    const int threads =
        std::max(3, int(std::min(12u, std::max(3u, std::thread::hardware_concurrency()))) / 3 * 3);
    const std::string w = "480", h = "270";
    constexpr int kPasses = 24;

    // one process, all the threads
    TChild single(CX_PROGRAM,
                  {"--headless", "--network", "master", "--passes", std::to_string(kPasses), "--width", w,
                   "--height", h, "--threads", std::to_string(threads), "--share", share, CX_SAMPLE_MODEL});
    const auto alone = single.ReadLine(600);
    single.Wait(60);

    // the same with a slave that cannot be reached: nothing to wait for, so
    // the rate is that of its own render
    TChild unreachable(CX_PROGRAM, {"--headless", "--network", "master", "--hosts", "127.0.0.1:1", "--passes",
                                    std::to_string(kPasses), "--width", w, "--height", h, "--threads",
                                    std::to_string(threads), "--share", share, CX_SAMPLE_MODEL});
    const auto withoutSlave = unreachable.ReadLine(600);
    unreachable.Wait(60);

    // a master and two slaves, the threads split evenly
    const std::string third = std::to_string(threads / 3);
    std::vector<std::unique_ptr<TChild>> slaves;
    std::string hosts;
    for (int i = 0; i < 2; ++i) {
        slaves.push_back(std::make_unique<TChild>(
            CX_PROGRAM, std::vector<std::string>{"--headless", "--network", "slave", "--port", "0", "--share",
                                                 share, "--threads", third, "--once"}));
        const auto line = slaves.back()->ReadLine(30);
        std::smatch m;
        if (!line || !std::regex_search(*line, m, std::regex(":([0-9]+)$"))) {
            std::fprintf(stderr, "network_bench: a slave did not listen\n");
            fs::remove_all(base);
            return 1;
        }
        if (!hosts.empty()) hosts += ',';
        hosts += "127.0.0.1:" + m[1].str();
    }
    TChild master(CX_PROGRAM, {"--headless", "--network", "master", "--hosts", hosts, "--passes",
                               std::to_string(kPasses / 3), "--width", w, "--height", h, "--threads", third,
                               "--share", share, CX_SAMPLE_MODEL});
    const auto together = master.ReadLine(600);
    master.Wait(60);
    for (auto& s : slaves)
        s->Wait(30);
    fs::remove_all(base);

    const double a = PathsPerSecond(alone), b = PathsPerSecond(together), u = PathsPerSecond(withoutSlave);
    std::printf("alone:       %s\ntogether:    %s\nunreachable: %s\n", alone ? alone->c_str() : "(nothing)",
                together ? together->c_str() : "(nothing)",
                withoutSlave ? withoutSlave->c_str() : "(nothing)");
    std::printf("single_paths_per_s=%.0f together_paths_per_s=%.0f ratio=%.3f unreachable_paths_per_s=%.0f "
                "unreachable_ratio=%.3f threads=%d\n",
                a, b, a > 0 ? b / a : 0.0, u, a > 0 ? u / a : 0.0, threads);
    return a > 0 && b > 0 && u > 0 ? 0 : 1;
}

// The shared password's key in the settings store of the children (the
// folder CANDELORIX_CONFIG_DIR names), as "Network Settings..." stores it.
constexpr const char* kKeyHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

void StorePasswordKey(const fs::path& config)
{
    std::ofstream(config / "Candelorix4.reg")
        << "Candelorix registry 1\n\n[\\Software\\Tarnwell Labs\\Candelorix4\\Network]\n\"PasswordKey\"=\""
        << kKeyHex << "\"\n";
}

// A folder of the run's own with the children's settings store (holding the
// shared password's key) and a shared folder.
fs::path MakeRunFolder(const std::string& name)
{
    const fs::path base = fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    fs::create_directories(base / "config");
    fs::create_directories(base / "share");
    ::setenv("CANDELORIX_CONFIG_DIR", (base / "config").c_str(), 1);
    StorePasswordKey(base / "config");
    return base;
}

// A headless slave of the program on every address, its messages to
// /dev/null; the port it listens on (0: it did not).
uint16_t StartSlave(std::unique_ptr<test_child::TChild>& slave, const std::string& share, int threads)
{
    const int saved = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDERR_FILENO);
    std::vector<std::string> args{"--headless", "--network", "slave",
                                  "--port",     "0",         "--share",
                                  share,        "--threads", std::to_string(threads)};
    // a tool that runs the slave (a heap profiler: "heaptrack -o FILE")
    std::string program = CX_PROGRAM;
    if (const char* tool = std::getenv("CX_NETWORK_BENCH_SLAVE_TOOL")) {
        std::istringstream words(tool);
        std::vector<std::string> prefix;
        for (std::string w; words >> w;)
            prefix.push_back(w);
        if (!prefix.empty()) {
            args.insert(args.begin(), CX_PROGRAM);
            args.insert(args.begin(), prefix.begin() + 1, prefix.end());
            program = prefix.front();
        }
    }
    slave = std::make_unique<test_child::TChild>(program.c_str(), args);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(null);
    // (a tool may say something first)
    while (const auto line = slave->ReadLine(300)) {
        std::smatch m;
        if (std::regex_search(*line, m, std::regex("^listening on .*:([0-9]+)$")))
            return uint16_t(std::stoi(m[1]));
    }
    return 0;
}

// Seconds from a real master's start to its samples from the slave at
// `port`, 320 wrong answerers from `from` coming at the slave 10 s before
// it; -1 when the slave sent none.
double MasterThroughGuessers(const std::string& share, const std::string& scene,
                             const std::function<std::string(int, uint32_t)>& from)
{
    using namespace test_hostile;
    std::unique_ptr<test_child::TChild> slave;
    const uint16_t port = StartSlave(slave, share, 2);
    if (port == 0) return -1;
    const std::string wrong = DerivePasswordKey("a guess");
    std::atomic<int> judged{0};
    TAttackers flood;
    StartWrongAnswers(
        flood, port, 320, from, [&wrong](const std::string& c) { return EncryptPassword(wrong, c); }, judged);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const auto start = std::chrono::steady_clock::now();
    test_child::TChild master(
        CX_PROGRAM,
        {"--headless", "--network", "master", "--hosts", "127.0.0.1:" + std::to_string(port), "--passes", "1",
         "--width", "64", "--height", "48", "--threads", "2", "--share", share, "--gather", "150", scene},
        true);
    std::string output;
    double seconds = -1;
    while (auto line = master.ReadLine(240)) {
        output += *line + "\n";
        std::smatch m;
        if (std::regex_search(*line, m, std::regex("slave_passes=([0-9]+) "))) {
            if (std::stoll(m[1]) > 0)
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            break;
        }
    }
    master.Wait(30);
    flood.Stop();
    if (seconds < 0) std::fprintf(stderr, "network_bench: the master got no samples:\n%s", output.c_str());
    std::printf("  %d wrong answers judged while it ran\n", judged.load());
    return seconds;
}

int RunGuessers()
{
    const fs::path base = MakeRunFolder("cx_network_guessers");
    const std::string share = (base / "share").string();
    const double same =
        MasterThroughGuessers(share, CX_SAMPLE_MODEL, [](int, uint32_t) { return std::string("127.0.0.1"); });
    std::printf("guessers_same_address_s=%.1f\n", same);
    std::fflush(stdout);
    const double rotating = MasterThroughGuessers(share, CX_SAMPLE_MODEL, [](int i, uint32_t k) {
        // a new address each time, over many networks
        const uint32_t n = uint32_t(i) * 7919u + k;
        return "127." + std::to_string(1 + n % 250) + "." + std::to_string((n / 250) % 250) + "." +
               std::to_string(1 + (n / 62500) % 250);
    });
    std::printf("guessers_same_address_s=%.1f guessers_rotating_s=%.1f\n", same, rotating);
    fs::remove_all(base);
    return same > 0 && rotating > 0 ? 0 : 1;
}

// A line connection of the bench's own, as a master speaks to a slave.
class TMasterLine
{
  public:
    explicit TMasterLine(uint16_t port) : fd_(test_hostile::ConnectFrom("127.0.0.1", port)) {}
    ~TMasterLine()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Open() const { return fd_ >= 0; }
    void Send(const std::string& text)
    {
        const std::string line = seal_.Seal(text) + "\r\n";
        if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
            ::close(std::exchange(fd_, -1));
    }
    std::optional<std::string> Read(int timeoutMs)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t lf = buffer_.find('\n');
            if (lf != std::string::npos) {
                std::string line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!seal_.Active()) return line;
                return seal_.Open(line);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (fd_ < 0 || left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, size_t(n));
        }
    }
    // The master's side of the proof; true when the session runs.
    bool Prove(const std::string& key)
    {
        const auto req = Read(30000);
        if (!req || req->rfind("PswdReq:", 0) != 0) return false;
        Send("Pswd:" + EncryptPassword(key, req->substr(8)));
        if (Read(30000) != "Ready") return false;
        const std::string own = MakeChallenge();
        Send("PswdReq:" + own);
        if (Read(30000) != "Pswd:" + SlaveAnswer(key, own)) return false;
        seal_ = TLineSeal(SessionKey(key, req->substr(8), own), TSealSide::Master);
        return true;
    }

  private:
    int fd_ = -1;
    std::string buffer_;
    TLineSeal seal_;
};

// The resident memory of a process, in megabytes.
double ResidentMb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            status >> kb;
            return kb / 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

int RunMemory(int jobs, double hold)
{
    const fs::path base = MakeRunFolder("cx_network_memory");
    const std::string share = (base / "share").string();
    // the job folder as a master prepares it: a master without slaves
    test_child::TChild prepare(CX_PROGRAM,
                               {"--headless", "--network", "master", "--passes", "1", "--width", "64",
                                "--height", "48", "--threads", "1", "--share", share, CX_SAMPLE_MODEL});
    prepare.ReadAll(600);
    prepare.Wait(60);
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(base / "share"))
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            files.push_back("JobFile:" +
                            SealedFileText(fs::relative(e.path(), base / "share").generic_string(),
                                           SealOfBytes(bytes.str())));
        }
    std::unique_ptr<test_child::TChild> slave;
    const uint16_t port = StartSlave(slave, share, 2);
    if (port == 0 || files.empty()) {
        std::fprintf(stderr, "network_bench: %s\n", port == 0 ? "the slave did not listen" : "no job folder");
        fs::remove_all(base);
        return 1;
    }
    const std::string key = *FromHex(kKeyHex);
    const char* kinds[] = {"Render:", "ResumeRender:", "RestartRender:", "RestartRenderRegenGrass:"};
    std::vector<double> resident, minutes;
    const auto start = std::chrono::steady_clock::now();
    int served = 0;
    for (int job = 0; job < jobs; ++job) {
        TMasterLine master(port);
        if (!master.Open() || !master.Prove(key)) continue;
        master.Send("JobSize:64x48");
        for (const std::string& f : files)
            master.Send(f);
        master.Send(std::string(kinds[job % 4]) + "sample/sample.cmz");
        // a few updates, taken as a master takes them (for `hold` seconds:
        // a job that renders as long as a master's gather)
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(hold);
        for (int ask = 0, taken = 0; ask < 100000 && (taken < 3 || std::chrono::steady_clock::now() < until);
             ++ask) {
            master.Send("RequestUpdate");
            const auto line = master.Read(100);
            if (!line || line->rfind("Update:", 0) != 0) continue;
            std::string path;
            TFileSeal seal;
            if (ParseSealedFile(line->substr(7), path, seal)) fs::remove(base / "share" / path);
            ++served;
            ++taken;
        }
        resident.push_back(ResidentMb(slave->Pid()));
        minutes.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                          60);
        if ((job + 1) % (hold > 0 ? 5 : 50) == 0) {
            std::printf("  %d jobs: %.1f MB\n", job + 1, resident.back());
            std::fflush(stdout);
        }
    }
    slave.reset();
    fs::remove_all(base);
    if (resident.size() < 4) return 1;
    // straight lines through the second half, by job and by time
    const size_t from = resident.size() / 2;
    auto slopeBy = [&](const std::function<double(size_t)>& x) {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        const double n = double(resident.size() - from);
        for (size_t i = from; i < resident.size(); ++i) {
            sx += x(i);
            sy += resident[i];
            sxx += x(i) * x(i);
            sxy += x(i) * resident[i];
        }
        return (n * sxy - sx * sy) / (n * sxx - sx * sx);
    };
    const double perJob = slopeBy([](size_t i) { return double(i); });
    const double perMinute = slopeBy([&](size_t i) { return minutes[i]; });
    std::printf("memory_first_job_mb=%.1f memory_last_job_mb=%.1f memory_per_100_jobs_mb=%.2f "
                "memory_per_minute_mb=%.3f jobs=%d updates=%d minutes=%.1f\n",
                resident.front(), resident.back(), perJob * 100, perMinute, int(resident.size()), served,
                minutes.back());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool merge = true, scale = true, guessers = true, memory = true;
    int jobs = 400;
    double hold = 0;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--merge-only" || a == "--scale-only" || a == "--guessers-only" || a == "--memory-only") {
            merge = a == "--merge-only";
            scale = a == "--scale-only";
            guessers = a == "--guessers-only";
            memory = a == "--memory-only";
        } else if (a == "--jobs" && i + 1 < argc) {
            jobs = std::max(4, std::atoi(argv[++i]));
        } else if (a == "--hold" && i + 1 < argc) {
            hold = std::max(0.0, std::atof(argv[++i]));
        } else {
            rest.push_back(argv[i]);
        }
    }
    int result = 0;
    if (merge) {
        int n = int(rest.size());
        benchmark::Initialize(&n, rest.data());
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    if (scale) result |= RunScale();
    if (guessers) result |= RunGuessers();
    if (memory) result |= RunMemory(jobs, hold);
    return result;
}
