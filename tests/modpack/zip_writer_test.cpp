// The archive writer and files that change while it copies them, and the
// modes of the files it makes beside its target.
//
// libzip tells an archive's progress callback how far it is each time it has
// written a full buffer (8 KiB) of a member's data; registered on the
// writer's handle, that call is the point at which these tests change a file
// "during the copy" or look at the folder "while a member is written", with
// no timing involved.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/platform/process.hpp"
#include "core/zip.hpp"
#include "modpack/pack_test_util.hpp"
#include "support/temp_dir.hpp"

namespace qm::zip {
namespace {

namespace fs = std::filesystem;

// Runs `hook` with libzip's progress (0 to 1) each time it rises: at the
// start of each member, the member's range of the whole being
// [index / members, (index + 1) / members], and after each full buffer of a
// member's data written, strictly inside that range.
void on_progress(Writer& writer, std::function<void(double)>& hook) {
    auto call = [](zip_t*, double progress, void* state) {
        (*static_cast<std::function<void(double)>*>(state))(progress);
    };
    ASSERT_EQ(zip_register_progress_callback_with_state(writer.handle(), 0.0, call, nullptr, &hook), 0);
}

std::string letters(char c, std::size_t n) {
    return std::string(n, c);
}

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
}

// Writes `bytes` into the file as a program saving it in place would:
// truncated to nothing first, unless `in_place`, which overwrites from the
// start without truncating (a file rewritten with the same size).
void rewrite(const fs::path& path, const std::string& bytes, bool in_place = false) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (in_place ? 0 : O_TRUNC));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

void append(const fs::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// How the stored members differ from what was expected, in few words (the
// members are too large to print); empty when they are the same.
std::string difference(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    if (got.size() != want.size()) return std::to_string(got.size()) + " members, not " + std::to_string(want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] == want[i]) continue;
        const auto diff = std::mismatch(got[i].begin(), got[i].end(), want[i].begin(), want[i].end());
        return "member " + std::to_string(i) + ": " + std::to_string(got[i].size()) + " bytes, not " +
               std::to_string(want[i].size()) + ", first different at " + std::to_string(diff.first - got[i].begin());
    }
    return "";
}

std::vector<std::string> stored(const fs::path& archive_path) {
    Archive archive(archive_path);
    std::vector<std::string> out;
    for (std::uint64_t i = 0; i < archive.size(); ++i) out.push_back(test::read_member(archive, i));
    return out;
}

// A file whose size changes between add_file() and close() is read with the
// size it has when its member is started: never cut to the older size.
TEST(ZipWriterChanges, AFileIsReadWithTheSizeItHasWhenItsMemberStarts) {
    test::TempDir tmp;
    const fs::path file = tmp / "options.txt", out = tmp / "out" / "backup.zip";
    fs::create_directories(out.parent_path());
    for (const auto& [before, after] : {std::pair{letters('a', 1 << 20), letters('b', 3 << 19)},
                                        std::pair{letters('a', 1 << 20), letters('c', 300 << 10)}}) {
        SCOPED_TRACE(after.size());
        test::write_text(file, before);
        for (const Method method : {Method::store, Method::deflate}) {
            Writer w(out);
            w.add_bytes("first", "before the file");
            w.add_file("file", file, method);
            rewrite(file, after);
            w.close();
            EXPECT_EQ(difference(stored(out), {"before the file", after}), "");
            test::write_text(file, before);
        }
    }
}

