#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/platform/listed_file.hpp"
#include "core/platform/platform.hpp"

namespace qm::platform {
namespace {

constexpr std::string_view kPrefix = "qm-sealed:v1:";
constexpr std::string_view kAad = "quillmarsh seal v1";
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

std::mutex key_mutex;

// Reads the per-user key, creating it on first use. The new key is written to
// a temporary file and linked into place, so two processes creating it at once
// end up with the same key and a reader never sees a partial one.
std::string load_or_create_key() {
    std::lock_guard lock(key_mutex);
    const fs::path dir = config_dir();
    const fs::path key_path = dir / "seal.key";
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (auto key = read_regular_file(key_path, 4096)) {
            if (key->size() != kKeySize) throw Error("seal key is damaged");
            return *key;
        }
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) throw os_error(ec.value()).add_context("seal key");
        ::chmod(dir.c_str(), 0700);
        std::string tmp = (dir / "seal.key.XXXXXX").string();
        int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
        if (fd < 0) throw os_error("seal key", errno);
        std::string key = crypto::random_bytes(kKeySize);
        bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                  ::fsync(fd) == 0;
        int err = errno;
        ::close(fd);
        if (!ok) {
            ::unlink(tmp.c_str());
            throw os_error("seal key", err);
        }
        int rc = ::link(tmp.c_str(), key_path.c_str());
        err = errno;
        ::unlink(tmp.c_str());
        if (rc == 0) return key;
        if (err != EEXIST) throw os_error("seal key", err);
        // Another process won the race: read its key.
    }
    throw Error("seal key is unavailable");
}

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

auto u8(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
auto u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

bool is_sealed(std::string_view text) { return text.starts_with(kPrefix); }

std::string seal(std::string_view plain) {
    if (plain.empty()) return {};
    std::string key = load_or_create_key();
    std::string nonce = crypto::random_bytes(kNonceSize);
    std::string out(plain.size(), '\0');
    std::string tag(kTagSize, '\0');
    CipherCtx c;
    int len = 0;
    bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, u8(std::string_view(key)), u8(std::string_view(nonce))) == 1 &&
              EVP_EncryptUpdate(c.ctx, nullptr, &len, u8(kAad), kAad.size()) == 1 &&
              EVP_EncryptUpdate(c.ctx, u8(out), &len, u8(plain), static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(c.ctx, u8(out) + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) == 1;
    if (!ok) throw Error("sealing failed");
    return std::string(kPrefix) + crypto::base64_encode(nonce + out + tag);
}

std::string unseal(std::string_view text) {
    if (!is_sealed(text)) return std::string(text);
    std::string raw;
    try {
        raw = crypto::base64_decode(text.substr(kPrefix.size()));
    } catch (const Error&) {
        throw Error("sealed value cannot be opened");
    }
    if (raw.size() < kNonceSize + kTagSize) throw Error("sealed value cannot be opened");
    std::string key = load_or_create_key();
    std::string_view nonce(raw.data(), kNonceSize);
    std::string_view body(raw.data() + kNonceSize, raw.size() - kNonceSize - kTagSize);
    std::string tag = raw.substr(raw.size() - kTagSize);
    std::string out(body.size(), '\0');
    CipherCtx c;
    int len = 0;
    bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, u8(std::string_view(key)), u8(nonce)) == 1 &&
              EVP_DecryptUpdate(c.ctx, nullptr, &len, u8(kAad), kAad.size()) == 1 &&
              EVP_DecryptUpdate(c.ctx, u8(out), &len, u8(body), static_cast<int>(body.size())) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(c.ctx, u8(out) + len, &len) == 1;
    if (!ok) throw Error("sealed value cannot be opened");
    return out;
}

}  // namespace qm::platform
