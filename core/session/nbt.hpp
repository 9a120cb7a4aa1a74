#pragma once
// A reader for the part of the game's binary tag format (uncompressed,
// big-endian) that the server list "servers.dat" needs. Every read is checked
// against the end of the data; nesting, list lengths and the number of
// servers are capped, so any input ends quickly and nothing outside it is
// ever touched. Depends on the standard library only.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::session::nbt {

// The tag ids that are read by name; ids 1 to 12 are known, 0 ends a compound.
inline constexpr std::uint8_t tag_end = 0;
inline constexpr std::uint8_t tag_string = 8;
inline constexpr std::uint8_t tag_list = 9;
inline constexpr std::uint8_t tag_compound = 10;

// A value at this nesting level or deeper fails.
inline constexpr int max_level = 13;
// Elements of one list that are walked; reading goes on after them.
inline constexpr std::int32_t max_list_elements = 100'000;
// Servers of the server list that are looked at.
inline constexpr std::int32_t max_servers = 500;

// The data and a read position; every read fails (answers false or nothing)
// rather than step past the end.
class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}
    // The reader keeps a view: a temporary string would die under it.
    template <class S>
    requires std::same_as<S, std::string>
    explicit Reader(S&&) = delete;

    bool at_end() const noexcept { return pos_ >= data_.size(); }
    std::size_t left() const noexcept { return data_.size() - pos_; }

    std::optional<std::uint8_t> u8();
    std::optional<std::uint16_t> u16();
    std::optional<std::int32_t> i32();
    // The next n bytes.
    std::optional<std::string_view> bytes(std::uint64_t n);
    bool skip(std::uint64_t n) { return bytes(n).has_value(); }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

// An unsigned 16-bit length and that many bytes, as they stand (not decoded).
std::optional<std::string> read_string(Reader& r);

// Moves over one value of `tag` at nesting `level`; false for an unknown tag,
// a level of max_level or more, or data that ends too early.
bool skip_tag(Reader& r, std::uint8_t tag, int level);

// The ("ip", "icon") strings, as raw bytes, of the servers in the root
// compound's list "servers" that have both; a damaged file yields the servers
// before the damage.
std::vector<std::pair<std::string, std::string>> read_server_entries(std::string_view data);

}  // namespace qm::session::nbt
