-- SPDX-License-Identifier: MIT
-- The dissector's code, after the generated layouts table. Records are
-- those of dnssd-ipc-pcap(5) on LINKTYPE_USER0.
local proto = Proto("dnssd_ipc", "DNS-SD IPC")

local record_kinds = { [1] = "message", [2] = "problem", [3] = "end", [4] = "open", [5] = "close",
    [6] = "input problem" }
local direction_names = { [0] = "request", [1] = "reply", [255] = "none" }

local pf = {
    record = ProtoField.uint8("dnssd_ipc.record", "Record", base.DEC, record_kinds),
    direction = ProtoField.uint8("dnssd_ipc.direction", "Direction", base.DEC, direction_names),
    connection = ProtoField.uint32("dnssd_ipc.connection", "Connection"),
    index = ProtoField.uint32("dnssd_ipc.index", "Message number"),
    offset = ProtoField.uint64("dnssd_ipc.offset", "Offset in its stream"),
    line = ProtoField.uint32("dnssd_ipc.line", "Input line"),
    time = ProtoField.string("dnssd_ipc.time", "Time as captured"),
    version = ProtoField.uint32("dnssd_ipc.version", "Version"),
    datalen = ProtoField.uint32("dnssd_ipc.datalen", "Datalen"),
    ipc_flags = ProtoField.uint32("dnssd_ipc.ipc_flags", "IPC flags", base.HEX),
    op = ProtoField.uint32("dnssd_ipc.op", "Op"),
    client_context = ProtoField.bytes("dnssd_ipc.client_context", "Client context"),
    reg_index = ProtoField.uint32("dnssd_ipc.reg_index", "Registration index"),
    layout = ProtoField.string("dnssd_ipc.layout", "Layout"),
    body = ProtoField.bytes("dnssd_ipc.body", "Body"),
    problem = ProtoField.string("dnssd_ipc.problem", "Problem"),
    request_bytes = ProtoField.uint64("dnssd_ipc.request_bytes", "Request bytes"),
    reply_bytes = ProtoField.uint64("dnssd_ipc.reply_bytes", "Reply bytes"),
    response_in = ProtoField.framenum("dnssd_ipc.response_in", "Response in", base.NONE, frametype.RESPONSE),
    request_in = ProtoField.framenum("dnssd_ipc.request_in", "Request in", base.NONE, frametype.REQUEST),
    response_time = ProtoField.relative_time("dnssd_ipc.response_time", "Response time"),
}

-- Each frame's capture time, exact where the frame's fields are at hand
-- (pinfo.abs_ts is a double, too coarse for nanoseconds since the epoch).
local frame_time = Field.new("frame.time_epoch")
local exact_times = {}  -- frame -> NSTime

local function exact_time(pinfo)
    local found = frame_time()
    if found then
        exact_times[pinfo.number] = found()
    end
    return exact_times[pinfo.number]
end

local ex = {
    problem = ProtoExpert.new("dnssd_ipc.problem.expert", "Problem", expert.group.MALFORMED, expert.severity.ERROR),
    cut = ProtoExpert.new("dnssd_ipc.cut", "Cut in the capture", expert.group.UNDECODED, expert.severity.WARN),
    unanswered = ProtoExpert.new("dnssd_ipc.no_request", "Reply to no request", expert.group.SEQUENCE,
        expert.severity.WARN),
    op_mismatch = ProtoExpert.new("dnssd_ipc.op_mismatch", "Reply op differs from its request's",
        expert.group.SEQUENCE, expert.severity.WARN),
}

