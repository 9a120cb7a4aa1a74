#pragma once
// Pack archives for tests: built with the launcher's own ZIP writer, and
// byte patches for the archives no honest writer makes (a NUL in a name, a
// member that declares fewer bytes than it holds).

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform/process.hpp"
#include "core/store/files.hpp"
#include "core/zip.hpp"

namespace qm::test {

namespace fs = std::filesystem;

using Members = std::vector<std::pair<std::string, std::string>>;

// A deflated archive of the members, in order.
inline void make_zip(const fs::path& path, const Members& members) {
    fs::create_directories(path.parent_path());
    if (members.empty()) {
        // libzip writes no file for an empty archive: its end record alone.
        store::write_file_atomic(path, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
        return;
    }
    zip::Writer writer(path);
    for (const auto& [name, bytes] : members) writer.add_bytes(name, bytes);
    writer.close();
}

// A member's data, read to its end.
inline std::string read_member(const zip::Archive& archive, std::uint64_t index) {
    zip::Member member = archive.open(index);
    std::string out, buf(64 * 1024, '\0');
    while (const std::size_t n = member.read(buf.data(), buf.size())) out.append(buf, 0, n);
    return out;
}

// Replaces every occurrence of `from` in the file by `to` (of the same length)
// and answers how many there were.
inline std::size_t patch_bytes(const fs::path& path, std::string_view from, std::string_view to) {
    EXPECT_EQ(from.size(), to.size());
    std::string bytes = store::read_file(path);
    std::size_t count = 0;
    for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
        bytes.replace(at, to.size(), to);
        ++count;
    }
    store::write_file_atomic(path, bytes);
    return count;
}

// Counts how often a file is opened from now on. The kernel queues the event
// within the open itself, so every open that has returned is counted. It
// merges an event into the same one queued just before, so reads are watched
// too: an open that reads keeps the next open's event apart.
class OpenCounter {
public:
    explicit OpenCounter(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(::inotify_add_watch(fd_.get(), file.c_str(), IN_OPEN | IN_ACCESS), 0) << file;
    }
    int count() {
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = ::read(fd_.get(), buf, sizeof buf)) > 0;)
            for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(sizeof(inotify_event)) +
                                               reinterpret_cast<const inotify_event*>(buf + at)->len)
                if (reinterpret_cast<const inotify_event*>(buf + at)->mask & IN_OPEN) ++opens_;
        return opens_;
    }

private:
    platform::UniqueFd fd_;
    int opens_ = 0;
};

// A 32-bit number as the four little-endian bytes a ZIP header holds.
inline std::string le32(std::uint32_t n) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return out;
}

}  // namespace qm::test
