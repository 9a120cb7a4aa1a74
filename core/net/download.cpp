#include "core/net/download.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto.hpp"
#include "core/net/url.hpp"
#include "core/store/files.hpp"
#include "core/store/validators.hpp"

namespace qm::net {
namespace {

using namespace std::chrono_literals;

constexpr int attempts = 5;
constexpr auto first_wait = 500ms;

// The targets being fetched right now, process-wide.
class TargetRegistry {
public:
    using Key = std::tuple<dev_t, ino_t, std::string>;

    // Takes the target; returns whether it had to wait for another download.
    // Gives up (returns nullopt) when `stop` is notified while waiting.
    std::optional<bool> acquire(const Key& target, StopSignal* stop) {
        std::unique_lock lock(mutex_);
        bool waited = false;
        while (busy_.contains(target)) {
            waited = true;
            if (stop && stop->stopped()) return std::nullopt;
            cv_.wait_for(lock, 50ms);
        }
        busy_.insert(target);
        return waited;
    }

    void release(const Key& target) {
        {
            std::lock_guard lock(mutex_);
            busy_.erase(target);
        }
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::set<Key> busy_;
};

TargetRegistry& registry() {
    static TargetRegistry r;
    return r;
}

// Streams one attempt's body into a temporary of its own beside the target,
// counting and hashing.
class PartFileSink : public BodySink {
public:
    PartFileSink(const store::OpenFolder& folder, const std::string& name, std::optional<std::uint64_t> size)
        : folder_(folder), name_(name), size_(size) {}

    void begin(long status, const std::string& url) override {
        if (auto e = status_error(status, url)) throw *e;
        part_.emplace(folder_, name_, ".part", 0644);
    }

    void write(const char* data, std::size_t n) override {
        count_ += n;
        // More bytes than expected can never pass: stop reading now.
        if (size_ && count_ > *size_) throw Error("size mismatch");
        hasher_.update(data, n);
        store::write_all(part_->fd(), std::string_view(data, n));
    }

    // The body is complete: closes the file, checks it and renames it onto
    // the target. Without these steps the temporary goes with the sink.
    void finish(const DownloadJob& job) {
        if (!part_) part_.emplace(folder_, name_, ".part", 0644);  // an empty body
        part_->close();
        if (job.size && count_ != *job.size) throw Error("size mismatch");
        if (job.sha1 && !digest_matches(hasher_.finish_hex(), *job.sha1)) throw Error("sha1 mismatch");
        part_->commit();
    }

private:
    const store::OpenFolder& folder_;
    const std::string& name_;
    std::optional<std::uint64_t> size_;
    std::optional<store::TempSibling> part_;
    std::uint64_t count_ = 0;
    crypto::Hasher hasher_{crypto::Algo::sha1};
};

// One attempt. Nothing resumes from a partial file, so none is left behind.
void attempt(const HttpClient& client, const DownloadJob& job, const store::OpenFolder& folder,
             const std::string& name, StopSignal* stop) {
    PartFileSink sink(folder, name, job.size);
    client.stream(Request::get(job.url).stop_on(stop), sink);
    sink.finish(job);
}

}  // namespace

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

bool file_has_size(const char* path, std::uint64_t size) noexcept {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == size;
}

namespace {

// Whether a regular file is there whose SHA-1 is the job's.
bool has_digest(const DownloadJob& job) noexcept {
    struct stat st {};
    if (!job.sha1 || ::stat(job.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    try {
        return digest_matches(sha1_file(job.path), *job.sha1);
    } catch (const std::exception&) {
        return false;  // an unreadable file is simply not present
    }
}

}  // namespace

bool verify_existing_file(const DownloadJob& job) noexcept {
    if (job.size) return file_has_size(job.path.c_str(), *job.size);
    if (job.sha1) return has_digest(job);
    struct stat st {};
    return ::stat(job.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TargetHold::TargetHold(const store::OpenFolder& folder, std::string name, StopSignal* stop)
    : device_(folder.device()), inode_(folder.inode()), name_(std::move(name)) {
    auto waited = registry().acquire({device_, inode_, name_}, stop);
    if (!waited) throw Error(std::string(cancelled_text));
    waited_ = *waited;
}

TargetHold::~TargetHold() { registry().release({device_, inode_, name_}); }

Error download_context(Error error, const DownloadJob& job) {
    error.add_context("download " + shown_url(job.url));
    return error;
}

namespace {

// Fetches the job's file unless `present` finds it in place, before and
// (after waiting for another download of it) again.
void fetch_unless_present(const HttpClient& client, const DownloadJob& job, StopSignal* stop,
                          bool (*present)(const DownloadJob&) noexcept) {
    if (!job.url.starts_with("https://")) throw Error("refusing non-https url: " + shown_url(job.url));
    if (present(job)) return;

    const fs::path parent = job.path.has_parent_path() ? job.path.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw os_error(ec.value());
    const store::OpenFolder folder(parent);
    const std::string name = job.path.filename().string();

    std::optional<TargetHold> hold;
    try {
        hold.emplace(folder, name, stop);
    } catch (Error& e) {
        throw download_context(std::move(e), job);
    }
    // Another download of this target may have fetched it in the meantime.
    if (present(job)) return;

    std::optional<Error> last;
    for (int n = 0; n < attempts; ++n) {
        try {
            attempt(client, job, folder, name, stop);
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

}  // namespace

void download_verified(const HttpClient& client, const DownloadJob& job, StopSignal* stop) {
    fetch_unless_present(client, job, stop, verify_existing_file);
}

void download_verified_by_digest(const HttpClient& client, const DownloadJob& job, StopSignal* stop) {
    fetch_unless_present(client, job, stop, has_digest);
}

std::string sha1_file(const fs::path& path) { return crypto::hex_digest_file(crypto::Algo::sha1, path); }

std::string digest_hex(std::span<const std::uint8_t> digest) {
    return store::hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace qm::net
