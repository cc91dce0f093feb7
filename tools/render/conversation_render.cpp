// SPDX-License-Identifier: MIT
// The conversation's statistics as text tables and as JSON.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "render.h"

namespace dnssd_ipc_tool {

std::string_view sgr(Color color) {
    switch (color) {
        case Color::message:
            return "\x1b[1m";
        case Color::request:
            return "\x1b[34m";
        case Color::reply:
            return "\x1b[32m";
        case Color::name:
            return "\x1b[33m";
        case Color::pairing:
            return "\x1b[36m";
        case Color::problem:
            break;
    }
    return "\x1b[31m";
}

std::string colored(bool on, Color color, std::string_view text) {
    if (!on) {
        return std::string(text);
    }
    std::string out(sgr(color));
    out.append(text);
    out.append(kSgrReset);
    return out;
}

void write_colored(Output &out, bool on, Color color, std::string_view text) {
    if (on) {
        out.write(sgr(color));
    }
    out.write(text);
    if (on) {
        out.write(kSgrReset);
    }
}

std::string latency_text(double seconds) {
    const double milliseconds = seconds * 1000.0;
    // Below a microsecond (a capture's nanoseconds) three places would show 0.000.
    if (!(milliseconds >= 0.001 && milliseconds < 1e12)) {
        std::array<char, 48> text{};
        std::snprintf(text.data(), text.size(), milliseconds != 0 ? "%.6f ms" : "%.3f ms", milliseconds);
        return text.data();
    }
    // Thousandths of a millisecond in integers: snprintf's %f is most of the cost of a reply's line.
    const auto thousandths = static_cast<uint64_t>(std::llround(milliseconds * 1000.0));
    std::string out = std::to_string(thousandths / 1000);
    const auto fraction = static_cast<unsigned>(thousandths % 1000);
    out += '.';
    out += static_cast<char>('0' + fraction / 100);
    out += static_cast<char>('0' + fraction / 10 % 10);
    out += static_cast<char>('0' + fraction % 10);
    out += " ms";
    return out;
}

namespace {

// Rows of cells, the first a heading, printed with each column as wide as its
// widest cell and two spaces between: a column of numbers (and "-") right-aligned,
// one of words left-aligned.
void write_table(Output &out, const std::vector<std::vector<std::string>> &rows) {
    std::vector<std::size_t> widths;
    std::vector<bool> numeric;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto &row = rows[r];
        widths.resize(std::max(widths.size(), row.size()));
        numeric.resize(widths.size(), true);
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
            if (r != 0 &&
                (i == 0 || row[i].empty() || !(row[i][0] == '-' || (row[i][0] >= '0' && row[i][0] <= '9')))) {
                numeric[i] = false;
            }
        }
    }
    for (const auto &row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::string pad(widths[i] - row[i].size(), ' ');
            line += (i == 0 ? "" : "  ") + (numeric[i] ? pad + row[i] : row[i] + pad);
        }
        line.erase(line.find_last_not_of(' ') + 1);
        out.write(line);
        out.put('\n');
    }
}

std::string optional_latency(const std::optional<double> &seconds) {
    return seconds ? latency_text(*seconds) : "-";
}

constexpr std::array<double, 3> kPercentiles = {50, 90, 99};

}  // namespace

void write_statistics_text(Output &out, const Statistics &stats) {
    std::vector<std::vector<std::string>> ops = {{"op", "direction", "messages", "bytes", "problems"}};
    for (const auto &[key, op] : stats.by_op) {
        ops.push_back({std::to_string(key.first), std::string(direction_name(key.second)),
                       std::to_string(op.messages), std::to_string(op.bytes), std::to_string(op.problems)});
    }
    out.write("statistics: messages per op and direction\n");
    write_table(out, ops);
    if (!stats.by_request_op.empty()) {
        std::vector<std::vector<std::string>> requests = {
            {"request op", "answered", "unanswered", "p50", "p90", "p99", "max"}};
        for (const auto &entry : stats.by_request_op) {
            const RequestOpStats &request = entry.second;
            std::vector<std::string> row = {std::to_string(entry.first), std::to_string(request.answered),
                                            std::to_string(request.unanswered)};
            std::transform(kPercentiles.begin(), kPercentiles.end(), std::back_inserter(row),
                           [&](double p) { return optional_latency(nearest_rank(request.latencies, p)); });
            row.push_back(optional_latency(
                request.latencies.empty() ? std::nullopt : std::optional<double>(request.latencies.back())));
            requests.push_back(std::move(row));
        }
        out.write(stats.times ? "statistics: latency per request op (first reply, nearest rank)\n"
                              : "statistics: latency per request op (no times in this capture)\n");
        write_table(out, requests);
    }
    std::vector<std::vector<std::string>> connections = {{"connection", "messages", "first", "last"}};
    for (const auto &[number, connection] : stats.by_connection) {
        connections.push_back({std::to_string(number), std::to_string(connection.messages),
                               connection.first.time.empty() ? "-" : connection.first.time,
                               connection.last.time.empty() ? "-" : connection.last.time});
    }
    out.write("statistics: connections\n");
    write_table(out, connections);
}

namespace {

void optional_seconds(JsonWriter &json, const std::optional<double> &seconds) {
    if (seconds) {
        json.value(*seconds);
    } else {
        json.null();
    }
}

void stamp_json(JsonWriter &json, const Stamp &stamp) {
    json.begin_object();
    json.key("time");
    json.string(stamp.time);
    json.key("elapsed");
    optional_seconds(json, stamp.elapsed);
    json.end_object();
}

}  // namespace

void write_statistics_json(JsonWriter &json, const Statistics &stats) {
    json.begin_object();
    json.key("times");
    json.value(stats.times);
    json.key("ops");
    json.begin_array();
    for (const auto &[key, op] : stats.by_op) {
        json.begin_object();
        json.key("op");
        json.number(key.first);
        json.key("direction");
        json.string(direction_name(key.second));
        json.key("messages");
        json.number(op.messages);
        json.key("bytes");
        json.number(op.bytes);
        json.key("problems");
        json.number(op.problems);
        json.end_object();
    }
    json.end_array();
    json.key("requests");
    json.begin_array();
    for (const auto &[op, request] : stats.by_request_op) {
        json.begin_object();
        json.key("op");
        json.number(op);
        json.key("answered");
        json.number(request.answered);
        json.key("unanswered");
        json.number(request.unanswered);
        json.key("latency");
        json.begin_object();
        for (const double p : kPercentiles) {
            json.key("p" + std::to_string(static_cast<int>(p)));
            optional_seconds(json, nearest_rank(request.latencies, p));
        }
        json.key("max");
        optional_seconds(
            json, request.latencies.empty() ? std::nullopt : std::optional<double>(request.latencies.back()));
        json.end_object();
        json.end_object();
    }
    json.end_array();
    json.key("connections");
    json.begin_array();
    for (const auto &[number, connection] : stats.by_connection) {
        json.begin_object();
        json.key("connection");
        json.number(number);
        json.key("messages");
        json.number(connection.messages);
        json.key("first");
        stamp_json(json, connection.first);
        json.key("last");
        stamp_json(json, connection.last);
        json.end_object();
    }
    json.end_array();
    json.end_object();
}

}  // namespace dnssd_ipc_tool
