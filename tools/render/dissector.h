// SPDX-License-Identifier: MIT
// `dnssd-ipc dissector`: a Lua dissector for Wireshark and tshark of the
// tool's pcap files (dnssd-ipc-pcap(5)), which reads each message's body by
// the layouts, as the tool does.
#ifndef DNSSD_IPC_TOOL_DISSECTOR_H
#define DNSSD_IPC_TOOL_DISSECTOR_H

#include <string>
#include <string_view>

#include "layouts.h"

namespace dnssd_ipc_tool {

// The dissector's Lua source: a table of |layouts| (read from |source|, as
// named in its first lines; empty: none were read), then the dissector's code.
std::string lua_dissector(const Layouts &layouts, std::string_view source);

}  // namespace dnssd_ipc_tool

#endif
