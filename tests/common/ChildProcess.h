#pragma once
// A child process of the program with its standard output on a pipe: the
// tests and benchmarks that run the program headless.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace cx::test_child {

using Clock = std::chrono::steady_clock;

// A child process of the program with its standard output on a pipe.
class TChild
{
  public:
    // `withErrors`: its standard error goes to the same pipe.
    TChild(const char* program, const std::vector<std::string>& args, bool withErrors = false)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (withErrors) posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, program, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        fd_ = out[0];
    }
    ~TChild()
    {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // The next line of its output, or nothing when the time is up or it ended.
    std::optional<std::string> ReadLine(double seconds)
    {
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(seconds));
        for (;;) {
            const size_t lf = buffer_.find('\n');
            if (lf != std::string::npos) {
                std::string line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(std::min<long long>(left, 100))) <= 0) continue;
            char chunk[1024];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, size_t(n));
        }
    }

    // All it writes until it ends or the time is up.
    std::string ReadAll(double seconds)
    {
        std::string all;
        while (std::optional<std::string> line = ReadLine(seconds))
            all += *line + "\n";
        return all + buffer_;
    }

    // Its exit code once it ended (SIGTERM after the time, then -1).
    int Wait(double seconds)
    {
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(seconds));
        while (!status_) {
            int st = 0;
            const pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                break;
            }
            if (Clock::now() >= until) {
                ::kill(pid_, SIGTERM);
                ::waitpid(pid_, nullptr, 0);
                status_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return *status_;
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

// The text `run` gives in a forked child of this process (which may change
// what only a child should: its user, its limits); empty when it ended
// without a word.
inline std::string ForkedText(const std::function<std::string()>& run)
{
    int told[2];
    if (::pipe(told) != 0) return std::string();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(told[0]);
        const std::string message = run();
        const ssize_t w = ::write(told[1], message.data(), message.size());
        ::_exit(w < 0 ? 1 : 0);
    }
    ::close(told[1]);
    std::string message;
    char buffer[512];
    for (ssize_t got; (got = ::read(told[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, size_t(got));
    ::close(told[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return message;
}

} // namespace cx::test_child
