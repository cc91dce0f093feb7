// SPDX-License-Identifier: MIT
#include "conversation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace dnssd_ipc_tool {

namespace {

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kDay = 86400 * kSecond;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// |count| digits at |at| of |text|, or none.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!is_digit(text[i])) {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// ".ddd..." at the start of |text| (up to nine digits count), as nanoseconds;
// the digits as written go to |fraction|. None when |text| is not all of it.
std::optional<int64_t> fraction_at(std::string_view text, std::string &fraction) {
    fraction.clear();
    if (text.empty()) {
        return 0;
    }
    if (text[0] != '.' || text.size() == 1) {
        return std::nullopt;
    }
    int64_t nanoseconds = 0;
    int64_t scale = kSecond;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (!is_digit(text[i])) {
            return std::nullopt;
        }
        if (scale > 1) {
            scale /= 10;
            nanoseconds += (text[i] - '0') * scale;
        }
    }
    fraction = std::string(text);
    return nanoseconds;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// RFC 3339: a whole second's form, then the fraction as written, then Z.
std::string with_fraction(const std::string &second, const std::string &fraction) {
    std::string shown;
    shown.reserve(second.size() + fraction.size() + 1);
    shown.append(second).append(fraction).push_back('Z');
    return shown;
}

// "YYYY-MM-DDTHH:MM:SS" of |seconds| since the epoch, in UTC.
std::string rfc3339_seconds(int64_t seconds) {
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm parts{};
#if defined(_WIN32)
    gmtime_s(&parts, &whole);
#else
    gmtime_r(&whole, &parts);
#endif
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &parts);
    return text.data();
}

// The seconds since the epoch of a whole second spelled |key|, converted by
// |convert| (false: it cannot be), and its RFC 3339 form; the last one is
// remembered in |memo|, as the times of a capture come a second at a time.
template <typename Convert>
bool whole_second(std::string_view key, SecondMemo *memo, Convert convert, int64_t &seconds,
                  std::string &shown) {
    if (memo != nullptr && memo->valid && memo->key == key) {
        seconds = memo->seconds;
        shown = memo->shown;
        return true;
    }
    if (!convert(seconds)) {
        return false;
    }
    shown = rfc3339_seconds(seconds);
    if (memo != nullptr) {
        memo->valid = true;
        memo->key = std::string(key);
        memo->seconds = seconds;
        memo->shown = shown;
    }
    return true;
}

// "YYYY?MM?DD?HH:MM:SS" with the separators given, as its parts (tm_year
// counting from 1900, tm_mon from 0).
std::optional<std::tm> date_time(std::string_view text, char date_separator, char between) {
    if (text.size() < 19 || text[4] != date_separator || text[7] != date_separator || text[10] != between ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 || *day < 1 ||
        *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    std::tm parts{};
    parts.tm_year = *year - 1900;
    parts.tm_mon = *month - 1;
    parts.tm_mday = *day;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = *second;
    return parts;
}

}  // namespace

