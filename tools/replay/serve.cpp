// SPDX-License-Identifier: MIT
// The stand-in daemon: a thread a client, as replay has a thread a connection.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "notation.h"
#include "replay.h"
#include "unix_socket.h"

namespace dnssd_ipc_tool {

namespace {

constexpr std::size_t kContextAt = 16;
constexpr std::size_t kContextSize = 8;
constexpr auto kPoll = std::chrono::milliseconds(100);

// A recorded request and the replies that answered it.
struct Exchange {
    const RecordedMessage *request = nullptr;
    std::vector<const RecordedMessage *> replies;
};

// A reply answers the latest request before it with its context, else the latest request before it.
std::vector<Exchange> exchanges_of(const Recording &recording) {
    std::vector<Exchange> exchanges;
    for (const auto &[number, connection] : recording.connections) {
        const std::size_t first = exchanges.size();
        for (const RecordedMessage &message : connection.messages) {
            if (message.direction == Direction::request) {
                exchanges.push_back({&message, {}});
                continue;
            }
            if (exchanges.size() == first) {
                continue;  // a reply before any request answers none
            }
            const std::string_view context = std::string_view(message.bytes).substr(kContextAt, kContextSize);
            auto answered = std::find_if(
                exchanges.rbegin(), exchanges.rend() - static_cast<std::ptrdiff_t>(first),
                [&](const Exchange &exchange) {
                    return std::string_view(exchange.request->bytes).substr(kContextAt, kContextSize) ==
                           context;
                });
            (answered != exchanges.rend() - static_cast<std::ptrdiff_t>(first) ? *answered : exchanges.back())
                .replies.push_back(&message);
        }
    }
    return exchanges;
}

class Server {
public:
    Server(const Recording &recording, const ServeOptions &options, const CompareRules &rules,
           const ServeEvents &events, const std::atomic<bool> &stop)
        : options_(options),
          rules_(rules),
          events_(events),
          stop_(stop),
          exchanges_(exchanges_of(recording)),
          used_(exchanges_.size(), false) {}

    void run() {
        const int listener = listen_unix(options_.listen, options_.mode);
        std::vector<std::thread> clients;
        std::size_t connections = 0;
        while (!stop_.load()) {
            pollfd waiting{listener, POLLIN, 0};
            if (poll(&waiting, 1, static_cast<int>(kPoll.count())) <= 0) {
                continue;
            }
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                tell([&] {
                    events_.problem(0, std::string("cannot accept a client: ") + std::strerror(errno));
                });
                std::this_thread::sleep_for(kPoll);
                continue;
            }
            const std::size_t number = ++connections;
            clients.emplace_back([this, client, number] { serve(client, number); });
        }
        close(listener);
        unlink(options_.listen.c_str());
        for (std::thread &thread : clients) {
            thread.join();
        }
    }

private:
    template <typename Call>
    void tell(const Call &call) {
        const std::lock_guard<std::mutex> lock(events_mutex_);
        call();
    }

    // The recorded exchange whose request |request| matches: an unused one first.
    const Exchange *match(std::string_view request) {
        const std::lock_guard<std::mutex> lock(match_mutex_);
        std::optional<std::size_t> reused;
        for (std::size_t i = 0; i < exchanges_.size(); ++i) {
            if (!requests_match(exchanges_[i].request->bytes, request, rules_)) {
                continue;
            }
            if (!used_[i]) {
                used_[i] = true;
                return &exchanges_[i];
            }
            if (!reused) {
                reused = i;
            }
        }
        return reused ? &exchanges_[*reused] : nullptr;
    }

    // Answers |request| with the replies of the exchange it matches; false to close the connection.
    // A client's socket and its connection's number.
    struct Client {
        int fd;
        std::size_t number;
    };

    bool answer(const Client &client, std::size_t index, std::string_view request) {
        const std::size_t number = client.number;
        const Exchange *exchange = match(request);
        if (exchange == nullptr) {
            tell([&] {
                events_.problem(number, "request " + std::to_string(index) +
                                            " matches no recorded request: nothing is sent in reply" +
                                            (options_.strict ? "; closing the connection (--strict)" : ""));
            });
            return !options_.strict;
        }
        for (const RecordedMessage *reply : exchange->replies) {
            if (options_.timing && reply->seconds && exchange->request->seconds) {
                const double delay =
                    std::max(0.0, (*reply->seconds - *exchange->request->seconds) / options_.speed);
                std::this_thread::sleep_for(std::chrono::duration<double>(delay));
            }
            // The new client chose its own context: the reply names it.
            std::string bytes = reply->bytes;
            bytes.replace(kContextAt, kContextSize, request.substr(kContextAt, kContextSize));
            if (!send_all(client.fd, bytes)) {
                return false;
            }
            tell([&] { events_.bytes(number, Direction::reply, bytes); });
        }
        return true;
    }

    void serve(int client, std::size_t number) {
        tell([&] { events_.open(number); });
        class Requests : public FramerSink {
        public:
            void message(const FramedMessage &message) override { pending.emplace_back(message.bytes); }
            void problem(const StreamProblem &problem) override { problems.push_back(problem.text); }
            std::vector<std::string> pending;
            std::vector<std::string> problems;
        } requests;
        Framer framer(options_.framing, requests);
        std::vector<char> buffer(std::size_t{1} << 16);
        std::size_t index = 0;
        bool going = true;
        while (going && !stop_.load()) {
            const long got = receive_within(client, buffer.data(), buffer.size(), kPoll);
            if (got < 0 && errno == ETIMEDOUT) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            Chunk chunk;
            chunk.connection = number;
            chunk.bytes = std::string_view(buffer.data(), static_cast<std::size_t>(got));
            framer.feed(chunk);
            for (const std::string &request : requests.pending) {
                tell([&] { events_.bytes(number, Direction::request, request); });
                going = going && answer({client, number}, ++index, request);
            }
            requests.pending.clear();
        }
        framer.end(number, Direction::request, 0);
        for (const std::string &problem : requests.problems) {
            tell([&] { events_.problem(number, problem); });
        }
        shutdown(client, SHUT_RDWR);
        close(client);
        tell([&] { events_.close(number); });
    }

    const ServeOptions &options_;
    const CompareRules &rules_;
    const ServeEvents &events_;
    const std::atomic<bool> &stop_;
    std::vector<Exchange> exchanges_;
    std::vector<bool> used_;
    std::mutex match_mutex_;
    std::mutex events_mutex_;
};

}  // namespace

void run_serve(const Recording &recording, const ServeOptions &options, const CompareRules &rules,
               const ServeEvents &events, const std::atomic<bool> &stop) {
    Server(recording, options, rules, events, stop).run();
}

}  // namespace dnssd_ipc_tool
