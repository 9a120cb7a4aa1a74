#include "core/modpack/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "core/error.hpp"
#include "core/modpack/formats.hpp"
#include "core/net/http_client.hpp"
#include "core/platform/process.hpp"
#include "core/store/files.hpp"
#include "core/store/validators.hpp"
#include "core/zip.hpp"

namespace qm::modpack {
namespace {

using platform::UniqueFd;

constexpr std::size_t copy_buffer = 256 * 1024;

void check_stop(const StopSignal* stop) {
    if (stop && stop->stopped()) throw Error(std::string(net::cancelled_text));
}

// Streams a member's data into `sink` chunk by chunk. One byte beyond what is
// left of the declared size is always asked for, so data that goes on past
// the declared end shows and fails instead of being written. A read that
// fails names the member.
template <class Sink>
void stream_member(zip::Member& member, std::string_view name, std::uint64_t declared, std::vector<char>& buf,
                   const StopSignal* stop, Sink&& sink) {
    std::uint64_t got = 0;
    for (;;) {
        check_stop(stop);
        const std::uint64_t left = declared - got;
        const std::size_t want = left < buf.size() ? static_cast<std::size_t>(left) + 1 : buf.size();
        std::size_t n = 0;
        try {
            n = member.read(buf.data(), want);
        } catch (Error& e) {
            if (e.message() != net::cancelled_text) e.add_context(std::string(name));
            throw;
        }
        if (n == 0) return;
        if (n > left) throw Error(std::string(name) + ": data beyond the declared size");
        got += n;
        sink(buf.data(), n);
    }
}

// The folders and files below one target folder, each opened relative to its
// parent and never through a link, so no name from an archive (nor a link
// planted in the tree) can lead a write outside. The last folder used stays
// open, as members of one folder tend to follow each other.
//
// Each file and folder the tree makes, or empties, is remembered by what it
// is on disk (device and inode) with the member it was made for: a later
// member that lands on it, however its name is spelled and whatever the file
// system takes for one name, learns whose it is and writes nothing.
class TargetTree {
public:
    explicit TargetTree(const fs::path& root) {
        std::error_code ec;
        fs::create_directories(root, ec);
        if (ec) throw os_error(root.string(), ec.value());
        root_ = UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root_) throw os_error(root.string(), errno);
    }

    // The regular file at the relative path `rel` for member `member`, with
    // the folders on its way: created, or emptied when it was there before.
    // When the tree made that file, or the file or folder that stands in its
    // way, for an earlier member, there is no file and `made_for` names that
    // member; nothing was changed then.
    struct Claim {
        UniqueFd fd;
        std::optional<std::uint64_t> made_for;
    };
    Claim create_file(const fs::path& rel, std::uint64_t member) {
        Claim claim;
        const int dir = folder(rel.parent_path(), member, claim.made_for);
        if (claim.made_for) return claim;
        const std::string name = rel.filename().string();
        constexpr int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        // A file that is new is no earlier member's; only one that was there
        // is looked up.
        UniqueFd fd(::openat(dir, name.c_str(), flags | O_EXCL, 0644));
        const bool existed = !fd && errno == EEXIST;
        if (existed) fd = UniqueFd(::openat(dir, name.c_str(), flags, 0644));
        if (!fd) {
            const int error = errno;
            if ((claim.made_for = made_for(dir, name.c_str()))) return claim;
            throw os_error(rel.string(), error);
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) throw os_error(rel.string(), errno);
        if (existed) {
            if (auto it = made_.find(identity(st)); it != made_.end()) {
                claim.made_for = it->second;
                return claim;
            }
            if (!S_ISREG(st.st_mode)) throw Error(rel.string() + ": not a regular file");
            if (::ftruncate(fd.get(), 0) != 0) throw os_error(rel.string(), errno);
        }
        made_.emplace(identity(st), member);
        claim.fd = std::move(fd);
        return claim;
    }

private:
    using Identity = std::pair<dev_t, ino_t>;
    static Identity identity(const struct stat& st) { return {st.st_dev, st.st_ino}; }

    // The member the tree made `name` in the folder `dir` for, if any.
    std::optional<std::uint64_t> made_for(int dir, const char* name) const {
        struct stat st {};
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        auto it = made_.find(identity(st));
        if (it == made_.end()) return std::nullopt;
        return it->second;
    }

