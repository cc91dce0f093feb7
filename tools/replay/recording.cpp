// SPDX-License-Identifier: MIT
#include "recording.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <stdexcept>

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

namespace {

// Reads an unsigned decimal of |count| digits at |at|; advances |at|.
std::optional<unsigned> digits(std::string_view text, std::size_t &at, std::size_t count) {
    if (text.size() - std::min(at, text.size()) < count) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    at += count;
    return value;
}

// ".ffffff" at |at|, if there: its value as a fraction of a second.
double fraction(std::string_view text, std::size_t &at) {
    double value = 0;
    if (at < text.size() && text[at] == '.') {
        double scale = 0.1;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            value += scale * (text[at] - '0');
            scale /= 10;
        }
    }
    return value;
}

bool takes(std::string_view text, std::size_t &at, char c) {
    if (at < text.size() && text[at] == c) {
        ++at;
        return true;
    }
    return false;
}

// Days since 1970-01-01 of a civil date (Howard Hinnant's algorithm).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

}  // namespace

std::optional<double> capture_seconds(std::string_view time) {
    std::size_t at = 0;
    // YYYY-MM-DDTHH:MM:SS or YYYY/MM/DD HH:MM:SS, then a fraction and a Z.
    if (time.size() >= 19 && (time[4] == '-' || time[4] == '/')) {
        const char separator = time[4];
        const auto year = digits(time, at, 4);
        const bool dash1 = takes(time, at, separator);
        const auto month = digits(time, at, 2);
        const bool dash2 = takes(time, at, separator);
        const auto day = digits(time, at, 2);
        const bool middle = takes(time, at, 'T') || takes(time, at, ' ');
        if (!year || !dash1 || !month || !dash2 || !day || !middle) {
            return std::nullopt;
        }
        const auto hour = digits(time, at, 2);
        const bool colon1 = takes(time, at, ':');
        const auto minute = digits(time, at, 2);
        const bool colon2 = takes(time, at, ':');
        const auto second = digits(time, at, 2);
        if (!hour || !colon1 || !minute || !colon2 || !second) {
            return std::nullopt;
        }
        const double part = fraction(time, at);
        takes(time, at, 'Z');
        if (at != time.size()) {
            return std::nullopt;
        }
        const int64_t days = days_from_civil(*year, *month, *day);
        return static_cast<double>(days * 86400 + int64_t{*hour} * 3600 + int64_t{*minute} * 60 + *second) +
               part;
    }
    // HH:MM:SS[.ffffff]
    if (time.size() >= 8 && time[2] == ':') {
        const auto hour = digits(time, at, 2);
        const bool colon1 = takes(time, at, ':');
        const auto minute = digits(time, at, 2);
        const bool colon2 = takes(time, at, ':');
        const auto second = digits(time, at, 2);
        if (!hour || !colon1 || !minute || !colon2 || !second) {
            return std::nullopt;
        }
        const double part = fraction(time, at);
        if (at != time.size()) {
            return std::nullopt;
        }
        return static_cast<double>(*hour * 3600 + *minute * 60 + *second) + part;
    }
    // SECONDS[.ffffff]
    uint64_t whole = 0;
    while (at < time.size() && time[at] >= '0' && time[at] <= '9' && at < 18) {
        whole = whole * 10 + static_cast<uint64_t>(time[at] - '0');
        ++at;
    }
    if (at == 0) {
        return std::nullopt;
    }
    const double part = fraction(time, at);
    if (at != time.size()) {
        return std::nullopt;
    }
    return static_cast<double>(whole) + part;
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
    std::size_t next = 0;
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
        // cppcheck-suppress unsignedLessThanZero ; a false finding: next counts up from 0 to replies.size()
        while (next < replies.size()) {
            const std::string_view reply_context = context_of(replies[next]);
            const bool own = reply_context == context && !(reused && answers == 1);
            if (!own && (reply_context == context || later_request_has(reply_context))) {
                break;
            }
            answers += own ? 1 : 0;
            connection.messages.push_back(std::move(replies[next++]));
        }
    }
    // cppcheck-suppress unsignedLessThanZero ; the same false finding
    for (; next < replies.size(); ++next) {
        connection.messages.push_back(std::move(replies[next]));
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