// A file that grows, shrinks or is rewritten while its member is copied is
// copied again: the archive holds it whole as it was at one moment, never
// cut to its older size nor mixed from two versions.
TEST(ZipWriterChanges, AFileChangedDuringItsCopyIsStoredWholeAsItWasAtOneMoment) {
    test::TempDir tmp;
    const fs::path file = tmp / "world.dat", out = tmp / "out" / "backup.zip";
    fs::create_directories(out.parent_path());
    const std::string old_bytes = random_bytes(1 << 20, 1);
    struct Case {
        std::string name;
        Method method;
        std::function<std::string()> change;  // changes the file, answers its new content
    } cases[] = {
        {"grows", Method::store,
         [&] {
             const std::string bytes = random_bytes(3 << 19, 2);
             rewrite(file, bytes);
             return bytes;
         }},
        {"grows at its end", Method::store,
         [&] {
             const std::string more = random_bytes(100 << 10, 3);
             append(file, more);
             return old_bytes + more;
         }},
        {"shrinks", Method::store,
         [&] {
             const std::string bytes = random_bytes(300 << 10, 4);
             rewrite(file, bytes);
             return bytes;
         }},
        {"is rewritten in place", Method::store,
         [&] {
             const std::string bytes = random_bytes(old_bytes.size(), 5);
             rewrite(file, bytes, true);
             return bytes;
         }},
        {"is rewritten in place, deflated", Method::deflate,
         [&] {
             const std::string bytes = random_bytes(old_bytes.size(), 6);
             rewrite(file, bytes, true);
             return bytes;
         }},
    };
    // The first member's time is fixed, so that the archive written again
    // below does not differ from this one by the clock alone.
    constexpr std::time_t first_time = 1'700'000'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_text(file, old_bytes);
        Writer w(out);
        w.set_mtime(w.add_bytes("first", "before the file"), first_time);
        w.add_file("file", file, c.method);
        std::string new_bytes;
        std::function<void(double)> hook = [&](double progress) {
            // Once, after the first 8 KiB of the file's member (the second of two).
            if (progress > 0.5 && new_bytes.empty()) new_bytes = c.change();
        };
        on_progress(w, hook);
        w.close();
        ASSERT_FALSE(new_bytes.empty()) << "the file was not changed during the copy";
        const auto members = stored(out);
        ASSERT_EQ(members.size(), 2u);
        EXPECT_EQ(members[0], "before the file");
        const bool whole = members[1] == old_bytes || members[1] == new_bytes;
        EXPECT_TRUE(whole) << "stored " << members[1].size() << " bytes, neither version (" << old_bytes.size()
                           << " or " << new_bytes.size() << " bytes)";
        if (members[1] == new_bytes) {
            // Copied again: the archive is the one the file as it now stands gives.
            const fs::path again = tmp / "again.zip";
            Writer fresh(again);
            fresh.set_mtime(fresh.add_bytes("first", "before the file"), first_time);
            fresh.add_file("file", file, c.method);
            fresh.close();
            EXPECT_TRUE(test::read_text(again) == test::read_text(out)) << "the archive differs from a fresh one";
            fs::remove(again);
        }
        EXPECT_EQ(test::list_names(out.parent_path()), std::vector<std::string>{"backup.zip"});
    }
}

// A file that changes during every copy ends the write with an error that
// names it, after a few copies; the target and its folder stay as they were.
TEST(ZipWriterChanges, AFileThatKeepsChangingEndsTheWriteWithItsName) {
    test::TempDir tmp;
    const fs::path file = tmp / "level.dat", out = tmp / "out" / "backup.zip";
    fs::create_directories(out.parent_path());
    test::write_text(out, "the old backup");
    test::write_text(file, letters('a', 1 << 20));
    Writer w(out);
    w.add_file("file", file, Method::store);
    // The file changes during each copy, after its member's first buffer (a
    // copy starts at progress 0).
    int copies = 0;
    bool armed = false;
    std::function<void(double)> hook = [&](double progress) {
        if (progress == 0) armed = true;
        if (!armed || progress <= 0 || progress >= 1) return;
        armed = false;
        ++copies;
        rewrite(file, letters(static_cast<char>('a' + copies % 26), 1 << 20), true);
    };
    on_progress(w, hook);
    auto close = [&] {
        try {
            w.close();
            return std::string("no error");
        } catch (const Error& e) {
            return e.chain();
        }
    };
    const std::string error = close();
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    EXPECT_GE(copies, 2) << "not copied again";
    EXPECT_LE(copies, 10) << "copied without end";
    EXPECT_TRUE(test::read_text(out) == "the old backup") << "the target was replaced";
    EXPECT_EQ(test::list_names(out.parent_path()), std::vector<std::string>{"backup.zip"});
}

// OpenSSL's random source, failing while this lives.
class FailingRandom {
public:
    FailingRandom() {
        // The method interface is the one way to stand in for the source.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        static const RAND_METHOD failing = {
            .seed = nullptr,
            .bytes = [](unsigned char*, int) { return 0; },
            .cleanup = nullptr,
            .add = nullptr,
            .pseudorand = [](unsigned char*, int) { return 0; },
            .status = [] { return 0; },
        };
        RAND_set_rand_method(&failing);
    }
    ~FailingRandom() { RAND_set_rand_method(nullptr); }
