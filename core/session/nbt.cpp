/*
 * Reads big-endian NBT data through a Reader whose accessors return nothing rather than read past
 * the end. It skips values by tag and collects the ip and icon strings of the entries in a root
 * compound's "servers" list. A failed read ends the scan and keeps the pairs found so far. Depth
 * is bounded by max_level, and counts by max_list_elements and max_servers.
 */
#include "core/session/nbt.hpp"

#include <algorithm>

namespace qm::session::nbt {
namespace {

// Bytes of one value of the fixed-size tags 1 to 6; 0 for the others.
std::uint64_t fixed_size(std::uint8_t tag) {
    // Tags 1 to 6 take 1, 2, 4, 8, 4 and 8 bytes; tag 0 and anything past 6 give 0.
    static constexpr std::uint8_t sizes[] = {0, 1, 2, 4, 8, 4, 8};
    return tag < sizeof sizes ? sizes[tag] : 0;
}

// A count before an array's items: 0 or negative counts as none.
std::optional<std::uint64_t> item_count(Reader& r) {
    auto n = r.i32();
    if (!n) return std::nullopt;
    // A negative count gives 0 items, so the multiplication below never sees it.
    return *n > 0 ? static_cast<std::uint64_t>(*n) : 0;
}

}  // namespace

std::optional<std::uint8_t> Reader::u8() {
    auto b = bytes(1);
    if (!b) return std::nullopt;
    return static_cast<std::uint8_t>((*b)[0]);
}

std::optional<std::uint16_t> Reader::u16() {
    auto b = bytes(2);
    if (!b) return std::nullopt;
    // Big-endian: the bytes 0x01 0x02 give 258.
    return static_cast<std::uint16_t>((static_cast<unsigned char>((*b)[0]) << 8) | static_cast<unsigned char>((*b)[1]));
}

std::optional<std::int32_t> Reader::i32() {
    auto b = bytes(4);
    if (!b) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : *b) v = (v << 8) | static_cast<unsigned char>(c);
    // The bytes 0xFF 0xFF 0xFF 0xFE give -2.
    return static_cast<std::int32_t>(v);
}

std::optional<std::string_view> Reader::bytes(std::uint64_t n) {
    // On failure the position stays where it was.
    if (n > left()) return std::nullopt;
    std::string_view out = data_.substr(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
}

std::optional<std::string> read_string(Reader& r) {
    auto length = r.u16();
    if (!length) return std::nullopt;
    // The bytes are copied as they are, with no text decoding.
    auto b = r.bytes(*length);
    if (!b) return std::nullopt;
    return std::string(*b);
}

bool skip_tag(Reader& r, std::uint8_t tag, int level) {
    // Tag 0, any tag above 12 and nesting at max_level all fail.
    if (level >= max_level || tag == tag_end || tag > 12) return false;
    if (auto size = fixed_size(tag)) return r.skip(size);
    switch (tag) {
        case 7:
        case 11:
        case 12: {
            auto n = item_count(r);
            // Tags 7, 11 and 12 hold items of 1, 4 and 8 bytes, so a tag 12 array of 3 items skips
            // 24 bytes.
            const std::uint64_t item = tag == 7 ? 1 : tag == 11 ? 4 : 8;
            return n && r.skip(*n * item);  // at most 2^31 * 8: no overflow
        }
        case tag_string: {
            auto length = r.u16();
            return length && r.skip(*length);
        }
        case tag_list: {
            auto element = r.u8();
            auto n = element ? r.i32() : std::nullopt;
            if (!n) return false;
            // A negative count visits nothing, and at most max_list_elements elements are visited.
            for (std::int32_t i = 0; i < std::min(*n, max_list_elements); ++i)
                if (!skip_tag(r, *element, level + 1)) return false;
            return true;
        }
        // Only tag 10 reaches here: name-value pairs up to an end tag.
        default: {  // compound
            while (true) {
                auto child = r.u8();
                if (!child) return false;
                if (*child == tag_end) return true;
                auto length = r.u16();
                if (!length || !r.skip(*length) || !skip_tag(r, *child, level + 1)) return false;
            }
        }
    }
}

std::vector<std::pair<std::string, std::string>> read_server_entries(std::string_view data) {
    std::vector<std::pair<std::string, std::string>> servers;
    Reader r(data);
    // The root must be a compound with a readable name; otherwise there are no servers.
    if (r.u8() != tag_compound || !read_string(r)) return servers;
    while (true) {
        auto tag = r.u8();
        if (!tag || *tag == tag_end) return servers;
        auto name = read_string(r);
        if (!name) return servers;
        // Anything but a list named "servers" is skipped whole.
        if (*tag != tag_list || *name != "servers") {
            if (!skip_tag(r, *tag, 1)) return servers;
            continue;
        }
        // The element type and the count need 5 bytes, so the dereferences below hold values.
        if (r.left() < 5) return servers;
        const std::uint8_t element = *r.u8();
        const std::int32_t count = *r.i32();
        // A negative count reads nothing, and entries past max_servers are not read.
        const std::int32_t n = std::min(count, max_servers);
        for (std::int32_t i = 0; i < n; ++i) {
            if (element != tag_compound) {
                if (!skip_tag(r, element, 1)) return servers;
                continue;
            }
            std::optional<std::string> ip, icon;
            while (true) {
                auto field = r.u8();
                if (!field) return servers;
                if (*field == tag_end) break;
                auto field_name = read_string(r);
                if (!field_name) return servers;
                // A later ip or icon field overwrites an earlier one.
                if (*field == tag_string && (*field_name == "ip" || *field_name == "icon")) {
                    auto value = read_string(r);
                    if (!value) return servers;
                    (*field_name == "ip" ? ip : icon) = std::move(*value);
                } else if (!skip_tag(r, *field, 2)) {
                    return servers;
                }
            }
            // An entry missing either string is dropped.
            if (ip && icon) servers.emplace_back(std::move(*ip), std::move(*icon));
        }
    }
}

}  // namespace qm::session::nbt
