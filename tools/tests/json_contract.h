// SPDX-License-Identifier: MIT
// The JSON the tool writes, checked against its schema in schemas/ by a
// well-kept validator (python3-jsonschema, through validate_json.py).
#ifndef DNSSD_IPC_TOOL_TESTS_JSON_CONTRACT_H
#define DNSSD_IPC_TOOL_TESTS_JSON_CONTRACT_H

#include <string>

#include "subprocess.h"

// What is wrong with |text|, the tool's |output| ("decode", "split" or
// "events"; "auto": split's array or decode's document, by its first
// character), by its schema; empty when it holds.
inline std::string json_contract_errors(std::string output, const std::string &text) {
    if (output == "auto") {
        const std::size_t first = text.find_first_not_of(" \n");
        output = first != std::string::npos && text[first] == '[' ? "split" : "decode";
    }
    const ProcessResult check =
        run_process(DNSSD_IPC_TEST_PYTHON, {DNSSD_IPC_JSON_VALIDATOR, DNSSD_IPC_SCHEMAS, output}, text);
    return check.status == 0 ? std::string() : output + " JSON against its schema: " + check.out + check.err;
}

#endif