    // The folder at `rel`, made where missing for `member`; -1 with
    // `made_for` set when a file the tree made stands in its way.
    int folder(const fs::path& rel, std::uint64_t member, std::optional<std::uint64_t>& made_for) {
        if (rel.empty()) return root_.get();
        if (cached_ && rel == cached_path_) return cached_.get();
        UniqueFd current;
        fs::path walked;
        for (const auto& part : rel) {
            walked /= part;
            const int parent = current ? current.get() : root_.get();
            const bool made = ::mkdirat(parent, part.c_str(), 0755) == 0;
            if (!made && errno != EEXIST) throw os_error(walked.string(), errno);
            UniqueFd next(::openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next) {
                const int error = errno;
                if ((made_for = this->made_for(parent, part.c_str()))) return -1;
                throw os_error(walked.string(), error);
            }
            if (made) {
                struct stat st {};
                if (::fstat(next.get(), &st) != 0) throw os_error(walked.string(), errno);
                made_.emplace(identity(st), member);
            }
            current = std::move(next);
        }
        cached_ = std::move(current);
        cached_path_ = rel;
        return cached_.get();
    }

    UniqueFd root_;
    UniqueFd cached_;
    fs::path cached_path_;
    std::map<Identity, std::uint64_t> made_;  // what the tree made -> the member's index
};

}  // namespace

std::string read_archive_entry(const zip::Archive& zip, std::string_view name, const ArchiveLimits& limits) {
    std::optional<zip::Member> member;
    std::uint64_t index = 0;
    with_context(std::string(name) + " missing in archive", [&] {
        index = zip.index_of(name);
        member.emplace(zip.open(index));
    });
    const std::uint64_t declared = zip.declared_size(index);
    if (declared > limits.max_entry_read) throw Error(std::string(name) + " too large");
    std::string out;
    out.reserve(static_cast<std::size_t>(declared));
    std::vector<char> buf(std::min<std::size_t>(copy_buffer, static_cast<std::size_t>(declared) + 1));
    stream_member(*member, name, declared, buf, nullptr, [&](const char* data, std::size_t n) { out.append(data, n); });
    return out;
}

std::string read_archive_entry(const fs::path& archive, std::string_view name, const ArchiveLimits& limits) {
    return read_archive_entry(zip::Archive(archive), name, limits);
}

std::vector<SkippedMember> extract_archive_folder(const zip::Archive& zip, std::string_view folder,
                                                  const fs::path& target, const StopSignal* stop,
                                                  const ArchiveLimits& limits) {
    check_stop(stop);
    const std::uint64_t count = zip.size();
    if (count > limits.max_members) throw Error("archive has too many entries");
    // Members that share their bytes would unpack one stored stream many
    // times over, far beyond what the archive's size suggests.
    zip.check_members_apart();

    TargetTree tree(target);
    const std::string prefix = std::string(folder) + "/";
    // What a member writes never goes beyond what it declares, so the sum of
    // the declared sizes bounds the bytes written.
    std::uint64_t declared_total = 0;
    std::vector<char> buf(copy_buffer);
    std::vector<SkippedMember> skipped;
    for (std::uint64_t i = 0; i < count; ++i) {
        check_stop(stop);
        std::string name = zip.name(i);
        std::replace(name.begin(), name.end(), '\\', '/');
        if (name.size() <= prefix.size() || !name.starts_with(prefix) || name.ends_with('/')) {
            // Not written, so not opened; a member no reader could open
            // still fails the call.
            zip.check_method(i);
            continue;
        }
        zip::Member member = zip.open(i);
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        const fs::path rel = store::safe_join(fs::path(), rest);

        const std::uint64_t declared = zip.declared_size(i);
        constexpr auto max = std::numeric_limits<std::uint64_t>::max();
        declared_total = declared > max - declared_total ? max : declared_total + declared;
        if (declared_total > limits.max_unpacked) throw Error("archive too large when unpacked");

        auto claim = tree.create_file(rel, i);
        if (claim.made_for) {
            skipped.push_back({shown_text(zip.name(i)), shown_text(zip.name(*claim.made_for))});
            continue;
        }
        const int out = claim.fd.get();
        stream_member(member, name, declared, buf, stop, [&](const char* data, std::size_t n) {
            try {
                store::write_all(out, std::string_view(data, n));
            } catch (Error& e) {
                e.add_context(rel.string());
                throw;
            }
        });
        if (::close(claim.fd.release()) != 0) throw os_error(rel.string(), errno);
    }
    return skipped;
}

std::vector<SkippedMember> extract_archive_folder(const fs::path& archive, std::string_view folder,
                                                  const fs::path& target, const StopSignal* stop,
                                                  const ArchiveLimits& limits) {
    check_stop(stop);
    return extract_archive_folder(zip::Archive(archive, stop), folder, target, stop, limits);
}

PackKind detect_pack_kind(const zip::Archive& zip) {
    auto opens = [&](std::string_view name) {
        try {
            zip.open(zip.index_of(name));
            return true;
        } catch (const Error&) {
            return false;
        }
    };
    if (opens(mr_index_member)) return PackKind::mrpack;
    if (opens(cf_manifest_member)) return PackKind::curseforge;
    throw Error("not a Modrinth or CurseForge modpack");
}

std::string_view pack_kind_name(PackKind kind) {
    return kind == PackKind::mrpack ? "mrpack" : "curseforge";
}

}  // namespace qm::modpack
