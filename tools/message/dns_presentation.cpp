// SPDX-License-Identifier: MIT
#include "dns_presentation.h"

#ifdef DNSSD_IPC_TOOL_LDNS
#include <ldns/ldns.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#endif

namespace dnssd_ipc_tool {

#ifdef DNSSD_IPC_TOOL_LDNS
namespace {

struct RrFree {
    void operator()(ldns_rr *rr) const { ldns_rr_free(rr); }
};
struct BufferFree {
    void operator()(ldns_buffer *buffer) const { ldns_buffer_free(buffer); }
};
using RrPointer = std::unique_ptr<ldns_rr, RrFree>;
using BufferPointer = std::unique_ptr<ldns_buffer, BufferFree>;

std::string_view buffer_text(ldns_buffer *buffer) {
    return {static_cast<const char *>(static_cast<void *>(ldns_buffer_begin(buffer))),
            ldns_buffer_position(buffer)};
}

// ldns prints a TAB inside a character-string as it is, which a reader of
// one line of text cannot see; the escape is read back as the same byte.
std::string escaped_tabs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\t') {
            out += "\\009";
        } else {
            out += c;
        }
    }
    return out;
}

std::string excerpt(std::string_view text) {
    constexpr std::size_t kShown = 48;
    return "\"" + std::string(text.substr(0, kShown)) + (text.size() > kShown ? "...\"" : "\"");
}

struct RdfFree {
    void operator()(ldns_rdf *rdf) const { ldns_rdf_deep_free(rdf); }
};
using RdfPointer = std::unique_ptr<ldns_rdf, RdfFree>;

std::string_view rdf_bytes(const ldns_rdf *rdf) {
    return {static_cast<const char *>(static_cast<const void *>(ldns_rdf_data(rdf))), ldns_rdf_size(rdf)};
}

// ldns reads one word of a record's text into at most this many characters
// (hex or base64 of more than about 32 KiB is longer).
constexpr std::size_t kLongestWord = 65535;

std::size_t longest_word(std::string_view text) {
    std::size_t longest = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t space = std::min(text.find(' ', at), text.size());
        longest = std::max(longest, space - at);
        at = space + 1;
    }
    return longest;
}

// Whether one field's text |piece| reads back as |rdf|'s bytes, read alone
// by its type's parser. ldns has none for the generic form "\# LEN HEX".
bool field_reads_back(const ldns_rdf *rdf, const std::string &piece) {
    if (ldns_rdf_get_type(rdf) == LDNS_RDF_TYPE_UNKNOWN) {
        const std::string prefix = "\\# " + std::to_string(ldns_rdf_size(rdf)) + " ";
        if (piece.compare(0, prefix.size(), prefix) != 0) {
            return false;
        }
        const RdfPointer hex(ldns_rdf_new_frm_str(LDNS_RDF_TYPE_HEX, piece.c_str() + prefix.size()));
        return hex && rdf_bytes(hex.get()) == rdf_bytes(rdf);
    }
    const RdfPointer back(ldns_rdf_new_frm_str(ldns_rdf_get_type(rdf), piece.c_str()));
    return back && rdf_bytes(back.get()) == rdf_bytes(rdf);
}

// LOC's latitude and longitude are thousandths of an arc second from 2^31,
// at most 90 and 180 degrees away. ldns prints one further away as a
// degree past them ("596 31 23.647 N") and reads that back as the same bytes.
std::optional<std::string> loc_out_of_range(uint16_t type, std::string_view rdata) {
    constexpr uint16_t kLoc = 29;
    constexpr std::size_t kLocSize = 16;
    if (type != kLoc || rdata.size() != kLocSize || rdata[0] != 0) {
        return std::nullopt;  // another version is printed in hex
    }
    const auto word = [&](std::size_t at) {
        uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value = value << 8U | static_cast<unsigned char>(rdata[at + i]);
        }
        return value;
    };
    constexpr uint32_t kEquator = uint32_t{1} << 31U;
    constexpr uint32_t kDegree = 3600000;
    const struct {
        const char *name;
        uint32_t value;
        uint32_t degrees;
    } angles[] = {{"latitude", word(4), 90}, {"longitude", word(8), 180}};
    for (const auto &angle : angles) {
        const uint32_t away = angle.value > kEquator ? angle.value - kEquator : kEquator - angle.value;
        if (away > angle.degrees * kDegree) {
            return std::string("not record data of its type: its ") + angle.name + " is " +
                   std::to_string(away / kDegree) + " degrees from 0, past the " +
                   std::to_string(angle.degrees) + " it can be";
        }
    }
    return std::nullopt;
}

// Whether the text of |rr|'s fields, |pieces|, joined as |shown|, reads
// back as |rdata|. ldns writes the data it parsed back to the same bytes,
// but its printer leaves out parts of some types (NSEC's type bitmap,
// SVCB's parameters, APL's unknown families) or prints them wrong (LOC), so
// what a person reads is checked, not what ldns holds. A problem when it
// differs.
std::optional<std::string> reads_back(uint16_t type, const ldns_rr *rr,
                                      const std::vector<std::string> &pieces, const std::string &shown,
                                      std::string_view rdata) {
    // TYPEnnn names every type, those ldns does not know among them.
    const std::string line = ". 0 IN TYPE" + std::to_string(type) + " " + shown;
    ldns_rr *parsed = nullptr;
    const ldns_status status = ldns_rr_new_frm_str(&parsed, line.c_str(), 0, nullptr, nullptr);
    const RrPointer back(parsed);
    const std::string said = "ldns shows the data as " + excerpt(shown);
    if (status != LDNS_STATUS_OK && longest_word(shown) > kLongestWord) {
        // Too long a word to read as a record: each field on its own.
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (!field_reads_back(ldns_rr_rdf(rr, i), pieces[i])) {
                return said + ", whose field " + std::to_string(i + 1) +
                       " does not read back as its bytes: the data is shown as hex";
            }
        }
        return std::nullopt;
    }
    if (status != LDNS_STATUS_OK) {
        return said + ", which does not read back as record data of its type (" +
               ldns_get_errorstr_by_id(status) + "): the data is shown as hex";
    }
    const BufferPointer wire(ldns_buffer_new(16 + rdata.size()));
    if (!wire) {
        throw std::bad_alloc();
    }
    if (ldns_rr_rdata2buffer_wire(wire.get(), back.get()) != LDNS_STATUS_OK ||
        buffer_text(wire.get()) != rdata) {
        return said +
               ", which reads back as other bytes: it leaves part of them out or shows them wrong, so the "
               "data is shown as hex";
    }
    return std::nullopt;
}

