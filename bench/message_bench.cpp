// SPDX-License-Identifier: MIT
// A whole typical request built, and parsed, by the module and by each
// comparator. All three builders must produce the same bytes and all three
// parsers the same fields, or the benchmarks refuse to run.
#include "bench_support.h"
#include "message.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Makes one reference message, checks the builders and parsers against each other on it, and
// registers the benchmarks that time them. Registration only stores the bodies; the first one to
// run calls reference(), which builds and checks everything once, before its timed loop starts.
// Later bodies share that same constant message. Any disagreement ends the whole process instead
// of failing a single benchmark.
struct Reference {
    alignas(64) char wire[message::kCapacity];
    std::size_t size = 0;
    uint64_t parsed_checksum = 0;
    message::Fields fields;
};

[[noreturn]] void refuse(const char *why) {
    std::fprintf(stderr, "message benchmarks: %s\n", why);
    std::exit(1);
}

// The module's bytes are the standard, and the comparators must match them. Sizes are compared
// before contents, so memcmp covers only bytes that both sides wrote.
const Reference &reference() {
    static const Reference built = [] {
        Reference r;
        r.size = message::build_module(r.fields, r.wire);
        char other[message::kCapacity];
        if (message::build_baseline(r.fields, other) != r.size || std::memcmp(other, r.wire, r.size) != 0) {
            refuse("the baseline builder disagrees with the module");
        }
        if (message::build_ldns(r.fields, other) != r.size || std::memcmp(other, r.wire, r.size) != 0) {
            refuse("the ldns builder disagrees with the module");
        }
        static message::Parsed parsed;
        const char *end = r.wire + r.size;
        // No checksum exists yet, so fields are compared directly with the source. The TXT bytes
        // come last: by then the parse has succeeded and the lengths are known to agree.
        if (!message::parse_module(r.wire, end, parsed) || parsed.port != r.fields.port ||
            std::strcmp(parsed.name, r.fields.name) != 0 ||
            std::strcmp(parsed.domain, r.fields.domain) != 0 || parsed.txt_length != r.fields.txt_length ||
            std::memcmp(parsed.txt, r.fields.txt, r.fields.txt_length) != 0) {
            refuse("the module does not read back what it wrote");
        }
        r.parsed_checksum = message::checksum(parsed, r.wire);
        for (const auto parse : {message::parse_baseline, message::parse_ldns}) {
            // Clears the previous parser's results; otherwise a field that this one skipped would
            // still hold the right value and the checksum would match.
            std::memset(&parsed, 0, sizeof parsed);
            if (!parse(r.wire, end, parsed) || message::checksum(parsed, r.wire) != r.parsed_checksum) {
                refuse("a comparator parses other fields than the module");
            }
        }
        return r;
    }();
    return built;
}

}  // namespace

void bench::register_message() {
    bench::add("build_message", "module", [](benchmark::State &state) {
        // The wrapping lambda gives each builder a type of its own, and so its own copy of the
        // timing loop with a direct call. Passed as plain function pointers, the three would share
        // one type and one loop.
        message::time_builds(state, reference(),
                             [](auto &&...args) { return message::build_module(args...); });
    });
    bench::add("build_message", "baseline", [](benchmark::State &state) {
        message::time_builds(state, reference(),
                             [](auto &&...args) { return message::build_baseline(args...); });
    });
    bench::add("build_message", "ldns", [](benchmark::State &state) {
        message::time_builds(state, reference(), [](auto &&...args) { return message::build_ldns(args...); });
    });
    // The parsers read the module's bytes too, so all three are timed on identical input.
    bench::add("parse_message", "module", [](benchmark::State &state) {
        message::time_parses(state, reference(),
                             [](auto &&...args) { return message::parse_module(args...); });
    });
    bench::add("parse_message", "baseline", [](benchmark::State &state) {
        message::time_parses(state, reference(),
                             [](auto &&...args) { return message::parse_baseline(args...); });
    });
    bench::add("parse_message", "ldns", [](benchmark::State &state) {
        message::time_parses(state, reference(), [](auto &&...args) { return message::parse_ldns(args...); });
    });
}
