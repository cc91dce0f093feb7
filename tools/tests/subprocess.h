// SPDX-License-Identifier: MIT
// Runs a program as a user would: arguments, bytes on standard input, and
// standard output, standard error and exit status collected in full.
#ifndef DNSSD_IPC_TOOL_TESTS_SUBPROCESS_H
#define DNSSD_IPC_TOOL_TESTS_SUBPROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program; glibc makes it too, but only
// under _GNU_SOURCE.
extern char **environ;  // NOLINT(readability-redundant-declaration)

// Where the child's standard input and output go instead of the pipes that
// run_process feeds and drains: a file opened by path, or (output) nothing.
struct Redirect {
    std::string input_path;   // read by the child from this file
    std::string output_path;  // written by the child to this file
    bool close_output = false;
};

struct ProcessResult {
    int status = -1;  // the exit status, or -1 when a signal ended the process
    std::string out;
    std::string err;
};

namespace subprocess_detail {

struct Pipe {
    int read_end = -1;
    int write_end = -1;
};

// The child's standard input, output and error.
struct Streams {
    Pipe in;
    Pipe out;
    Pipe err;
};

inline Pipe make_pipe() {
    int ends[2] = {-1, -1};
    if (pipe(ends) != 0) {
        throw std::runtime_error("pipe failed");
    }
    return {ends[0], ends[1]};
}

inline void close_fd(int &fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Starts |program| on |streams|; returns its process id, or -1.
inline pid_t spawn(const std::string &program, const std::vector<std::string> &arguments,
                   const Streams &streams, const Redirect &redirect) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, streams.in.read_end, 0);
    posix_spawn_file_actions_adddup2(&actions, streams.out.write_end, 1);
    posix_spawn_file_actions_adddup2(&actions, streams.err.write_end, 2);
    for (const Pipe *stream : {&streams.in, &streams.out, &streams.err}) {
        posix_spawn_file_actions_addclose(&actions, stream->read_end);
        posix_spawn_file_actions_addclose(&actions, stream->write_end);
    }
    if (!redirect.input_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, 0, redirect.input_path.c_str(), O_RDONLY, 0);
    }
    if (!redirect.output_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, redirect.output_path.c_str(), O_WRONLY, 0);
    }
    if (redirect.close_output) {
        posix_spawn_file_actions_addclose(&actions, 1);
    }
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv(argv_strings.size() + 1, nullptr);  // ends in a null pointer
    std::transform(argv_strings.begin(), argv_strings.end(), argv.begin(),
                   [](std::string &argument) { return argument.data(); });
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Writes what the pipe takes of |input| past |written|; closes |fd| once all
// of it is written or the reader is gone.
inline void feed(int &fd, const std::string &input, std::size_t &written) {
    const ssize_t count = write(fd, input.data() + written, input.size() - written);
    if (count > 0) {
        written += static_cast<std::size_t>(count);
    }
    if ((count < 0 && errno != EAGAIN) || written == input.size()) {
        close_fd(fd);
    }
}

// Appends what |fd| has to |sink|; closes |fd| at its end.
inline void drain(int &fd, std::string &sink) {
    char chunk[65536];
    const ssize_t count = read(fd, chunk, sizeof chunk);
    if (count > 0) {
        sink.append(chunk, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
        close_fd(fd);
    }
}

}  // namespace subprocess_detail

// Feeds |input| and drains both outputs at once, so that neither side blocks
// on a full pipe however much it writes.
inline ProcessResult run_process(const std::string &program, const std::vector<std::string> &arguments,
                                 const std::string &input = {}, const Redirect &redirect = {}) {
    using namespace subprocess_detail;
    // A tool that stops reading early must not take the test down with it.
    std::signal(SIGPIPE, SIG_IGN);
    Streams streams{make_pipe(), make_pipe(), make_pipe()};
    const pid_t pid = spawn(program, arguments, streams, redirect);
    // The child's ends are its own now.
    close_fd(streams.in.read_end);
    close_fd(streams.out.write_end);
    close_fd(streams.err.write_end);
    int &in_fd = streams.in.write_end;
    int &out_fd = streams.out.read_end;
    int &err_fd = streams.err.read_end;
    if (pid < 0) {
        close_fd(in_fd);
        close_fd(out_fd);
        close_fd(err_fd);
        throw std::runtime_error("cannot run " + program);
    }
    fcntl(in_fd, F_SETFL, O_NONBLOCK);

    ProcessResult result;
    std::size_t written = 0;
    if (input.empty()) {
        close_fd(in_fd);
    }
    while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
        // poll skips the closed ones, whose descriptors are negative.
        pollfd fds[3] = {{in_fd, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("poll failed");
        }
        if (in_fd >= 0 && fds[0].revents != 0) {
            feed(in_fd, input, written);
        }
        if (out_fd >= 0 && fds[1].revents != 0) {
            drain(out_fd, result.out);
        }
        if (err_fd >= 0 && fds[2].revents != 0) {
            drain(err_fd, result.err);
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

#endif