std::variant<std::string, DnsDataProblem> ldns_presentation(uint16_t type, std::string_view rdata) {
    // ldns reads record data as it sits in a message: its 16-bit length first.
    std::string wire;
    wire.reserve(2 + rdata.size());
    wire += static_cast<char>(rdata.size() >> 8);
    wire += static_cast<char>(rdata.size() & 0xFF);
    wire += rdata;
    const RrPointer rr(ldns_rr_new());
    const BufferPointer text(ldns_buffer_new(64 + 4 * rdata.size()));
    if (!rr || !text) {
        throw std::bad_alloc();
    }
    ldns_rr_set_type(rr.get(), static_cast<ldns_rr_type>(type));
    std::size_t position = 0;
    const auto *wire_bytes = static_cast<const uint8_t *>(static_cast<const void *>(wire.data()));
    const ldns_status status = ldns_wire2rdf(rr.get(), wire_bytes, wire.size(), &position);
    if (status != LDNS_STATUS_OK) {
        return DnsDataProblem{std::string("not record data of its type: ") + ldns_get_errorstr_by_id(status)};
    }
    const std::size_t count = ldns_rr_rd_count(rr.get());
    if (count < ldns_rr_descriptor_minimum(ldns_rr_descript(type))) {
        return DnsDataProblem{"not record data of its type: it ends after " + std::to_string(count) +
                              (count == 1 ? " field" : " fields")};
    }
    if (position != wire.size()) {
        return DnsDataProblem{"not record data of its type: " + std::to_string(wire.size() - position) +
                              " bytes left over"};
    }
    // Written back, the data must give the same bytes: a compressed name
    // would read as a name from outside the record.
    if (ldns_rr_rdata2buffer_wire(text.get(), rr.get()) != LDNS_STATUS_OK ||
        buffer_text(text.get()) != rdata) {
        return DnsDataProblem{"not record data of its type: it does not read back as the same bytes"};
    }
    if (count == 0) {
        return std::string("\\# 0");  // the generic form of no data, which ldns prints as nothing
    }
    std::vector<std::string> pieces;
    std::string shown;
    for (std::size_t i = 0; i < count; ++i) {
        ldns_buffer_clear(text.get());
        const ldns_status printed = ldns_rdf2buffer_str(text.get(), ldns_rr_rdf(rr.get(), i));
        if (printed != LDNS_STATUS_OK) {
            return DnsDataProblem{std::string("not record data of its type: ") +
                                  ldns_get_errorstr_by_id(printed)};
        }
        if (ldns_buffer_status(text.get()) != LDNS_STATUS_OK) {
            throw std::bad_alloc();
        }
        pieces.push_back(escaped_tabs(buffer_text(text.get())));
        shown += (i != 0 ? " " : "") + pieces.back();
    }
    // ldns ends a type bitmap, and an empty parameter list, with a space.
    shown.erase(shown.find_last_not_of(' ') + 1);
    if (std::optional<std::string> problem = loc_out_of_range(type, rdata)) {
        return DnsDataProblem{std::move(*problem)};
    }
    if (std::optional<std::string> problem = reads_back(type, rr.get(), pieces, shown, rdata)) {
        return DnsDataProblem{std::move(*problem)};
    }
    return shown;
}

}  // namespace
#endif

std::variant<std::string, DnsDataProblem> rdata_presentation(uint16_t type, std::string_view rdata) {
    constexpr std::size_t kLargestRdata = 0xFFFF;
    if (rdata.size() > kLargestRdata) {
        return DnsDataProblem{"record data is at most 65535 bytes, and this is " +
                              std::to_string(rdata.size())};
    }
#ifdef DNSSD_IPC_TOOL_LDNS
    return ldns_presentation(type, rdata);
#else
    static_cast<void>(type);
    return DnsDataProblem{"this build of dnssd-ipc has no DNS library to read record data with"};
#endif
}

std::variant<std::vector<std::string_view>, DnsDataProblem> txt_strings(std::string_view rdata) {
    std::vector<std::string_view> strings;
    for (std::size_t at = 0; at < rdata.size();) {
        const std::size_t length = static_cast<unsigned char>(rdata[at]);
        const std::size_t left = rdata.size() - at - 1;
        if (length > left) {
            return DnsDataProblem{"TXT string " + std::to_string(strings.size() + 1) + " at byte " +
                                  std::to_string(at) + " has length " + std::to_string(length) + ", but " +
                                  std::to_string(left) + (left == 1 ? " byte follows" : " bytes follow")};
        }
        strings.push_back(rdata.substr(at + 1, length));
        at += 1 + length;
    }
    return strings;
}

}  // namespace dnssd_ipc_tool
