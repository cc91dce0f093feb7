// SPDX-License-Identifier: MIT
// The layouts file: for each op and direction, the named fields of a
// message's body. One layout a line,
//
//   OP DIRECTION NAME FIELD...      FIELD is NAME=KIND
//
// with # starting a comment. A message takes the layout of its op and
// direction; a request or reply line wins over an any line of the same op.
#ifndef DNSSD_IPC_TOOL_LAYOUTS_H
#define DNSSD_IPC_TOOL_LAYOUTS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chunk.h"
#include "fields.h"
#include "notation.h"

namespace dnssd_ipc_tool {

// A layouts file that cannot be used: "FILE:LINE:COLUMN: what is wrong", or
// "FILE: why it cannot be read". The command ends with status 2.
class LayoutsError : public std::runtime_error {
public:
    // |place|: where in the file, from 1 (its problem is in |message|); none
    // for a file that cannot be read.
    explicit LayoutsError(const std::string &message, std::optional<TextError> place = std::nullopt)
        : std::runtime_error(message), place_(std::move(place)) {}
    const std::optional<TextError> &place() const { return place_; }

private:
    std::optional<TextError> place_;
};

// How a field's value is shown, beyond what the reader gives.
enum class FieldView : unsigned char {
    plain,         // as decode shows its kind
    txt,           // a block holding TXT character-strings
    presentation,  // a block of record data of the type in an earlier field
};

struct LayoutField {
    std::string name;
    std::string kind;  // as the file spells it
    DecodeKind decode;
    FieldView view = FieldView::plain;
    std::size_t type_field = 0;  // presentation: the index of the field holding the record type
};

struct MessageLayout {
    uint32_t op = 0;
    std::optional<Direction> direction;  // none: either (the file's "any")
    std::string name;
    std::vector<LayoutField> fields;
    std::size_t line = 0;  // in its file, from 1

    // The fields' kinds in order, as decode_fields reads them.
    std::vector<DecodeKind> kinds() const;
};

class Layouts {
public:
    // The layout of a message of |op| going in |direction|, or null when there is none.
    const MessageLayout *select(uint32_t op, Direction direction) const;

    const std::vector<MessageLayout> &layouts() const { return layouts_; }
    bool empty() const { return layouts_.empty(); }

private:
    friend Layouts parse_layouts(std::string_view text, const std::string &file);
    std::vector<MessageLayout> layouts_;                                           // in file order
    std::map<std::pair<uint32_t, std::optional<Direction>>, std::size_t> by_key_;  // index into layouts_
};

// What a layout adds to a field that was read: its name, and TXT strings or
// record data in presentation format; a field whose bytes do not hold what
// its kind says has a problem instead, and is shown as hex.
struct FieldDetail {
    std::string_view name;
    FieldView view = FieldView::plain;
    std::vector<std::string_view> strings;  // txt: into the field's bytes
    std::string presentation;               // presentation
    std::optional<std::string> problem;     // txt, presentation
};

// The details of every field of |result|, whose fields from |first| on were
// read with |layout|'s kinds (those before it, such as a header, have none).
std::vector<FieldDetail> describe_fields(const MessageLayout &layout, const DecodeResult &result,
                                         std::size_t first = 0);

// The layouts in |text|; |file| names it in errors. Throws LayoutsError at
// the first thing wrong.
Layouts parse_layouts(std::string_view text, const std::string &file);

// The layouts in the file at |path|; throws LayoutsError.
Layouts load_layouts(const std::string &path);

// The variables that say where the layouts read by default are: their
// values, null when unset.
struct ConfigEnvironment {
    const char *xdg_config_home = nullptr;
    const char *home = nullptr;
    const char *xdg_data_dirs = nullptr;
};

// The files read by default, the first that exists being read: the user's,
// $XDG_CONFIG_HOME/dnssd-ipc/layouts (~/.config/dnssd-ipc/layouts when
// XDG_CONFIG_HOME is unset, empty or not an absolute path), then the
// system's, dnssd-ipc/layouts in each directory of $XDG_DATA_DIRS in order
// (/usr/local/share and /usr/share when it is unset or empty; relative
// entries skipped).
std::vector<std::string> default_layouts_paths(const ConfigEnvironment &environment);

// The layouts a command uses: those of |path| when given, else those of the
// first default file that exists, else none; none at all with |no_layouts|.
// Throws LayoutsError.
Layouts layouts_for_command(const std::optional<std::string> &path, bool no_layouts);

}  // namespace dnssd_ipc_tool

#endif
