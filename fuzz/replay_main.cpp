// SPDX-License-Identifier: MIT
// Stands in for libFuzzer where it is not linked: feeds every file named on
// the command line, and every file in every directory named there, through
// the harness once, in name order. Fails when it finds no input at all, so
// that a mistyped corpus path does not pass unnoticed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// Replays one file from an allocation of exactly its size, as libFuzzer does,
// so that a read past the input's end faults under AddressSanitizer.
void replay(const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary);
    fuzz::check(file.is_open(), "cannot open an input");
    const std::vector<char> contents((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    fuzz::check(!file.bad(), "cannot read an input");
    const auto input = std::make_unique<uint8_t[]>(contents.size());
    std::copy(contents.begin(), contents.end(), input.get());
    LLVMFuzzerTestOneInput(input.get(), contents.size());
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path argument(argv[i]);
        if (std::filesystem::is_directory(argument)) {
            for (const auto &entry : std::filesystem::directory_iterator(argument)) {
                if (entry.is_regular_file()) {
                    inputs.push_back(entry.path());
                }
            }
        } else {
            inputs.push_back(argument);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    for (const auto &path : inputs) {
        replay(path);
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return inputs.empty() ? 1 : 0;
}
