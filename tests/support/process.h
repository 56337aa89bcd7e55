// Test helpers for child processes: start a program with its output in files, poll for a
// condition, read a file whole.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace zarnik::test {

// The whole file, or empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Exit status (-1 when the command did not exit normally) and standard output of a shell
// command.
inline std::pair<int, std::string> shell(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {-1, out};
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Polls `pred` every `step` until it holds (true) or `bound` passes (false).
template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds bound = std::chrono::milliseconds(30000),
             std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

// Starts `args` (args[0] is the program's path) with stdin from /dev/null and stdout and stderr
// written to the files `out` and `err`. With `fd3` set, that descriptor becomes the child's fd 3
// and every descriptor above it is closed. Returns posix_spawn's result; `pid` is -1 on failure.
inline int spawnLogged(std::vector<std::string> args, const std::filesystem::path& out,
                       const std::filesystem::path& err, pid_t& pid, int fd3 = -1) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd3 >= 0) {
        posix_spawn_file_actions_adddup2(&actions, fd3, 3);
        posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    }
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid = -1;
    return rc;
}

// Kills and reaps a child when the test leaves its scope, however it leaves.
struct KillOnExit {
    pid_t pid;
    ~KillOnExit() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// What a finished child left: its exit status (-1 when it did not exit normally) and the output
// it wrote to the files `out` and `err`.
struct RunResult {
    int status = -1;
    std::string out, err;
};

// Waits for a child started by spawnLogged and reads what it wrote.
inline RunResult finishLogged(pid_t pid, const std::filesystem::path& out,
                              const std::filesystem::path& err) {
    RunResult r;
    int raw = 0;
    if (pid > 0 && ::waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
}

}  // namespace zarnik::test
