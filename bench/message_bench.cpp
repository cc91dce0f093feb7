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

// Builds one sample request with the module, checks four other builders and four other parsers
// against it, and registers ten benchmarks that time the same work. The bytes, their size and a
// checksum of the parsed fields are kept in one lazily built constant, which the rows share as
// input and as expected result. Each row hands that constant and a non-inlined wrapper to the
// timing templates in message.h. A disagreement found while the constant is built ends the
// process, so no row is timed unless the implementations agree.
struct Reference {
    // Only the first size bytes are ever written and the rest stay indeterminate, so comparisons
    // must be bounded by size.
    alignas(64) char wire[message::kCapacity];
    std::size_t size = 0;
    uint64_t parsed_checksum = 0;
    // The defaults are the sample. Nothing derives txt_length from txt: its three length-prefixed
    // strings take 10 + 12 + 18 = 40 bytes, so an edit to one needs the other changed too, and the
    // whole message must still fit kCapacity.
    message::Fields fields;
};

// Exits without unwinding, so the catch in main does not see it.
[[noreturn]] void refuse(const char *why) {
    std::fprintf(stderr, "message benchmarks: %s\n", why);
    std::exit(1);
}

const Reference &reference() {
    // Built once, on the first call, which comes from a running benchmark and not from
    // registration. Even a run of a single row therefore makes all the checks.
    static const Reference built = [] {
        Reference r;
        r.size = message::build_module(r.fields, r.wire);
        char other[message::kCapacity];
        // The sizes are compared first, so memcmp runs only over lengths known to be equal.
        if (message::build_baseline(r.fields, other) != r.size || std::memcmp(other, r.wire, r.size) != 0) {
            refuse("the baseline builder disagrees with the module");
        }
        if (message::build_ldns(r.fields, other) != r.size || std::memcmp(other, r.wire, r.size) != 0) {
            refuse("the ldns builder disagrees with the module");
        }
        if (message::build_called(r.fields, other) != r.size || std::memcmp(other, r.wire, r.size) != 0) {
            refuse("the called builder disagrees with the module");
        }
        if (message::build_interface(r.fields, other) != r.size || std::memcmp(other, r.wire, r.size) != 0) {
            refuse("the interface builder disagrees with the module");
        }
        static message::Parsed parsed;
        const char *end = r.wire + r.size;
        // The order matters: the fields are looked at only after the parser reports success, and
        // the TXT bytes only after their length matches.
        if (!message::parse_module(r.wire, end, parsed) || parsed.port != r.fields.port ||
            std::strcmp(parsed.name, r.fields.name) != 0 ||
            std::strcmp(parsed.domain, r.fields.domain) != 0 || parsed.txt_length != r.fields.txt_length ||
            std::memcmp(parsed.txt, r.fields.txt, r.fields.txt_length) != 0) {
            refuse("the module does not read back what it wrote");
        }
        // The checksum takes the TXT pointer as its distance from the input, so it still holds
        // when time_parses reads a copy of the message at another address.
        r.parsed_checksum = message::checksum(parsed, r.wire);
        // The list deduces one function pointer type, so a parser added here needs exactly the
        // same signature.
        for (const auto parse : {message::parse_baseline, message::parse_ldns, message::parse_called,
                                 message::parse_interface}) {
            // The object is shared by the parsers; without clearing it, a field that one of them
            // skipped would keep the previous correct value and pass.
            std::memset(&parsed, 0, sizeof parsed);
            if (!parse(r.wire, end, parsed) || message::checksum(parsed, r.wire) != r.parsed_checksum) {
                refuse("a comparator parses other fields than the module");
            }
        }
        return r;
    }();
    return built;
}

// The builders and parsers as the timed loop calls them: each a function of
// its own. Left to themselves the compilers differ in what they inline into
// the loop, and change their minds with unrelated edits (g++ inlined the
// module's parser and no other, clang none; both stopped inlining the
// module's builder once it was a template of two instantiations), and the
// rows would differ in the benchmark's code as well as the code under test.
[[gnu::noinline]] std::size_t build_module_call(const message::Fields &f, char *out) {
    return message::build_module(f, out);
}

