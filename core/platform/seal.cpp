#include <cerrno>
#include <iostream>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto.hpp"
#include "core/error.hpp"
#include "core/platform/file_lock.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/process.hpp"

namespace qm::platform {
namespace {

constexpr std::string_view kPrefix = "qm-sealed:v1:";
constexpr std::string_view kAad = "quillmarsh seal v1";
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

std::mutex key_mutex;

enum class KeyFile { absent, key, no_key };

// Reads the key file into `key`. A regular file of another length than a
// key's holds no key (a write cut short, a garbled file) and is not read. A
// folder, another kind of file or a file the user may not read fails with
// the system's message: nothing to judge.
KeyFile read_key_file(const fs::path& path, std::string& key) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        if (errno == ENOENT) return KeyFile::absent;
        throw os_error(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw os_error(errno);
    if (S_ISDIR(st.st_mode)) throw os_error(EISDIR);
    if (!S_ISREG(st.st_mode)) throw Error("not a regular file");
    if (st.st_size != static_cast<off_t>(kKeySize)) return KeyFile::no_key;
    key.assign(kKeySize, '\0');
    ssize_t n;
    do n = ::pread(fd.get(), key.data(), kKeySize, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) throw os_error(errno);
    return n == static_cast<ssize_t>(kKeySize) ? KeyFile::key : KeyFile::no_key;
}

// Moves a key file that holds no key aside, to "seal.key.damaged" (or
// ".damaged.2", ... where an earlier one stands), so that a new key can be
// made: nothing sealed with it could be opened anyway. Judged again under a
// lock on the folder, so that of several launchers only one moves it and
// none moves the new key another made meanwhile.
void set_aside(const fs::path& dir, const fs::path& key_path) {
    UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) throw os_error(errno);
    // Without such locks here, the judgement below goes on unguarded.
    lock_file(folder.get(), LOCK_EX);
    std::string key;
    if (read_key_file(key_path, key) != KeyFile::no_key) return;
    for (int n = 1; n <= 1000; ++n) {
        fs::path aside = key_path;
        aside += n == 1 ? ".damaged" : ".damaged." + std::to_string(n);
        // A link never replaces a name: an earlier copy stays.
        if (::link(key_path.c_str(), aside.c_str()) != 0) {
            if (errno == EEXIST) continue;
            throw os_error(errno);
        }
        if (::unlink(key_path.c_str()) != 0) throw os_error(errno);
        std::cerr << "seal key " << key_path.string() << " holds no key; kept as " << aside.string()
                  << ", and a new key is made (what was sealed with the old one cannot be opened)\n";
        return;
    }
    throw Error("too many damaged keys kept beside it");
}

// A new key linked into place, or nullopt when another process put one
// there first. Written to a temporary file and linked, so two processes
// creating it at once end up with the same key and a reader never sees a
// partial one.
std::optional<std::string> create_key(const fs::path& dir, const fs::path& key_path) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw os_error(ec.value());
    ::chmod(dir.c_str(), 0700);
    std::string tmp = (dir / "seal.key.XXXXXX").string();
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) throw os_error(errno);
    std::string key = crypto::random_bytes(kKeySize);
    bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
              ::fsync(fd) == 0;
    int err = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(tmp.c_str());
        throw os_error(err);
    }
    int rc = ::link(tmp.c_str(), key_path.c_str());
    err = errno;
    ::unlink(tmp.c_str());
    if (rc == 0) return key;
    if (err != EEXIST) throw os_error(err);
    return std::nullopt;
}

// Reads the per-user key, creating it on first use and anew where the file
// holds no key. Every error names the key file.
std::string load_or_create_key() {
    std::lock_guard lock(key_mutex);
    const fs::path dir = config_dir();
    const fs::path key_path = dir / "seal.key";
    return with_context("seal key " + key_path.string(), [&] {
        // Enough for a set-aside, a creation and a race lost to another process.
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::string key;
            switch (read_key_file(key_path, key)) {
                case KeyFile::key: return key;
                case KeyFile::no_key: set_aside(dir, key_path); continue;
                case KeyFile::absent: break;
            }
            if (auto made = create_key(dir, key_path)) return std::move(*made);
            // Another process won the race: read its key.
        }
        throw Error("no key could be read or made");
    });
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
