#pragma once
// Digests, base64 and random bytes on OpenSSL.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/stop_signal.hpp"

namespace qm::crypto {

enum class Algo { sha1, sha256, sha512 };

// Incremental digest, for hashing while bytes stream in.
class Hasher {
public:
    explicit Hasher(Algo algo);
    ~Hasher();
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    void reset();
    std::vector<std::uint8_t> finish();
    std::string finish_hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string hex_digest(Algo algo, std::string_view bytes);
// Streams a file through the digest; errors carry the operating system's
// message. A notified `stop` ends it with "cancelled" between two reads.
std::string hex_digest_file(Algo algo, const std::filesystem::path& path, const StopSignal* stop = nullptr);
// The same for a file `name` that a listing of `folder` gave (the folder is
// taken as it is): nullopt when the name no longer leads to a regular file
// there (gone, or a link, a FIFO or a device put in its place, which is
// neither followed nor waited on).
std::optional<std::string> hex_digest_listed_file(Algo algo, const std::filesystem::path& folder,
                                                  const std::string& name, const StopSignal* stop = nullptr);
// The digests of many files a listing of `folder` gave, as
// hex_digest_listed_file takes them, on at most `max_threads` threads (never
// more than the machine's cores), in the order of `names`; nullopt for a file
// that is no regular file any more or could not be read, and for every file
// not done when `stop` was notified.
std::vector<std::optional<std::string>> hex_digest_files(Algo algo, const std::filesystem::path& folder,
                                                         const std::vector<std::string>& names, unsigned max_threads,
                                                         const StopSignal* stop = nullptr);

std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding; bad input fails with "invalid base64".
std::string base64_decode(std::string_view text);

std::string random_bytes(std::size_t n);

}  // namespace qm::crypto
