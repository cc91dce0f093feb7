// SPDX-License-Identifier: MIT
// What the tool's process tests share: running the built tool, and the bytes
// they compare its output with.
#ifndef DNSSD_IPC_TOOL_TESTS_TOOL_PROCESS_H
#define DNSSD_IPC_TOOL_TESTS_TOOL_PROCESS_H

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "subprocess.h"

namespace tool_process {

// The words of the command that runs the built tool (under an emulator in
// a cross build), before the tool's own arguments.
inline std::vector<std::string> tool_command(const std::vector<std::string> &arguments = {}) {
    static const char *const kToolCommand[] = DNSSD_IPC_TOOL_COMMAND;
    std::vector<std::string> command(std::begin(kToolCommand), std::end(kToolCommand));
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// Runs the tool with |arguments| and |input| on its standard input, to its end.
inline ProcessResult tool(const std::vector<std::string> &arguments, const std::string &input = {},
                          const Redirect &redirect = {}) {
    const std::vector<std::string> command = tool_command(arguments);
    return run_process(command[0], std::vector<std::string>(std::next(command.begin()), command.end()), input,
                       redirect);
}

// Lowercase hex, two digits a byte.
inline std::string hex_of(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// The bytes of the file at |path|; empty when it cannot be read.
inline std::string read_file(const std::string &path) {
    std::string bytes;
    if (std::FILE *in = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        std::size_t count = 0;
        while ((count = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
            bytes.append(chunk, count);
        }
        std::fclose(in);
    }
    return bytes;
}

}  // namespace tool_process

#endif
