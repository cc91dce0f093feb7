// SPDX-License-Identifier: MIT
// A program the process tests run beside themselves, such as the relay or a
// stand-in daemon.
#ifndef DNSSD_IPC_TOOL_TESTS_BACKGROUND_PROCESS_H
#define DNSSD_IPC_TOOL_TESTS_BACKGROUND_PROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace background_process {

using namespace std::chrono_literals;

// A program running beside the test, with its standard output and error in
// files; killed, if still running, when destroyed.
class Process {
public:
    Process(std::vector<std::string> command, const std::string &out_path, const std::string &err_path) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char *> argv(command.size() + 1, nullptr);  // ends in a null pointer
        std::transform(command.begin(), command.end(), argv.begin(),
                       [](std::string &word) { return word.data(); });
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    ~Process() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    bool running() { return pid_ > 0 && !wait_for(0ms); }

    // The exit status (-1 for a signal) once it ends within |limit|.
    std::optional<int> wait_for(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!status_ && pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        return status_;
    }

    std::optional<int> stop(int signal = SIGTERM) {
        if (pid_ > 0 && !status_) {
            kill(pid_, signal);
        }
        return wait_for(10s);
    }

    // Resident memory in KiB, from /proc.
    std::size_t resident_kib() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) {
                return std::stoul(line.substr(6));
            }
        }
        return 0;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace background_process

#endif