[[gnu::noinline]] std::size_t build_baseline_call(const message::Fields &f, char *out) {
    return message::build_baseline(f, out);
}

[[gnu::noinline]] std::size_t build_ldns_call(const message::Fields &f, char *out) {
    return message::build_ldns(f, out);
}

// Shares build_with with the module's row, so the two differ only in the codec functions called.
[[gnu::noinline]] std::size_t build_called_call(const message::Fields &f, char *out) {
    return message::build_called(f, out);
}

// The baseline's stores plus nine calls to called::pass, eight after body fields and one for the
// header.
[[gnu::noinline]] std::size_t build_interface_call(const message::Fields &f, char *out) {
    return message::build_interface(f, out);
}

// Runs each reader in turn and tests the cursor once at the end, where the baseline and ldns
// parsers return at the first failed read.
[[gnu::noinline]] bool parse_module_call(const char *in, const char *end, message::Parsed &out) {
    return message::parse_module(in, end, out);
}

[[gnu::noinline]] bool parse_baseline_call(const char *in, const char *end, message::Parsed &out) {
    return message::parse_baseline(in, end, out);
}

[[gnu::noinline]] bool parse_ldns_call(const char *in, const char *end, message::Parsed &out) {
    return message::parse_ldns(in, end, out);
}

[[gnu::noinline]] bool parse_called_call(const char *in, const char *end, message::Parsed &out) {
    return message::parse_called(in, end, out);
}

// Built on the ldns parser, unlike the interface builder, which extends the baseline; compare this
// row with ldns.
[[gnu::noinline]] bool parse_interface_call(const char *in, const char *end, message::Parsed &out) {
    return message::parse_interface(in, end, out);
}

}  // namespace

void bench::register_message() {
    // The argument reference() is evaluated before time_builds starts its loop, so the first-use
    // checks stay out of the timing.
    bench::add("build_message", "module", [](benchmark::State &state) {
        // Each lambda has its own type, so each row gets its own instantiation of the timing loop,
        // with a direct call to its wrapper.
        message::time_builds(state, reference(), [](auto &&...args) { return build_module_call(args...); });
    });
    bench::add("build_message", "baseline", [](benchmark::State &state) {
        message::time_builds(state, reference(), [](auto &&...args) { return build_baseline_call(args...); });
    });
    bench::add("build_message", "ldns", [](benchmark::State &state) {
        message::time_builds(state, reference(), [](auto &&...args) { return build_ldns_call(args...); });
    });
    bench::add("build_message", "called", [](benchmark::State &state) {
        message::time_builds(state, reference(), [](auto &&...args) { return build_called_call(args...); });
    });
    bench::add("build_message", "interface", [](benchmark::State &state) {
        message::time_builds(state, reference(),
                             [](auto &&...args) { return build_interface_call(args...); });
    });
    bench::add("parse_message", "module", [](benchmark::State &state) {
        // The forwarding references matter here: taken by value, the Parsed argument would be a
        // copy, and the checksum after the loop would see unfilled fields.
        message::time_parses(state, reference(), [](auto &&...args) { return parse_module_call(args...); });
    });
    bench::add("parse_message", "baseline", [](benchmark::State &state) {
        message::time_parses(state, reference(), [](auto &&...args) { return parse_baseline_call(args...); });
    });
    bench::add("parse_message", "ldns", [](benchmark::State &state) {
        message::time_parses(state, reference(), [](auto &&...args) { return parse_ldns_call(args...); });
    });
    bench::add("parse_message", "called", [](benchmark::State &state) {
        message::time_parses(state, reference(), [](auto &&...args) { return parse_called_call(args...); });
    });
    bench::add("parse_message", "interface", [](benchmark::State &state) {
        message::time_parses(state, reference(),
                             [](auto &&...args) { return parse_interface_call(args...); });
    });
}