namespace {

// read_capture_time's reading, with "shown" left empty where it is the time as written.
CaptureTime read_dated_or_not(std::string_view time, SecondMemo *memo) {
    CaptureTime result;
    std::string fraction;
    // The relay's: 2027-01-02T14:26:05.123456Z.
    if (const auto utc = date_time(time, '-', 'T'); utc && time.back() == 'Z') {
        if (const auto nanoseconds = fraction_at(time.substr(19, time.size() - 20), fraction)) {
            const int64_t seconds =
                days_from_civil(int64_t{utc->tm_year} + 1900, int64_t{utc->tm_mon} + 1, utc->tm_mday) *
                    86400 +
                int64_t{utc->tm_hour} * 3600 + int64_t{utc->tm_min} * 60 + utc->tm_sec;
            result.nanoseconds = seconds * kSecond + *nanoseconds;
            result.dated = true;
        }
        return result;
    }
    // socat's: 2026/12/23 18:41:16.123456, in the local time zone.
    if (auto local = date_time(time, '/', ' ')) {
        int64_t seconds = 0;
        std::string shown;
        const auto nanoseconds = fraction_at(time.substr(19), fraction);
        if (nanoseconds && whole_second(
                               time.substr(0, 19), memo,
                               [&](int64_t &converted) {
                                   std::tm &parts = *local;
                                   parts.tm_isdst = -1;  // as the zone's rules say for that day
                                   const std::time_t made = std::mktime(&parts);
                                   converted = static_cast<int64_t>(made);
                                   return made != static_cast<std::time_t>(-1);
                               },
                               seconds, shown)) {
            result.nanoseconds = seconds * kSecond + *nanoseconds;
            result.dated = true;
            result.shown = with_fraction(shown, fraction);
        }
        return result;
    }
    // strace -t and -tt: 18:41:16 and 18:41:16.123456, a time of day.
    if (time.size() >= 8 && time[2] == ':' && time[5] == ':') {
        const auto hour = digits(time, 0, 2);
        const auto minute = digits(time, 3, 2);
        const auto second = digits(time, 6, 2);
        const auto nanoseconds = fraction_at(time.substr(8), fraction);
        if (hour && minute && second && nanoseconds) {
            result.nanoseconds = (*hour * 3600 + *minute * 60 + *second) * kSecond + *nanoseconds;
        }
        return result;
    }
    // strace -ttt: seconds since the epoch, 1767225600.123456.
    const std::size_t point = std::min(time.find('.'), time.size());
    if (point >= 9 && point <= 12) {
        int64_t seconds = 0;
        std::string shown;
        const auto nanoseconds = fraction_at(time.substr(point), fraction);
        if (nanoseconds && whole_second(
                               time.substr(0, point), memo,
                               [&](int64_t &converted) {
                                   converted = 0;
                                   for (std::size_t i = 0; i < point; ++i) {
                                       if (!is_digit(time[i])) {
                                           return false;
                                       }
                                       converted = converted * 10 + (time[i] - '0');
                                   }
                                   return true;
                               },
                               seconds, shown)) {
            result.nanoseconds = seconds * kSecond + *nanoseconds;
            result.dated = true;
            result.shown = with_fraction(shown, fraction);
        }
    }
    return result;
}

}  // namespace

CaptureTime read_capture_time(std::string_view time, SecondMemo *memo) {
    CaptureTime result = read_dated_or_not(time, memo);
    if (result.shown.empty()) {
        result.shown = std::string(time);  // as written
    }
    return result;
}

Stamp CaptureClock::stamp(std::string_view time) {
    Stamp stamp;
    if (time.empty()) {
        return stamp;
    }
    CaptureTime read = read_capture_time(time, &memo_);
    stamp.time = std::move(read.shown);
    if (!read.nanoseconds) {
        return stamp;
    }
    int64_t at = *read.nanoseconds;
    if (!read.dated) {
        at += days_ * kDay;
        if (first_ && last_ - at > kDay / 2) {
            ++days_;
            at += kDay;
        }
    }
    if (!first_) {
        first_ = at;
    }
    last_ = at;
    stamp.at = at;
    stamp.elapsed = static_cast<double>(at - *first_) / static_cast<double>(kSecond);
    return stamp;
}

std::string context_hex(const Context &context) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : context) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

