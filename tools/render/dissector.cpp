// SPDX-License-Identifier: MIT
#include "dissector.h"

#include "kinds.h"

namespace dnssd_ipc_tool {

// dissector.lua, built into the tool (dissector_lua.cpp, made by CMake).
extern const char kDissectorLua[];

namespace {

const char *type_name(FieldType type) {
    switch (type) {
        case FieldType::u32:
            return "u32";
        case FieldType::u16:
            return "u16";
        case FieldType::string:
            return "string";
        case FieldType::rdata:
        case FieldType::header:
            break;
    }
    return "rdata";
}

const char *form_name(NumberForm form) {
    switch (form) {
        case NumberForm::signed_decimal:
            return "signed";
        case NumberForm::hex:
            return "hex";
        case NumberForm::unsigned_decimal:
            break;
    }
    return "unsigned";
}

const char *view_name(FieldView view) {
    switch (view) {
        case FieldView::txt:
            return "txt";
        case FieldView::presentation:
            return "presentation";
        case FieldView::plain:
            break;
    }
    return "plain";
}

// A Lua string literal; layout and field names and kinds are plain ASCII,
// but the layouts file's name may be anything.
std::string lua_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            out += "\\" + std::to_string(byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string lua_dissector(const Layouts &layouts, std::string_view source) {
    std::string lua;
    lua += "-- dnssd_ipc.lua: a Wireshark and tshark dissector of dnssd-ipc's pcap files\n";
    if (source.empty()) {
        lua += "-- (dnssd-ipc-pcap(5)), written by 'dnssd-ipc dissector' with no layouts: each\n";
        lua += "-- body is shown as hex.\n";
    } else {
        lua += "-- (dnssd-ipc-pcap(5)), written by 'dnssd-ipc dissector' from the layouts of\n";
        lua += "-- " + std::string(source) + ".\n";
    }
    lua += "-- Copy it to ~/.local/lib/wireshark/plugins/ (Wireshark's personal Lua\n";
    lua += "-- plugins), or load it for one run: tshark -X lua_script:dnssd_ipc.lua -r FILE\n\n";
    lua += "-- Each layout: its op, direction (request, reply or any), name and fields.\n";
    lua += "local layouts = {\n";
    for (const MessageLayout &layout : layouts.layouts()) {
        lua += "    { op = " + std::to_string(layout.op) +
               ", direction = " + lua_string(layout.direction ? direction_name(*layout.direction) : "any") +
               ", name = " + lua_string(layout.name) + ", fields = {\n";
        for (const LayoutField &field : layout.fields) {
            lua += "        { name = " + lua_string(field.name) + ", kind = " + lua_string(field.kind) +
                   ", type = \"" + type_name(field.decode.type) + "\", form = \"" +
                   form_name(field.decode.form) + "\", size = " + std::to_string(field.decode.size) +
                   ", from_field = " + (field.decode.length_from_field ? "true" : "false") + ", view = \"" +
                   view_name(field.view) + "\"";
            if (field.view == FieldView::presentation) {
                lua += ", type_field = " + std::to_string(field.type_field + 1);
            }
            lua += " },\n";
        }
        lua += "    } },\n";
    }
    lua += "}\n\n";
    lua += kDissectorLua;
    return lua;
}

}  // namespace dnssd_ipc_tool
