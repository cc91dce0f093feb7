// SPDX-License-Identifier: MIT
#include "recording.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "conversation.h"
#include "file_reader.h"

namespace dnssd_ipc_tool {

bool Recording::timed() const {
    bool any = false;
    for (const auto &[number, connection] : connections) {
        for (const RecordedMessage &message : connection.messages) {
            if (!message.seconds) {
                return false;
            }
            any = true;
        }
    }
    return any;
}

void RecordingSink::message(const FramedMessage &message) {
    RecordedConnection &connection = recording_.connections[message.connection];
    connection.number = message.connection;
    RecordedMessage recorded;
    recorded.index = message.index;
    recorded.direction = message.direction;
    recorded.time = std::string(message.time);
    recorded.seconds = capture_seconds(message.time);
    recorded.header = message.header;
    recorded.bytes = std::string(message.bytes);
    connection.messages.push_back(std::move(recorded));
}

void RecordingSink::problem(const StreamProblem &problem) {
    recording_.problems.push_back("connection " + std::to_string(problem.connection) + " " +
                                  std::string(direction_name(problem.direction)) + ": " + problem.text);
}

std::optional<double> capture_seconds(std::string_view time) {
    const CaptureTime read = read_capture_time(time);
    if (!read.nanoseconds) {
        return std::nullopt;
    }
    return static_cast<double>(*read.nanoseconds) / 1e9;
}

namespace {

using SavedFiles = std::map<std::size_t, std::map<Direction, std::string>>;

// N.request and N.reply in |directory|, each a connection's one direction.
SavedFiles saved_files(const std::string &directory) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(directory, error))) {
        throw std::runtime_error(directory + ": not a directory");
    }
    SavedFiles files;
    for (const fs::directory_entry &entry : fs::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        const std::size_t dot = name.find('.');
        const std::string number = name.substr(0, dot);
        const std::string suffix = dot == std::string::npos ? "" : name.substr(dot + 1);
        const bool numbered =
            !number.empty() && number.size() <= 9 &&
            std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (numbered && (suffix == "request" || suffix == "reply")) {
            files[std::stoul(number)][suffix == "request" ? Direction::request : Direction::reply] =
                entry.path().string();
        }
    }
    if (error) {
        throw std::runtime_error(directory + ": " + error.message());
    }
    if (files.empty()) {
        throw std::runtime_error(directory + ": no saved connection (N.request and N.reply) in it");
    }
    return files;
}

std::string_view context_of(const RecordedMessage &message) {
    return {reinterpret_cast<const char *>(message.header.client_context),
            sizeof message.header.client_context};
}

// Without times the two directions cannot be interleaved as they were: a
// request is put before the replies that follow with its context (one, when
// a later request has the same context), and a reply whose context no later
// request has stays where it falls.
void interleave(RecordedConnection &connection) {
    std::vector<RecordedMessage> requests;
    std::vector<RecordedMessage> replies;
    for (RecordedMessage &message : connection.messages) {
        (message.direction == Direction::request ? requests : replies).push_back(std::move(message));
    }
    connection.messages.clear();
    auto reply = replies.begin();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const std::string context(context_of(requests[i]));
        connection.messages.push_back(std::move(requests[i]));
        const auto later_request_has = [&](std::string_view reply_context) {
            return std::any_of(
                requests.begin() + static_cast<std::ptrdiff_t>(i) + 1, requests.end(),
                [&](const RecordedMessage &request) { return context_of(request) == reply_context; });
        };
        const bool reused = later_request_has(context);
        std::size_t answers = 0;
        for (; reply != replies.end(); ++reply) {
            const std::string_view reply_context = context_of(*reply);
            const bool own = reply_context == context && !(reused && answers == 1);
            if (!own && (reply_context == context || later_request_has(reply_context))) {
                break;
            }
            answers += own ? 1 : 0;
            connection.messages.push_back(std::move(*reply));
        }
    }
    for (; reply != replies.end(); ++reply) {
        connection.messages.push_back(std::move(*reply));
    }
}

}  // namespace

Recording load_save_directory(const std::string &directory, FramerOptions options) {
    const SavedFiles files = saved_files(directory);
    Recording recording;
    RecordingSink sink(recording);
    Framer framer(options, sink);
    for (const auto &[number, directions] : files) {
        for (const Direction direction : {Direction::request, Direction::reply}) {
            const auto file = directions.find(direction);
            if (file == directions.end()) {
                throw std::runtime_error(directory + ": connection " + std::to_string(number) + " has no " +
                                         std::to_string(number) + "." +
                                         std::string(direction_name(direction)));
            }
            Chunk chunk;
            chunk.connection = number;
            chunk.direction = direction;
            FileReading reading;
            reading.consume = [&](std::string_view piece) {
                chunk.bytes = piece;
                framer.feed(chunk);
                return true;
            };
            if (const std::optional<std::string> unread = read_file(file->second, reading)) {
                throw std::runtime_error(*unread);
            }
            framer.end(number, direction, 0);
        }
    }
    // Numbered as the conversation goes, as a capture of it would number them.
    std::size_t index = 0;
    for (auto &[number, connection] : recording.connections) {
        interleave(connection);
        for (RecordedMessage &message : connection.messages) {
            message.index = ++index;
        }
    }
    return recording;
}

}  // namespace dnssd_ipc_tool