#pragma GCC diagnostic pop
    FailingRandom(const FailingRandom&) = delete;
    FailingRandom& operator=(const FailingRandom&) = delete;
};

// The work of libzip's callbacks that can fail by throwing (the staging
// file's random name, memory) is done before libzip is called, so no
// exception ever unwinds through it: a close() whose random source fails
// says so as the writer's own error, leaves nothing beside the target, and
// the writer closes once the source works again.
TEST(ZipWriterErrors, AFailingRandomSourceEndsCloseBeforeLibzipWrites) {
    test::TempDir tmp;
    const fs::path file = tmp / "options.txt", out = tmp / "out" / "backup.zip";
    fs::create_directories(out.parent_path());
    test::write_text(file, "fov:90");
    Writer w(out);
    w.add_bytes("first", "before the file");
    w.add_file("file", file, Method::deflate);
    std::string error = "no error";
    {
        const FailingRandom failing;
        try {
            w.close();
        } catch (const Error& e) {
            error = e.chain();
        }
    }
    EXPECT_EQ(error, "write archive: random bytes unavailable");
    EXPECT_TRUE(fs::is_empty(out.parent_path()));
    w.close();
    EXPECT_EQ(difference(stored(out), {"before the file", "fov:90"}), "");
    EXPECT_EQ(test::list_names(out.parent_path()), std::vector<std::string>{"backup.zip"});
}

// The ways the staging file can be made, each forced through the calls
// behind the unnamed file: the usual one, and the two a file system or a
// system can leave.
int refuse_unnamed_file(const char*, mode_t) {
    errno = EOPNOTSUPP;  // as a file system without O_TMPFILE answers
    return -1;
}
int refuse_link(int, const char*) {
    errno = ENOENT;  // as without /proc and without the right to link by descriptor
    return -1;
}
struct Route {
    std::string name;
    UnnamedOpen open = nullptr;
    UnnamedLink link = nullptr;
    bool named_while_written = false;
};
const Route routes[] = {
    {"unnamed, then linked"},
    {"named: the file system makes no unnamed file", &refuse_unnamed_file, nullptr, true},
    {"unnamed, then copied: no link can be made", nullptr, &refuse_link},
};
class OnRoute {
public:
    explicit OnRoute(const Route& route)
        : open_(replace_unnamed_open(route.open)), link_(replace_unnamed_link(route.link)) {}
    ~OnRoute() {
        replace_unnamed_open(open_);
        replace_unnamed_link(link_);
    }

private:
    UnnamedOpen open_;
    UnnamedLink link_;
};

// Whether the file system of `dir` makes unnamed files (O_TMPFILE); where it
// does not, the writer makes the named staging file in every way.
bool makes_unnamed_files(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The files this process has open in `dir` that have no name there, with
// their modes and sizes.
std::vector<struct stat> unnamed_files_in(const fs::path& dir, pid_t pid = ::getpid()) {
    std::vector<struct stat> out;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& e : fs::directory_iterator(fds)) {
        std::error_code ec;
        const std::string to = fs::read_symlink(e.path(), ec).string();
        struct stat st {};
        if (!ec && to.starts_with(dir.string() + "/") && to.ends_with(" (deleted)") &&
            ::stat(e.path().c_str(), &st) == 0)
            out.push_back(st);
    }
    return out;
}

