// SPDX-License-Identifier: MIT
// The command-line grammar of fields: one table of the FIELDs encode writes
// and the KINDs decode reads, from which the parsers and the help are made.
#ifndef DNSSD_IPC_TOOL_KINDS_H
#define DNSSD_IPC_TOOL_KINDS_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "exit_status.h"
#include "fields.h"

namespace dnssd_ipc_tool {

// Whether a spelling names a FIELD encode writes or a KIND decode reads.
enum class Role { encode, decode };
enum class Takes { nothing, optional_value, value };

// One way to spell a field: NAME, or NAME:VALUE.
struct KindSpelling {
    Role role;
    std::string_view name;
    FieldType type;
    NumberForm form;  // how an integer is shown
    Takes takes;
    std::string_view value_name;  // how the help names the value
    std::string_view help;
};

// Every spelling, encode's then decode's, in the order the help lists them.
const std::vector<KindSpelling> &kind_table();

// "u32:N, u16:N, str:TEXT, ...", for messages.
std::string kind_synopsis(Role role);

// The help's table of FIELDs or KINDs, one entry a line, indented.
std::string kind_help(Role role);

// The destination size of `str` without one.
constexpr uint32_t kDefaultStringDestination = 1024;

// What is wrong with a KIND, and in which part of it.
struct KindError {
    enum class Part : unsigned char { kind, colon, value } part = Part::kind;
    std::string problem;
};

// decode's row for |name| (header among them), or null.
const KindSpelling *decode_kind_row(std::string_view name);

// The KIND of |row| with |value| (none without a colon), read as decode
// reads it; |name| is how messages spell it. A block or TXT data without a
// length takes it from the nearest integer field before it, which
// |integer_before| says there is. The one grammar of KIND values, for the
// command line and the layouts file alike.
std::variant<DecodeKind, KindError> read_kind_value(const KindSpelling &row, std::string_view name,
                                                    std::optional<std::string_view> value,
                                                    bool integer_before);

// Both throw UsageError naming the argument and what is wrong with it.
EncodeField parse_encode_field(const std::string &argument);
std::vector<DecodeKind> parse_decode_kinds(const std::vector<std::string> &arguments);

// Decimal, or hex after 0x; no sign, no blanks: the value, or what is wrong
// with |text|.
std::variant<uint64_t, std::string> read_number(std::string_view text, uint64_t largest);

// The same; throws UsageError naming |argument|.
uint64_t parse_number(const std::string &argument, std::string_view text, uint64_t largest);

}  // namespace dnssd_ipc_tool

#endif
