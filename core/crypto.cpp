/*
 * Wraps OpenSSL for SHA digests, base64 and random bytes. A Hasher owns one digest context through
 * its hidden State and can be fed any number of times. Every file digest streams a descriptor
 * through a fresh Hasher in 1 MiB reads. The file openers reject anything but a regular file
 * before reading. The many-file variant shares one directory descriptor across threads that take
 * indices from an atomic counter. Failures surface as Error, and operating system ones carry the
 * errno text.
 */
#include "core/crypto.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include "core/error.hpp"
#include "core/platform/listed_file.hpp"
#include "core/store/validators.hpp"

namespace qm::crypto {

// Kept behind a pointer so the header needs no OpenSSL types; the destructor frees the context the
// constructor created.
struct Hasher::State {
    EVP_MD_CTX* ctx = nullptr;
    const EVP_MD* md = nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

static const EVP_MD* md_of(Algo algo) {
    switch (algo) {
        case Algo::sha1: return EVP_sha1();
        case Algo::sha256: return EVP_sha256();
        case Algo::sha512: return EVP_sha512();
    }
    // Reached only for a value outside the three enumerators, which falls back to SHA-1.
    return EVP_sha1();
}

Hasher::Hasher(Algo algo) : state_(std::make_unique<State>()) {
    state_->md = md_of(algo);
    state_->ctx = EVP_MD_CTX_new();
    if (!state_->ctx) throw std::bad_alloc();
    // Initialised here so update can be called right after construction.
    reset();
}
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::reset() {
    if (EVP_DigestInit_ex(state_->ctx, state_->md, nullptr) != 1) throw Error("digest init failed");
}

void Hasher::update(const void* data, std::size_t size) {
    // An empty update skips OpenSSL, so data may be null when size is 0.
    if (size && EVP_DigestUpdate(state_->ctx, data, size) != 1) throw Error("digest update failed");
}

std::vector<std::uint8_t> Hasher::finish() {
    // Sized for the largest digest, then trimmed to the real length: 32 bytes for SHA-256, 20 for
    // SHA-1.
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    if (EVP_DigestFinal_ex(state_->ctx, out.data(), &len) != 1) throw Error("digest final failed");
    out.resize(len);
    // Re-initialised so the same Hasher can start a new digest without an explicit reset.
    reset();
    return out;
}

std::string Hasher::finish_hex() {
    auto bytes = finish();
    return store::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string hex_digest(Algo algo, std::string_view bytes) {
    Hasher h(algo);
    h.update(bytes);
    return h.finish_hex();
}

namespace {

// The digest of what is left to read of `fd`.
std::string hex_digest_fd(Algo algo, int fd, const StopSignal* stop) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Hasher h(algo);
    std::vector<char> buf(1 << 20);
    for (;;) {
        // The stop is checked before each read, so cancellation lands between chunks and the
        // partial digest is dropped.
        if (stop && stop->stopped()) throw Error("cancelled");
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            // An interrupted read is retried instead of failing.
            if (errno == EINTR) continue;
            throw os_error(errno);
        }
        if (n == 0) break;
        h.update(buf.data(), static_cast<std::size_t>(n));
    }
    return h.finish_hex();
}

}  // namespace

std::string hex_digest_file(Algo algo, const std::filesystem::path& path, const StopSignal* stop) {
    // Without blocking on the open: a pipe in a file's place must not hang us.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) throw os_error(errno);
    struct stat st {};
    // A failed fstat is reported the same way as a non-regular file; for a regular file the
    // non-blocking flag does not change how reads behave.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw Error("not a regular file");
    return hex_digest_fd(algo, fd.get(), stop);
}

std::optional<std::string> hex_digest_listed_file(Algo algo, const std::filesystem::path& folder,
                                                  const std::string& name, const StopSignal* stop) {
    platform::UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        // A folder that is gone or not a directory means the listed name is gone too, so this
        // answers nullopt rather than an error.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw os_error(errno);
    }
    auto file = platform::open_regular_file(dir.get(), name.c_str(), platform::Links::refused);
    // An error number from the open is a real failure; no descriptor and no error means the name
    // is no longer a regular file.
    if (file.error) throw os_error(file.error);
    if (!file.fd) return std::nullopt;
    return hex_digest_fd(algo, file.fd.get(), stop);
}

std::vector<std::optional<std::string>> hex_digest_files(Algo algo, const std::filesystem::path& folder,
                                                         const std::vector<std::string>& names, unsigned max_threads,
                                                         const StopSignal* stop) {
    std::vector<std::optional<std::string>> out(names.size());
    if (names.empty()) return out;
    platform::UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Without the folder every entry stays nullopt, as for unreadable files.
    if (!dir) return out;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // Each worker claims the next unclaimed index from the shared counter, so each name is
        // hashed by one thread only and writes only its own slot of out.
        for (std::size_t i; (i = next.fetch_add(1)) < names.size();) {
            try {
                auto file = platform::open_regular_file(dir.get(), names[i].c_str(), platform::Links::refused);
                // A notified stop throws inside hex_digest_fd and is swallowed below, so every
                // name still pending ends as nullopt.
                if (file.fd) out[i] = hex_digest_fd(algo, file.fd.get(), stop);
            } catch (const std::exception&) {
                // left empty: the caller decides what an unreadable file means
            }
        }
    };
    // Example: 3 names, max_threads 16 and 8 cores give 3 threads; a max_threads or core count of
    // 0 counts as 1.
    std::size_t threads = std::min<std::size_t>({names.size(), std::max(1u, max_threads),
                                                 std::max(1u, std::thread::hardware_concurrency())});
    std::vector<std::jthread> pool;
    // The calling thread is the last worker, so t starts at 1.
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    return out;
}

std::string base64_encode(std::string_view bytes) {
    // Four characters per started group of three bytes: 4 input bytes give 8 characters.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string base64_decode(std::string_view text) {
    // Length and alphabet are checked here rather than left to EVP_DecodeBlock.
    if (text.size() % 4 != 0) throw Error("invalid base64");
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '/' || c == '=';
        if (!ok) throw Error("invalid base64");
    }
    std::string out(3 * text.size() / 4, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) throw Error("invalid base64");
    // EVP_DecodeBlock keeps the padding's zero bytes; drop them.
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    // Example: "QQ==" reserves 3 bytes, decodes to 3 including two padding zeros, and is cut to 1.
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    // Zero bytes asks nothing of OpenSSL and gives an empty string.
    if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        throw Error("random bytes unavailable");
    return out;
}

}  // namespace qm::crypto