// Every file the writer makes beside its target has, from its creation, no
// permission the finished archive will not have: the replaced target's mode,
// else what the umask leaves of 0666. So has the unnamed staging file. Each
// way of making the staging file writes the archive whole, and only the
// named one shows a file beside the target while it is written.
TEST(ZipWriterModes, FilesBesideTheTargetAreNeverMoreOpenThanTheArchive) {
    test::TempDir tmp;
    const fs::path member = tmp / "big.bin";
    const std::string bytes = random_bytes(8 << 20, 7);
    test::write_text(member, bytes);
    struct Case {
        std::string name;
        std::optional<mode_t> target_mode;
        mode_t umask;
        mode_t final_mode;
    } cases[] = {
        {"over a private target", 0600, 022, 0600},
        {"over a group-readable target", 0640, 022, 0640},
        {"over an open target, with a strict umask", 0644, 077, 0644},
        {"without a target", std::nullopt, 027, 0640},
    };
    for (const auto& route : routes) {
        const OnRoute on(route);
        for (const auto& c : cases) {
            SCOPED_TRACE(route.name + ", " + c.name);
            const fs::path dir = tmp / "out", target = dir / "backup.zip";
            fs::remove_all(dir);
            fs::create_directories(dir);
            if (c.target_mode) {
                test::write_text(target, "the old backup");
                ASSERT_EQ(::chmod(target.c_str(), *c.target_mode), 0);
            }
            const mode_t old_umask = ::umask(c.umask);
            // Every file but the target while writing, named or not: all bits it had.
            std::map<std::string, mode_t> seen;
            bool named_seen = false;
            {
                Writer w(target);
                w.add_file("big.bin", member, Method::store);
                std::function<void(double)> hook = [&](double) {
                    for (const auto& e : fs::directory_iterator(dir)) {
                        if (e.path() == target) continue;
                        struct stat st {};
                        if (::lstat(e.path().c_str(), &st) == 0)
                            seen[e.path().filename().string()] |= st.st_mode & 07777;
                        named_seen = true;
                    }
                    for (const auto& st : unnamed_files_in(dir)) seen["(unnamed)"] |= st.st_mode & 07777;
                };
                on_progress(w, hook);
                w.close();
            }
            ::umask(old_umask);
            ASSERT_FALSE(seen.empty()) << "no file seen while the member was written";
            EXPECT_EQ(named_seen, route.named_while_written || !makes_unnamed_files(dir));
            for (const auto& [name, mode] : seen)
                EXPECT_EQ(mode & ~c.final_mode, 0u)
                    << name << " has mode 0" << std::oct << mode << ", the archive 0" << c.final_mode;
            struct stat st {};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.final_mode);
            EXPECT_EQ(test::list_names(dir), std::vector<std::string>{"backup.zip"});
            EXPECT_EQ(difference(stored(target), {bytes}), "");
        }
    }
}

// Killed while it writes, the writer leaves nothing beside the target: the
// kernel frees the unnamed staging file with the process. Where the file
// system makes no unnamed file, the named one stays behind.
TEST(ZipWriterKilled, AWriterKilledWhileWritingLeavesNothing) {
    test::TempDir tmp;
    const fs::path out = tmp / "out", member = tmp / "member";
    fs::create_directories(out);
    // Bytes that do not deflate, so that the member's data takes many buffers.
    test::write_text(member, random_bytes(1 << 20, 3));
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        if (!named && !makes_unnamed_files(out)) GTEST_SKIP() << "the file system here makes no unnamed file";
        test::write_text(out / "pack.zip", "the old pack");
        std::vector<std::string> args = {(out / "pack.zip").string(), member.string()};
        if (named) args.insert(args.begin(), "--named");
        auto writer = platform::Child::spawn({.program = fs::path(QM_HELPERS_DIR) / "qm_zip_writer", .args = args});
        // The writer says when half of the member is written, and waits there.
        const platform::UniqueFd said = writer.take_stdout();
        std::string line;
        for (char c = 0; line.find('\n') == std::string::npos && ::read(said.get(), &c, 1) == 1;) line += c;
        ASSERT_EQ(line, "writing\n");
        const auto unnamed = unnamed_files_in(out, writer.pid());
        const auto names = test::list_names(out);
        writer.kill_and_wait();

        if (named) {
            EXPECT_TRUE(unnamed.empty());
            ASSERT_EQ(names.size(), 2u);
            EXPECT_EQ(test::list_names(out), names);  // the staging file stays
            for (const auto& name : names)
                if (name != "pack.zip") fs::remove(out / name);
        } else {
            EXPECT_EQ(test::list_names(out), std::vector<std::string>{"pack.zip"});
            EXPECT_EQ(names, std::vector<std::string>{"pack.zip"});
            ASSERT_EQ(unnamed.size(), 1u);  // the staging file, half written
            EXPECT_GE(unnamed[0].st_size, 256 << 10);
        }
        EXPECT_EQ(test::read_text(out / "pack.zip"), "the old pack");
    }
}

}  // namespace
}  // namespace qm::zip
