#include "core/net/download.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto.hpp"
#include "core/store/validators.hpp"

namespace qm::net {
namespace {

using namespace std::chrono_literals;

constexpr int attempts = 5;
constexpr auto first_wait = 500ms;

// The targets (and their temporary files) being written right now, process-wide.
class TargetRegistry {
public:
    // Takes both names; returns whether it had to wait for another download.
    // Gives up (returns nullopt) when `stop` is notified while waiting.
    std::optional<bool> acquire(const std::string& target, const std::string& part, StopSignal* stop) {
        std::unique_lock lock(mutex_);
        bool waited = false;
        while (busy_.contains(target) || busy_.contains(part)) {
            waited = true;
            if (stop && stop->stopped()) return std::nullopt;
            cv_.wait_for(lock, 50ms);
        }
        busy_.insert(target);
        busy_.insert(part);
        return waited;
    }

    void release(const std::string& target, const std::string& part) {
        {
            std::lock_guard lock(mutex_);
            busy_.erase(target);
            busy_.erase(part);
        }
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::set<std::string> busy_;
};

TargetRegistry& registry() {
    static TargetRegistry r;
    return r;
}

std::string registry_key(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return (ec ? p : abs).lexically_normal().string();
}

// Streams one attempt's body into the temporary file, counting and hashing.
class PartFileSink : public BodySink {
public:
    PartFileSink(const fs::path& part, std::optional<std::uint64_t> size) : part_(part), size_(size) {}
    ~PartFileSink() override { close_quietly(); }

    void begin(long status, const std::string& url) override {
        if (auto e = status_error(status, url)) throw *e;
        fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) throw os_error(errno);
    }

    void write(const char* data, std::size_t n) override {
        count_ += n;
        // More bytes than expected can never pass: stop reading now.
        if (size_ && count_ > *size_) throw Error("size mismatch");
        hasher_.update(data, n);
        while (n > 0) {
            ssize_t w = ::write(fd_, data, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                throw os_error(errno);
            }
            data += w;
            n -= static_cast<std::size_t>(w);
        }
    }

    void close() {
        int fd = fd_;
        fd_ = -1;
        if (fd >= 0 && ::close(fd) != 0) throw os_error(errno);
    }

    std::uint64_t count() const { return count_; }
    std::string digest() { return hasher_.finish_hex(); }

    void close_quietly() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:

    fs::path part_;
    std::optional<std::uint64_t> size_;
    int fd_ = -1;
    std::uint64_t count_ = 0;
    crypto::Hasher hasher_{crypto::Algo::sha1};
};

void attempt(const HttpClient& client, const DownloadJob& job, const fs::path& part, StopSignal* stop) {
    PartFileSink sink(part, job.size);
    try {
        client.stream(Request::get(job.url).stop_on(stop), sink);
        sink.close();
        if (job.size && sink.count() != *job.size) throw Error("size mismatch");
        if (job.sha1 && !digest_matches(sink.digest(), *job.sha1)) throw Error("sha1 mismatch");
        if (::rename(part.c_str(), job.path.c_str()) != 0) throw os_error(errno);
    } catch (...) {
        // Nothing resumes from a partial file, so none is left behind.
        sink.close_quietly();
        ::unlink(part.c_str());
        throw;
    }
}

}  // namespace

fs::path part_path(const fs::path& target) {
    fs::path p = target;
    p += ".part";
    return p;
}

bool digest_matches(std::string_view actual, std::string_view expected) noexcept {
    if (actual.size() != expected.size()) return false;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        char a = actual[i], b = expected[i];
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

bool verify_existing_file(const DownloadJob& job) noexcept {
    struct stat st {};
    if (::stat(job.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (job.size) return static_cast<std::uint64_t>(st.st_size) == *job.size;
    if (job.sha1) {
        try {
            return digest_matches(sha1_file(job.path), *job.sha1);
        } catch (const std::exception&) {
            return false;  // an unreadable file is simply not present
        }
    }
    return true;
}

Error download_context(Error error, const DownloadJob& job) {
    error.add_context("download " + job.url);
    return error;
}

void download_verified(const HttpClient& client, const DownloadJob& job, StopSignal* stop) {
    if (!job.url.starts_with("https://")) throw Error("refusing non-https url: " + job.url);
    if (verify_existing_file(job)) return;

    fs::path part = part_path(job.path);
    std::string target_key = registry_key(job.path), part_key = registry_key(part);
    auto waited = registry().acquire(target_key, part_key, stop);
    if (!waited) throw download_context(Error(std::string(cancelled_text)), job);
    struct Release {
        const std::string &target, &part;
        ~Release() { registry().release(target, part); }
    } release{target_key, part_key};
    // Another download of this target just finished: it may have left it valid.
    if (*waited && verify_existing_file(job)) return;

    if (job.path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(job.path.parent_path(), ec);
        if (ec) throw os_error(ec.value());
    }

    std::optional<Error> last;
    for (int n = 0; n < attempts; ++n) {
        try {
            attempt(client, job, part, stop);
            return;
        } catch (Error& e) {
            last = std::move(e);
        } catch (const std::exception& e) {
            last = Error(e.what());
        }
        if (stop && stop->stopped()) break;
        client.retry_wait(first_wait * (1 << n), stop);
        if (stop && stop->stopped()) break;
    }
    if (stop && stop->stopped()) last = Error(std::string(cancelled_text));
    throw download_context(std::move(*last), job);
}

std::string sha1_file(const fs::path& path) { return crypto::hex_digest_file(crypto::Algo::sha1, path); }

std::string digest_hex(std::span<const std::uint8_t> digest) {
    return store::hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace qm::net
