// SPDX-License-Identifier: MIT
// Traffic through a relay, for its benchmark (scripts/bench/relay-bench.sh): a
// stand-in daemon that sends every byte back, and clients that measure.
//
//   relay_load throughput DAEMON RELAY MIB     one client sends MIB messages of 1 MiB; MiB/s
//   relay_load latency DAEMON RELAY COUNT      COUNT small requests one at a time; p50 and p99 in us
//   relay_load idle DAEMON RELAY COUNT SECONDS COUNT connections, each after one exchange, held open
//
// It listens at DAEMON itself; the relay under test listens at RELAY and
// connects to DAEMON. Each prints one line of figures.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "relay_peers.h"

namespace {

using namespace relay_peers;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int throughput(const std::string &relay, std::size_t mib) {
    const std::string one = message(1, (std::size_t{1} << 20) - kHeader);
    const int fd = connect_to(relay);
    if (fd < 0) {
        return 1;
    }
    const auto start = Clock::now();
    std::size_t back = 0;
    std::thread reader([&] {
        std::vector<char> piece(std::size_t{256} << 10);
        ssize_t got = 0;
        while (back < mib * one.size() && (got = read(fd, piece.data(), piece.size())) > 0) {
            back += static_cast<std::size_t>(got);
        }
    });
    for (std::size_t i = 0; i < mib; ++i) {
        write_all(fd, one);
    }
    reader.join();
    const double elapsed = seconds_since(start);
    close(fd);
    std::printf("throughput_mib_s %.1f\n", static_cast<double>(back) / double(1 << 20) / elapsed);
    return back == mib * one.size() ? 0 : 1;
}

int latency(const std::string &relay, std::size_t count) {
    const std::string request = message(2, 36);
    const int fd = connect_to(relay);
    if (fd < 0) {
        return 1;
    }
    std::vector<double> micros;
    micros.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!write_all(fd, request) || read_exact(fd, request.size()).size() != request.size()) {
            return 1;
        }
        micros.push_back(seconds_since(start) * 1e6);
    }
    close(fd);
    std::sort(micros.begin(), micros.end());
    std::printf("latency_us p50 %.1f p99 %.1f\n", micros[micros.size() / 2],
                micros[micros.size() * 99 / 100]);
    return 0;
}

int idle(const std::string &relay, std::size_t count, std::chrono::seconds hold) {
    const std::string request = message(3, 36);
    std::vector<int> held;
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = connect_to(relay);
        if (fd < 0 || !write_all(fd, request) || read_exact(fd, request.size()) != request) {
            std::fprintf(stderr, "relay_load: connection %zu failed\n", i + 1);
            return 1;
        }
        held.push_back(fd);
    }
    std::printf("ready %zu\n", held.size());
    std::fflush(stdout);
    std::this_thread::sleep_for(hold);
    for (const int fd : held) {
        close(fd);
    }
    return 0;
}

int run(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: relay_load throughput|latency|idle DAEMON RELAY N [SECONDS]\n");
        return 2;
    }
    // Each connection held takes descriptors here and in the daemon.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    const std::string mode = argv[1];
    const std::size_t count = std::strtoul(argv[4], nullptr, 10);
    StandInDaemon daemon(argv[2], echo_bytes);
    const std::string relay = argv[3];
    if (mode == "throughput") {
        return throughput(relay, count);
    }
    if (mode == "latency") {
        return latency(relay, count);
    }
    if (mode == "idle" && argc > 5) {
        return idle(relay, count, std::chrono::seconds(std::strtoul(argv[5], nullptr, 10)));
    }
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "relay_load: %s\n", error.what());
        return 1;
    }
}
