// SPDX-License-Identifier: MIT
#include "layouts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>
#include <variant>

#include "dns_presentation.h"
#include "file_reader.h"
#include "kinds.h"

namespace dnssd_ipc_tool {

namespace {

constexpr uint32_t kLargest32 = std::numeric_limits<uint32_t>::max();

struct Word {
    std::string_view text;
    std::size_t column = 0;  // of its first character, from 1
};

// Where a problem was found, for the message.
struct Place {
    const std::string &file;
    std::size_t line;
};

[[noreturn]] void fail(const Place &place, std::size_t column, const std::string &what) {
    throw LayoutsError(
        place.file + ":" + std::to_string(place.line) + ":" + std::to_string(column) + ": " + what,
        TextError{place.line, column, what});
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The words of a line, up to any '#'; a CR before the line's end is taken as
// part of it, so that files written with CRLF read the same.
std::vector<Word> words_of(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    line = line.substr(0, line.find('#'));
    std::vector<Word> words;
    for (std::size_t at = 0; at < line.size();) {
        if (is_blank(line[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < line.size() && !is_blank(line[end])) {
            ++end;
        }
        words.push_back({line.substr(at, end - at), at + 1});
        at = end;
    }
    return words;
}

bool is_name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

constexpr const char *kNameRule = "[A-Za-z_][A-Za-z0-9_.-]*";

// Rejects |name| at |column| unless it is a name; |what| says whose.
void check_name(const Place &place, std::string_view name, std::size_t column, const char *what) {
    if (name.empty()) {
        fail(place, column, std::string("missing the ") + what + " (" + kNameRule + ")");
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (i == 0 ? !is_name_start(name[i]) : !is_name_char(name[i])) {
            fail(place, column + i,
                 std::string("'") + std::string(name) + "' is not a " + what + " (" + kNameRule + ")");
        }
    }
}

uint64_t number_at(const Place &place, const Word &word, uint64_t largest) {
    auto number = read_number(word.text, largest);
    if (const std::string *problem = std::get_if<std::string>(&number)) {
        fail(place, word.column, *problem);
    }
    return std::get<uint64_t>(number);
}

// A layout's direction: request, reply, or none for "any".
std::optional<Direction> direction_at(const Place &place, const Word &word) {
    if (word.text == "request") {
        return Direction::request;
    }
    if (word.text == "reply") {
        return Direction::reply;
    }
    if (word.text == "any") {
        return std::nullopt;
    }
    fail(place, word.column, "'" + std::string(word.text) + "' is not a direction (request, reply or any)");
}

std::string_view direction_word(const std::optional<Direction> &direction) {
    return direction ? direction_name(*direction) : "any";
}

std::string layout_kinds() {
    std::string out;
    for (const KindSpelling &row : kind_table()) {
        if (row.role == Role::decode && row.type != FieldType::header) {
            out += std::string(row.name) + (row.takes == Takes::optional_value ? "[:" : "");
            out += row.takes == Takes::optional_value ? std::string(row.value_name) + "], " : ", ";
        }
    }
    return out + "txt[:LEN], rdata@FIELD";
}

bool is_integer(const LayoutField &field) {
    return field.decode.type == FieldType::u32 || field.decode.type == FieldType::u16;
}

// Reads KIND, which starts at |column|, into |field|; |earlier| are the
// layout's fields before it.
void parse_kind(const Place &place, std::string_view kind, std::size_t column,
                const std::vector<LayoutField> &earlier, LayoutField &field) {
    field.kind = std::string(kind);
    const bool integer_before = std::any_of(earlier.begin(), earlier.end(), is_integer);
    constexpr std::string_view kTyped = "rdata@";
    if (kind.substr(0, kTyped.size()) == kTyped) {
        const std::string_view target = kind.substr(kTyped.size());
        const std::size_t target_column = column + kTyped.size();
        const auto named = std::find_if(earlier.begin(), earlier.end(),
                                        [&](const LayoutField &other) { return other.name == target; });
        if (target.empty()) {
            fail(place, target_column,
                 "rdata@ needs the name of an earlier u16 or u32 field, the record type");
        }
        if (named == earlier.end() || !is_integer(*named)) {
            fail(place, target_column,
                 "'" + std::string(target) + "' is not " +
                     (named == earlier.end() ? "the name of an earlier field" : "a u16 or u32 field") +
                     ": rdata@FIELD takes the record type from an earlier u16 or u32 field");
        }
        field.decode.type = FieldType::rdata;
        field.decode.length_from_field = true;
        field.view = FieldView::presentation;
        field.type_field = static_cast<std::size_t>(named - earlier.begin());
        return;
    }
    const std::size_t colon = kind.find(':');
    const std::string_view name = kind.substr(0, colon);
    const std::optional<std::string_view> value =
        colon == std::string_view::npos ? std::nullopt
                                        : std::optional<std::string_view>(kind.substr(colon + 1));
    // TXT data is a block whose bytes hold character-strings.
    const bool txt = name == "txt";
    const KindSpelling *row = decode_kind_row(txt ? "rdata" : name);
    // A layout's fields are a body's: the header a message starts with is read before them.
    if (row == nullptr || row->type == FieldType::header) {
        fail(place, column,
             (name == "header" ? "the header is not a field of a body: it is read before the layout"
                               : "unknown kind '" + std::string(kind) + "'") +
                 std::string(" (") + layout_kinds() + ")");
    }
    auto read = read_kind_value(*row, name, value, integer_before);
    if (const KindError *error = std::get_if<KindError>(&read)) {
        const std::size_t at = error->part == KindError::Part::kind    ? column
                               : error->part == KindError::Part::colon ? column + name.size()
                                                                       : column + name.size() + 1;
        fail(place, at, error->problem);
    }
    field.decode = std::get<DecodeKind>(read);
    if (txt) {
        field.view = FieldView::txt;
    }
}

LayoutField parse_field(const Place &place, const Word &word, const std::vector<LayoutField> &earlier) {
    const std::size_t equals = word.text.find('=');
    if (equals == std::string_view::npos) {
        fail(place, word.column, "'" + std::string(word.text) + "' is not a field: a field is NAME=KIND");
    }
    LayoutField field;
    const std::string_view name = word.text.substr(0, equals);
    check_name(place, name, word.column, "field name");
    const auto same = std::find_if(earlier.begin(), earlier.end(),
                                   [&](const LayoutField &other) { return other.name == name; });
    if (same != earlier.end()) {
        fail(place, word.column,
             "field name '" + std::string(name) + "' is already that of field " +
                 std::to_string(same - earlier.begin() + 1) + " of this layout");
    }
    field.name = std::string(name);
    parse_kind(place, word.text.substr(equals + 1), word.column + equals + 1, earlier, field);
    return field;
}

std::string missing_word(std::size_t count) {
    static const char *const kWords[] = {"OP", "DIRECTION", "NAME"};
    return std::string("missing the ") + kWords[count] + ": a layout is OP DIRECTION NAME FIELD...";
}

}  // namespace

std::vector<DecodeKind> MessageLayout::kinds() const {
    std::vector<DecodeKind> kinds(fields.size());
    std::transform(fields.begin(), fields.end(), kinds.begin(),
                   [](const LayoutField &field) { return field.decode; });
    return kinds;
}

std::vector<FieldDetail> describe_fields(const MessageLayout &layout, const DecodeResult &result,
                                         std::size_t first) {
    std::vector<FieldDetail> details(result.fields.size());
    for (std::size_t i = first; i < result.fields.size() && i - first < layout.fields.size(); ++i) {
        const LayoutField &field = layout.fields[i - first];
        FieldDetail &detail = details[i];
        detail.name = field.name;
        detail.view = field.view;
        const std::string_view bytes = result.fields[i].bytes;
        if (field.view == FieldView::txt) {
            auto strings = txt_strings(bytes);
            if (auto *problem = std::get_if<DnsDataProblem>(&strings)) {
                detail.problem = std::move(problem->reason);
            } else {
                detail.strings = std::move(std::get<std::vector<std::string_view>>(strings));
            }
        } else if (field.view == FieldView::presentation) {
            const uint32_t type = result.fields[first + field.type_field].number;
            auto shown = type <= 0xFFFF
                             ? rdata_presentation(static_cast<uint16_t>(type), bytes)
                             : DnsDataProblem{"record type " + std::to_string(type) + " (field " +
                                              layout.fields[field.type_field].name + ") is over 65535"};
            if (auto *problem = std::get_if<DnsDataProblem>(&shown)) {
                detail.problem = std::move(problem->reason);
            } else {
                detail.presentation = std::move(std::get<std::string>(shown));
            }
        }
    }
    return details;
}

const MessageLayout *Layouts::select(uint32_t op, Direction direction) const {
    for (const std::optional<Direction> key :
         {std::optional<Direction>(direction), std::optional<Direction>()}) {
        const auto found = by_key_.find({op, key});
        if (found != by_key_.end()) {
            return &layouts_[found->second];
        }
    }
    return nullptr;
}

Layouts parse_layouts(std::string_view text, const std::string &file) {
    Layouts result;
    std::size_t line_number = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t newline = text.find('\n', at);
        const std::string_view line =
            text.substr(at, newline == std::string_view::npos ? text.size() - at : newline - at);
        at = newline == std::string_view::npos ? text.size() : newline + 1;
        ++line_number;
        const Place place{file, line_number};
        const std::vector<Word> words = words_of(line);
        if (words.empty()) {
            continue;
        }
        if (words.size() < 3) {
            const Word &last = words.back();
            fail(place, last.column + last.text.size(), missing_word(words.size()));
        }
        MessageLayout layout;
        layout.line = line_number;
        layout.op = static_cast<uint32_t>(number_at(place, words[0], kLargest32));
        layout.direction = direction_at(place, words[1]);
        check_name(place, words[2].text, words[2].column, "layout name");
        layout.name = std::string(words[2].text);
        for (std::size_t i = 3; i < words.size(); ++i) {
            layout.fields.push_back(parse_field(place, words[i], layout.fields));
        }
        const auto [entry, added] =
            result.by_key_.emplace(std::make_pair(layout.op, layout.direction), result.layouts_.size());
        if (!added) {
            const MessageLayout &first = result.layouts_[entry->second];
            fail(place, words[0].column,
                 "op " + std::to_string(layout.op) + " " + std::string(direction_word(layout.direction)) +
                     " has a layout already, '" + first.name + "' on line " + std::to_string(first.line));
        }
        result.layouts_.push_back(std::move(layout));
    }
    return result;
}

Layouts load_layouts(const std::string &path) {
    std::string text;
    FileReading reading;
    reading.consume = [&](std::string_view piece) {
        text.append(piece);
        return true;
    };
    if (const std::optional<std::string> unread = read_file(path, reading)) {
        throw LayoutsError(path + ": cannot read the layouts: " + unread->substr(unread->rfind(": ") + 2));
    }
    return parse_layouts(text, path);
}

std::vector<std::string> default_layouts_paths(const ConfigEnvironment &environment) {
    // The XDG base directory rules: relative directories are ignored.
    std::vector<std::string> paths;
    const char *config = environment.xdg_config_home;
    if (config != nullptr && config[0] == '/') {
        paths.push_back(std::string(config) + "/dnssd-ipc/layouts");
    } else if (environment.home != nullptr && environment.home[0] != '\0') {
        paths.push_back(std::string(environment.home) + "/.config/dnssd-ipc/layouts");
    }
    const char *data = environment.xdg_data_dirs;
    std::string_view dirs = data != nullptr && data[0] != '\0' ? data : "/usr/local/share:/usr/share";
    while (!dirs.empty()) {
        const std::string_view dir = dirs.substr(0, dirs.find(':'));
        dirs.remove_prefix(std::min(dirs.size(), dir.size() + 1));
        if (!dir.empty() && dir[0] == '/') {
            paths.push_back(std::string(dir) + "/dnssd-ipc/layouts");
        }
    }
    return paths;
}

Layouts layouts_for_command(const std::optional<std::string> &path, bool no_layouts) {
    if (no_layouts) {
        return {};
    }
    if (path) {
        return load_layouts(*path);
    }
    for (const std::string &standard : default_layouts_paths(
             {std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), std::getenv("XDG_DATA_DIRS")})) {
        std::error_code error;
        if (std::filesystem::exists(standard, error)) {
            return load_layouts(standard);
        }
    }
    return {};
}

}  // namespace dnssd_ipc_tool