std::optional<double> nearest_rank(const std::vector<double> &sorted, double p) {
    if (sorted.empty()) {
        return std::nullopt;
    }
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

std::vector<uint64_t> parse_number_list(std::string_view text, uint64_t largest) {
    std::vector<uint64_t> numbers;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string_view item = text.substr(at, comma - at);
        uint64_t value = 0;
        bool ok = !item.empty() && item.size() <= 20;
        for (const char c : item) {
            if (!ok || !is_digit(c) || value > (largest - static_cast<uint64_t>(c - '0')) / 10) {
                ok = false;
                break;
            }
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        if (!ok) {
            throw std::invalid_argument("'" + std::string(item) + "' is not a number from 0 to " +
                                        std::to_string(largest));
        }
        numbers.push_back(value);
        at = comma + 1;
    }
    return numbers;
}

Context parse_context(std::string_view text) {
    Context context{};
    const auto nibble = [](char c) {
        return is_digit(c)              ? c - '0'
               : (c >= 'a' && c <= 'f') ? c - 'a' + 10
               : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                        : -1;
    };
    bool ok = text.size() == 16;
    for (std::size_t i = 0; ok && i < 8; ++i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        ok = high >= 0 && low >= 0;
        context[i] = static_cast<uint8_t>(high * 16 + low);
    }
    if (!ok) {
        throw std::invalid_argument("'" + std::string(text) +
                                    "' is not 16 hex digits, as the header shows a client_context");
    }
    return context;
}

Conversation::Conversation(bool paired, Selection selection)
    : paired_(paired), selection_(std::move(selection)) {}

namespace {

Context context_of(const message_header &header) {
    Context context{};
    std::memcpy(context.data(), header.client_context, context.size());
    return context;
}

}  // namespace

void Conversation::take_request(const FramedMessage &message, const MessageReading &reading, const Key &key,
                                MessageNote &note) {
    auto found = pending_.find(key);
    if (found == pending_.end()) {
        found = pending_.emplace(key, Pending{}).first;
    } else {
        // A context used again: the request before it gets no more replies.
        count_unanswered(found->second, note.unanswered, key.first, key.second);
    }
    Pending &pending = found->second;
    pending.replies = 0;
    pending.shown = false;
    pending.index = message.index;
    pending.op = message.header.op;
    pending.at = note.stamp.at;
    pending.stamp = note.stamp;
    pending.problem = !reading.problems.empty();
    if (selection_.problems) {
        pending.bytes.assign(message.bytes.data(), message.bytes.size());
        pending.time.assign(message.time.data(), message.time.size());
        pending.held = message;
        pending.held.bytes = pending.bytes;
        pending.held.time = pending.time;
    }
    stats_.by_request_op[message.header.op];  // listed even when never answered
}

void Conversation::take_reply(const FramedMessage &message, const MessageReading &reading, const Key &key,
                              MessageNote &note) {
    const auto found = pending_.find(key);
    if (found == pending_.end()) {
        note.problems.push_back("no request with context " + context_hex(key.second) + " on connection " +
                                std::to_string(message.connection));
        return;
    }
    Pending &pending = found->second;
    note.reply_to = pending.index;
    note.reply_number = ++pending.replies;
    if (pending.at && note.stamp.at) {
        note.latency = static_cast<double>(*note.stamp.at - *pending.at) / static_cast<double>(kSecond);
    }
    if (note.reply_number == 1) {
        RequestOpStats &stats = stats_.by_request_op[pending.op];
        ++stats.answered;
        if (note.latency) {
            stats.latencies.push_back(*note.latency);
        }
    }
    const MessageLayout *layout = reading.layout;
    if (layout != nullptr && !layout->answers.empty() &&
        std::find(layout->answers.begin(), layout->answers.end(), pending.op) == layout->answers.end()) {
        note.problems.push_back("reply op " + std::to_string(message.header.op) +
                                " does not answer a request of op " + std::to_string(pending.op) +
                                " (message " + std::to_string(pending.index) + ")");
    }
}

MessageNote Conversation::observe(const FramedMessage &message, const MessageReading &reading) {
    MessageNote note;
    note.stamp = clock_.stamp(message.time);
    const Key key{message.connection, context_of(message.header)};
    if (paired_ && message.direction == Direction::request) {
        take_request(message, reading, key, note);
    } else if (paired_) {
        take_reply(message, reading, key, note);
    }
    OpDirectionStats &op = stats_.by_op[{message.header.op, message.direction}];
    ++op.messages;
    op.bytes += message.bytes.size();
    op.problems += reading.problems.size() + note.problems.size();
    ConnectionStats &connection = stats_.by_connection[message.connection];
    if (connection.messages++ == 0) {
        connection.first = note.stamp;
    }
    connection.last = note.stamp;
    return note;
}

bool Conversation::selected_plainly(std::size_t connection, uint32_t op, const Context &context) const {
    const auto has = [](const auto &list, auto value) {
        return list.empty() || std::find(list.begin(), list.end(), value) != list.end();
    };
    return has(selection_.connections, connection) && has(selection_.ops, op) &&
           (!selection_.context || *selection_.context == context);
}

Conversation::Shown Conversation::shown(const FramedMessage &message, const MessageReading &reading,
                                        const MessageNote &note) {
    Shown shown;
    const Context context = context_of(message.header);
    shown.show = selected_plainly(message.connection, message.header.op, context);
    if (!selection_.problems || !shown.show) {
        return shown;
    }
    const bool problem = !reading.problems.empty() || !note.problems.empty();
    const auto found = paired_ ? pending_.find({message.connection, context}) : pending_.end();
    if (message.direction == Direction::request) {
        shown.show = problem;
        if (found != pending_.end()) {
            found->second.shown = problem;
        }
        return shown;
    }
    // A reply: shown with a problem of its own or of its request, and its request before it once.
    const bool request_problem = found != pending_.end() && note.reply_to && found->second.problem;
    shown.show = problem || request_problem;
    if (shown.show && found != pending_.end() && note.reply_to && !found->second.shown) {
        found->second.shown = true;
        shown.request_first = &found->second.held;
        shown.request_stamp = &found->second.stamp;
    }
    return shown;
}

void Conversation::count_unanswered(const Pending &pending, std::vector<Unanswered> &out,
                                    std::size_t connection, const Context &context) {
    if (pending.replies != 0) {
        return;
    }
    ++unanswered_seen_[pending.op];
    Unanswered unanswered;
    unanswered.index = pending.index;
    unanswered.connection = connection;
    unanswered.op = pending.op;
    unanswered.context = context;
    unanswered.stamp = pending.stamp;
    out.push_back(unanswered);
}

std::vector<Unanswered> Conversation::close(std::size_t connection) {
    std::vector<Unanswered> out;
    for (auto it = pending_.lower_bound({connection, Context{}});
         it != pending_.end() && it->first.first == connection;) {
        count_unanswered(it->second, out, connection, it->first.second);
        it = pending_.erase(it);
    }
    std::sort(out.begin(), out.end(),
              [](const Unanswered &a, const Unanswered &b) { return a.index < b.index; });
    return out;
}

std::vector<Unanswered> Conversation::finish() {
    std::vector<Unanswered> out;
    for (const auto &entry : pending_) {
        count_unanswered(entry.second, out, entry.first.first, entry.first.second);
    }
    pending_.clear();
    std::sort(out.begin(), out.end(),
              [](const Unanswered &a, const Unanswered &b) { return a.index < b.index; });
    return out;
}

bool Conversation::selects(const Unanswered &unanswered) const {
    return !selection_.problems && selected_plainly(unanswered.connection, unanswered.op, unanswered.context);
}

Statistics Conversation::statistics() const {
    Statistics stats = stats_;
    stats.times = clock_.any_times();
    for (auto &entry : stats.by_request_op) {
        const auto seen = unanswered_seen_.find(entry.first);
        entry.second.unanswered = seen == unanswered_seen_.end() ? 0 : seen->second;
        std::sort(entry.second.latencies.begin(), entry.second.latencies.end());
    }
    for (const auto &entry : pending_) {
        if (entry.second.replies == 0) {
            ++stats.by_request_op[entry.second.op].unanswered;
        }
    }
    return stats;
}

}  // namespace dnssd_ipc_tool
