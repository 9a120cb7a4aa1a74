// Fuzz target of the server-list reader (libFuzzer): any input must end
// without reading outside it, and every string found lies within it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/session/nbt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const auto& [ip, icon] : qm::session::nbt::read_server_entries(bytes))
        if (ip.size() + icon.size() > size) __builtin_trap();
    for (int tag = 0; tag <= 13; ++tag) {
        qm::session::nbt::Reader r(bytes);
        qm::session::nbt::skip_tag(r, static_cast<std::uint8_t>(tag), 1);
        if (r.left() > size) __builtin_trap();
    }
    return 0;
}
