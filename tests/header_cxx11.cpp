// SPDX-License-Identifier: MIT
// The public header must compile as C++11; this file is built with -std=c++11.
#include "dnssd_ipc.h"

int dnssd_ipc_header_cxx11_probe();
int dnssd_ipc_header_cxx11_probe() {
    return static_cast<int>(sizeof(message_header));
}
