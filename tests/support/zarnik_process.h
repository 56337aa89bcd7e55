#pragma once

// The built zarnik binary as a child process, for tests that drive it as a user would.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace zarnik::test {

// A zarnik process with its output in files.
class ZarnikProcess {
  public:
    // `prefix` runs before the binary (for example {"prlimit", "--nofile=1024:1024"}).
    ZarnikProcess(const std::filesystem::path& work, std::vector<std::string> args,
                  const std::vector<std::string>& prefix = {}) {
        static int n = 0;
        out_ = work / ("out" + std::to_string(++n) + ".txt");
        err_ = work / ("err" + std::to_string(n) + ".txt");
        args.insert(args.begin(), ZARNIK_BINARY);
        args.insert(args.begin(), prefix.begin(), prefix.end());
        test::spawnLogged(std::move(args), out_, err_, pid_);
    }
    ~ZarnikProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    void signal(int sig) { ::kill(pid_, sig); }
    // Exit status, or -1 when it did not end within the bound.
    int wait(std::chrono::milliseconds bound = std::chrono::milliseconds(30000)) {
        int status = 0;
        const bool ended =
            waitFor([&] { return pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) == pid_; }, bound);
        if (!ended) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string out() const { return readFile(out_); }
    std::string err() const { return readFile(err_); }

  private:
    pid_t pid_ = -1;
    std::filesystem::path out_, err_;
};

}  // namespace zarnik::test
