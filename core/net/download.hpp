#pragma once
// Verified downloads: a file is fetched over https into a temporary of its
// own beside the target ("<target>.XXXXXX.part", one per attempt, see
// store::TempSibling) while its bytes are counted and hashed, checked against
// the expected size and SHA-1, and only then that very file is renamed onto
// the target. A target is therefore only ever replaced by a complete file that
// passed its checks, also when another launcher process fetches it at the
// same time. Up to 5 attempts, waiting 500, 1000, 2000, 4000 and 8000 ms after
// the failed ones.
//
// Only one download at a time fetches a given target in this process (known
// by its real folder and name, whatever path leads there); a second one waits
// for it and then finds the file present.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/net/http_client.hpp"
#include "core/stop_signal.hpp"
#include "core/store/files.hpp"

namespace qm::net {

namespace fs = std::filesystem;

struct DownloadJob {
    // Must begin with "https://". A link from outside goes in as the text of
    // the URL its host check parsed (Url::text), so the check and the
    // download read one URL.
    std::string url;
    fs::path path;                    // the target file
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha1;  // hexadecimal, compared without case
};

// This process's hold on one target while a job fetches it. The target is
// known by its real folder (device and inode) and its name, so two paths to
// one file (through a symbolic link, with "..") are one target. A second hold
// on a held target waits until the first one ends.
class TargetHold {
public:
    // Fails with "cancelled" when `stop` is notified while it waits.
    TargetHold(const store::OpenFolder& folder, std::string name, StopSignal* stop);
    ~TargetHold();
    TargetHold(const TargetHold&) = delete;
    TargetHold& operator=(const TargetHold&) = delete;

    // Whether another job held the target first (and may have fetched it).
    bool waited() const noexcept { return waited_; }

private:
    dev_t device_;
    ino_t inode_;
    std::string name_;
    bool waited_ = false;
};

// Whether the target is already there as a regular file and valid (a folder
// or a pipe in its place never is, and is never opened): with a size, its length
// equals it (no hashing); else with a SHA-1, its digest matches; else it
// exists. Never fails: every error counts as "not present".
bool verify_existing_file(const DownloadJob& job) noexcept;

// The check above for a job with a size, on a bare path: whether a regular
// file of exactly `size` bytes is there (links followed). Never fails.
bool file_has_size(const char* path, std::uint64_t size) noexcept;

// Fetches the job's file unless it is present and valid. A URL not beginning
// with "https://" fails at once with "refusing non-https url: URL"; a parent
// folder that cannot be made fails with the file-system error. Any other
// failure is retried; the last one is thrown with the context "download URL".
// A notified `stop` aborts the transfer and the waits ("download URL: cancelled").
void download_verified(const HttpClient& client, const DownloadJob& job, StopSignal* stop = nullptr);

// As download_verified, but a file already there counts as present only when
// its SHA-1 is the job's, whatever its size (a job without a SHA-1 is always
// fetched): for a file present at its size that then did not read, such as
// one of zeros a crash left.
void download_verified_by_digest(const HttpClient& client, const DownloadJob& job, StopSignal* stop = nullptr);

// Adds the context "download URL" to an error of the job.
Error download_context(Error error, const DownloadJob& job);

// The SHA-1 of a file as 40 lower-case hexadecimal digits; file errors carry
// the operating system's message.
std::string sha1_file(const fs::path& path);

// Lower-case hexadecimal text of a digest, two digits per byte.
std::string digest_hex(std::span<const std::uint8_t> digest);

// Whether a computed lower-case digest equals an expected one, ignoring ASCII case.
bool digest_matches(std::string_view actual, std::string_view expected) noexcept;

}  // namespace qm::net