-- Each layout field's ProtoField, made once for its name: dnssd_ipc.LAYOUT.FIELD.
local field_list = {}
for _, field in pairs(pf) do
    field_list[#field_list + 1] = field
end
local by_abbrev = {}
local function layout_field(abbrev, make)
    local made = by_abbrev[abbrev]
    if made == nil then
        made = make()
        by_abbrev[abbrev] = made
        field_list[#field_list + 1] = made
    end
    return made
end

local selection = {}  -- op -> direction ("request", "reply", "any") -> layout
for _, layout in ipairs(layouts) do
    for _, field in ipairs(layout.fields) do
        local abbrev = "dnssd_ipc." .. layout.name .. "." .. field.name
        local make
        if field.type == "u32" and field.form == "signed" then
            make = function() return ProtoField.int32(abbrev, field.name) end
        elseif field.type == "u32" then
            local shown = field.form == "hex" and base.HEX or base.DEC
            make = function() return ProtoField.uint32(abbrev, field.name, shown) end
        elseif field.type == "u16" and field.form == "signed" then
            make = function() return ProtoField.int16(abbrev, field.name) end
        elseif field.type == "u16" then
            local shown = field.form == "hex" and base.HEX or base.DEC
            make = function() return ProtoField.uint16(abbrev, field.name, shown) end
        elseif field.type == "string" then
            make = function() return ProtoField.string(abbrev, field.name) end
        else
            make = function() return ProtoField.bytes(abbrev, field.name) end
        end
        field.pf = layout_field(abbrev .. "/" .. field.type .. field.form, make)
        if field.view == "txt" then
            field.string_pf = layout_field(abbrev .. ".string",
                function() return ProtoField.string(abbrev .. ".string", field.name .. " string") end)
        elseif field.view == "presentation" then
            field.type_pf = layout_field(abbrev .. ".type",
                function() return ProtoField.uint32(abbrev .. ".type", field.name .. " record type") end)
        end
    end
    selection[layout.op] = selection[layout.op] or {}
    selection[layout.op][layout.direction] = layout
end
proto.fields = field_list
proto.experts = { ex.problem, ex.cut, ex.unanswered, ex.op_mismatch }

local function select_layout(op, direction)
    local of_op = selection[op]
    if of_op == nil then
        return nil
    end
    return of_op[direction] or of_op["any"]
end

local function byte_count(count)
    return count == 1 and "1 byte" or string.format("%d bytes", count)
end

-- A string's bytes as the tool quotes them: C escapes for what is not printable ASCII.
local function quoted(bytes)
    local escapes = { [7] = "\\a", [8] = "\\b", [9] = "\\t", [10] = "\\n", [11] = "\\v", [12] = "\\f",
        [13] = "\\r", [34] = "\\\"", [92] = "\\\\" }
    local out = {}
    for i = 1, #bytes do
        local byte = bytes:byte(i)
        if escapes[byte] then
            out[#out + 1] = escapes[byte]
        elseif byte < 32 or byte > 126 then
            out[#out + 1] = string.format("\\x%02x", byte)
        else
            out[#out + 1] = string.char(byte)
        end
    end
    return "\"" .. table.concat(out) .. "\""
end

-- A value as the Info column shows it: at most 48 characters.
local function brief(text)
    if #text > 48 then
        return text:sub(1, 45) .. "..."
    end
    return text
end

-- The body by its layout, as the tool reads it; returns the Info text of the
-- fields and the first problem, if any.
local function dissect_layout(tvb, tree, layout)
    local total = tvb:len()
    local at = 28
    local last_integer = 0
    local values = {}
    local shown = {}
    local function failed(index, field, reason)
        return string.format("field %d (%s) at offset %d: %s", index, field.kind, at, reason)
    end
    for i, field in ipairs(layout.fields) do
        local index = i + 1  -- the header is field 1
        local left = total - at
        if field.type == "u32" or field.type == "u16" then
            local size = field.type == "u32" and 4 or 2
            if left < size then
                return shown, failed(index, field, string.format("needed %s, %d left", byte_count(size), left))
            end
            local range = tvb(at, size)
            local value = range:uint()
            last_integer = value
            values[i] = value
            if field.form == "signed" then
                tree:add(field.pf, range)
                shown[#shown + 1] = field.name .. "=" .. tostring(range:int())
            elseif field.form == "hex" then
                tree:add(field.pf, range)
                shown[#shown + 1] = field.name .. "=" .. string.format(size == 4 and "0x%08x" or "0x%04x", value)
            else
                tree:add(field.pf, range)
                shown[#shown + 1] = field.name .. "=" .. tostring(value)
            end
            at = at + size
        elseif field.type == "string" then
            local length = nil
            for j = at, total - 1 do
                if tvb(j, 1):uint() == 0 then
                    length = j - at
                    break
                end
            end
            if field.size == 0 then
                return shown, failed(index, field,
                    "a destination of 0 bytes has no room for the string's terminating zero byte")
            end
            if length == nil then
                return shown, failed(index, field, string.format(
                    "input ended before the string's terminating zero byte (%s left)", byte_count(left)))
            end
            if length >= field.size then
                return shown, failed(index, field, string.format(
                    "string of %s does not fit a destination of %s (with its zero byte it needs %d)",
                    byte_count(length), byte_count(field.size), length + 1))
            end
            local text = length > 0 and tvb(at, length):raw() or ""
            tree:add(field.pf, tvb(at, length + 1), text)
            shown[#shown + 1] = field.name .. "=" .. brief(quoted(text))
            at = at + length + 1
        else
            local length = field.from_field and last_integer or field.size
            if left < length then
                return shown, failed(index, field, string.format("needed %s, %d left", byte_count(length), left))
            end
            local block = length > 0 and tvb(at, length) or nil
            local item
            if block then
                item = tree:add(field.pf, block)
            else
                item = tree:add(field.pf, tvb(at - 1, 0), ByteArray.new())
            end
            local problem = nil
            if field.view == "txt" then
                local strings = {}
                local j = 0
                while j < length do
                    local size = block(j, 1):uint()
                    if j + 1 + size > length then
                        local follows = length - j - 1
                        problem = failed(index, field, string.format(
                            "TXT string %d at byte %d has length %d, but %d %s", #strings + 1, j, size, follows,
                            follows == 1 and "byte follows" or "bytes follow"))
                        break
                    end
                    local text = size > 0 and block(j + 1, size):raw() or ""
                    item:add(field.string_pf, block(j, 1 + size), text)
                    strings[#strings + 1] = quoted(text)
                    j = j + 1 + size
                end
                if problem == nil then
                    shown[#shown + 1] = field.name .. "=" .. brief(table.concat(strings, " "))
                end
            elseif field.view == "presentation" then
                local record_type = values[field.type_field] or 0
                item:add(field.type_pf, record_type):set_generated()
                item:append_text(string.format(" (record type %d)", record_type))
            end
            if problem == nil and field.view ~= "txt" then
                shown[#shown + 1] = field.name .. "=" .. brief(block and block:bytes():tohex(true) or "")
            end
            at = at + length
            if problem then
                return shown, problem
            end
        end
    end
    if at < total then
        return shown, string.format("%s left after the last field, at offset %d", byte_count(total - at), at)
    end
    return shown, nil
end

-- Request and response tracking by connection and client_context: a reply
-- answers the latest request of its connection with that context.
local numbers = {}    -- message frame -> its number among the messages, from 1, as the tool counts
local messages = 0
local latest = {}     -- "connection/context" -> the request's frame, time and op
local replies = {}    -- reply frame -> its request
local responses = {}  -- request frame -> its first reply's frame

function proto.init()
    numbers = {}
    messages = 0
    exact_times = {}
    latest = {}
    replies = {}
    responses = {}
end

local function track(pinfo, connection, direction, context, op)
    if pinfo.visited then
        return
    end
    local key = tostring(connection) .. "/" .. context
    if direction == 0 then
        latest[key] = { frame = pinfo.number, time = pinfo.abs_ts, op = op }
    else
        local request = latest[key]
        if request then
            replies[pinfo.number] = { frame = request.frame, time = request.time, op = request.op }
            if responses[request.frame] == nil then
                responses[request.frame] = pinfo.number
            end
        else
            replies[pinfo.number] = false
        end
    end
end

local function dissect_message(tvb, pinfo, root, place, direction, cut)
    local tree = root
    if tvb:len() < 28 then
        root:add_proto_expert_info(ex.cut, "the message's header was cut in the capture")
        return place.text .. "  (cut in the capture)"
    end
    local header = tree:add(tvb(0, 28), "Header")
    header:add(pf.version, tvb(0, 4))
    header:add(pf.datalen, tvb(4, 4))
    header:add(pf.ipc_flags, tvb(8, 4))
    header:add(pf.op, tvb(12, 4))
    header:add(pf.client_context, tvb(16, 8))
    header:add(pf.reg_index, tvb(24, 4))
    local op = tvb(12, 4):uint()
    local context = tvb(16, 8):bytes():tohex(true)
    local connection = place.connection
    exact_time(pinfo)
    track(pinfo, connection, direction, context, op)
    local info = place.text .. string.format("  op=%d context=%s", op, context)
    if cut then
        root:add_proto_expert_info(ex.cut, "the message was cut in the capture, and its body is not read")
    end
    local direction_name = direction == 0 and "request" or "reply"
    local layout = select_layout(op, direction_name)
    local problem = nil
    if layout and not cut then
        root:add(pf.layout, layout.name)
        local body = tree:add(tvb(28), "Body: " .. layout.name)
        local shown
        shown, problem = dissect_layout(tvb, body, layout)
        info = info .. "  layout " .. layout.name
        if #shown > 0 then
            info = info .. "  " .. table.concat(shown, " ")
        end
    end
    if tvb:len() > 28 and not (layout and not cut) then
        tree:add(pf.body, tvb(28))
    end
    if problem then
        root:add(pf.problem, problem)
        root:add_proto_expert_info(ex.problem, problem)
        info = info .. "  [" .. problem .. "]"
    end
    if direction == 0 then
        local response = responses[pinfo.number]
        if response then
            root:add(pf.response_in, response):set_generated()
        end
    else
        local request = replies[pinfo.number]
        if request then
            root:add(pf.request_in, request.frame):set_generated()
            local from, to = exact_times[request.frame], exact_time(pinfo)
            local time
            if from and to then
                time = to - from
            else
                local delta = pinfo.abs_ts - request.time
                local seconds = math.floor(delta)
                time = NSTime.new(seconds, math.floor((delta - seconds) * 1e9 + 0.5))
            end
            root:add(pf.response_time, time):set_generated()
            if request.op ~= op then
                root:add_proto_expert_info(ex.op_mismatch,
                    string.format("reply op %d to a request of op %d (frame %d)", op, request.op, request.frame))
            end
        elseif request == false then
            root:add_proto_expert_info(ex.unanswered,
                string.format("no request of connection %d has context %s", connection, context))
        end
    end
    return info
end

function proto.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "DNSSD-IPC"
    local root = tree:add(proto, tvb(), "DNS-SD IPC")
    if tvb:len() < 24 or tvb(0, 1):uint() ~= 1 then
        root:add_proto_expert_info(ex.problem, "not a dnssd-ipc record of version 1")
        return
    end
    local kind = tvb(1, 1):uint()
    local direction = tvb(2, 1):uint()
    local connection = tvb(4, 4):uint()
    local time_length = tvb(20, 2):uint()
    root:add(pf.record, tvb(1, 1))
    root:add(pf.connection, tvb(4, 4))
    if direction ~= 255 then
        root:add(pf.direction, tvb(2, 1))
    end
    root:add(pf.offset, tvb(8, 8))
    if tvb(16, 4):uint() ~= 0 then
        root:add(pf.line, tvb(16, 4))
    end
    local rest_at = 24 + time_length
    if time_length > 0 and rest_at <= tvb:len() then
        root:add(pf.time, tvb(24, time_length))
    end
    if rest_at > tvb:len() then
        root:add_proto_expert_info(ex.cut, "the record was cut in the capture")
        return
    end
    local place = "connection " .. connection
    if direction ~= 255 then
        place = place .. " " .. direction_names[direction]
    end
    local offset = tvb(8, 8):uint64()
    local payload = rest_at < tvb:len() and tvb(rest_at) or nil
    local info
    if kind == 1 and not pinfo.visited then
        messages = messages + 1
        numbers[pinfo.number] = messages
    end
    if kind == 1 and payload then
        local number = numbers[pinfo.number]
        if number then
            root:add(pf.index, number):set_generated()
        end
        local text = "message " .. tostring(number or "?") .. "  " .. place .. "  offset " .. tostring(offset)
        info = dissect_message(payload:tvb(), pinfo, root, { connection = connection, text = text }, direction,
            tvb:len() < tvb:reported_len())
    elseif kind == 1 then
        info = place .. "  (empty message record)"
    elseif kind == 2 or kind == 6 then
        local text = ""
        if payload then
            local from = 0
            if kind == 2 and bit.band(tvb(3, 1):uint(), 1) == 1 and payload:len() >= 28 then
                from = 28
            end
            if from < payload:len() then
                text = payload(from):raw()
            end
        end
        root:add(pf.problem, text)
        root:add_proto_expert_info(ex.problem, text)
        info = (kind == 2 and (place .. ": ") or "") .. text
    elseif kind == 3 then
        info = place .. "  end of stream"
    elseif kind == 4 then
        info = place .. " open"
    elseif kind == 5 then
        info = place .. " close"
        if payload and payload:len() >= 16 then
            root:add(pf.request_bytes, payload(0, 8))
            root:add(pf.reply_bytes, payload(8, 8))
            info = info .. string.format("  %s request bytes, %s reply bytes", tostring(payload(0, 8):uint64()),
                tostring(payload(8, 8):uint64()))
        end
    else
        info = place .. string.format("  record of unknown kind %d", kind)
    end
    pinfo.cols.info:set(info)
end

DissectorTable.get("wtap_encap"):add(wtap.USER0, proto)
