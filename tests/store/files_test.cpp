#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform/platform.hpp"
#include "core/store/files.hpp"
#include "support/error_text.hpp"
#include "support/failing_locks.hpp"
#include "support/other_user.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_dir.hpp"

namespace qm::store {
namespace {

TEST(AtomicWrite, ConcurrentWritersNeverTearTheTarget) {
    test::TempDir tmp;
    const fs::path target = tmp / "state.json";
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w) {
        writers.emplace_back([&, w] {
            std::string body(64 * 1024 + w, static_cast<char>('a' + w));
            for (int i = 0; i < 20; ++i) write_file_atomic(target, body);
        });
    }
    for (auto& t : writers) t.join();
    std::string text = test::read_text(target);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.size(), 64u * 1024 + static_cast<std::size_t>(text[0] - 'a'));
    EXPECT_EQ(text.find_first_not_of(text[0]), std::string::npos) << "one writer's bytes only";
    for (const auto& entry : fs::directory_iterator(tmp.path())) EXPECT_EQ(entry.path().filename(), "state.json");
}

TEST(AtomicWrite, FailedWriteLeavesTheTargetAndNoTemporary) {
    test::TempDir tmp;
    const fs::path target = tmp / "dir" / "state.json";
    EXPECT_THROW(write_file_atomic(target, "x"), Error) << "no parent and not asked to create it";
    write_file_atomic(target, "old", {.create_parent = true});
    // A folder standing at the target makes the rename fail.
    fs::create_directories(tmp / "dir2" / "state.json");
    EXPECT_THROW(write_file_atomic(tmp / "dir2" / "state.json", "new"), Error);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "dir2"), fs::directory_iterator()), 1);
    EXPECT_EQ(test::read_text(target), "old");
}

// Every step of a write that can fail names the file it writes: a parent
// folder that cannot be made or opened, a temporary that cannot be created,
// a rename that fails, a folder the user may not write (a read-only data
// folder fails the same way).
TEST(AtomicWrite, EveryErrorNamesTheFile) {
    test::TempDir tmp;
    test::write_text(tmp / "a file", "x");
    test::write_text(tmp / "état" / "settings.json" / "inside", "a folder with content at the target");
    struct Case {
        fs::path target;
        WriteOptions options;
        std::string error;
    };
    const Case cases[] = {
        {tmp / "a file" / "accounts.json", {}, "Not a directory (os error 20)"},
        {tmp / "a file" / "sub" / "instance.json", {.create_parent = true}, "Not a directory (os error 20)"},
        // Its temporary's name is longer than a name may be.
        {tmp / [] {
             std::string name;
             for (int i = 0; i < 124; ++i) name += "\xc3\xbc";
             return name + ".json";
         }(),
         {}, "File name too long (os error 36)"},
        // The rename onto it fails (a write only where the name is free finds it taken).
        {tmp / "état" / "settings.json", {}, "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.string());
        EXPECT_EQ(test::error_of([&] { write_file_atomic(c.target, "x", c.options); }),
                  "write " + c.target.string() + ": " + c.error);
        if (c.error.starts_with("Is a directory")) continue;
        EXPECT_EQ(test::error_of([&] { write_file_once(c.target, "x", c.options); }),
                  "write " + c.target.string() + ": " + c.error);
    }

    const fs::path locked = tmp / "read-only" / "mods.json";
    test::write_text(locked, "old");
    test::open_to_everyone(tmp.path());
    fs::permissions(locked.parent_path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read |
                                              fs::perms::others_exec);
    const auto report = test::as_user_not_root([&] {
        return test::error_of([&] { write_json_atomic(locked, json::Value::object(), JsonStyle::compact); }) + "\n" +
               test::error_of([&] { keep_unreadable_copy(locked, 0600); });
    });
    fs::permissions(locked.parent_path(), fs::perms::owner_all);
    if (!report) GTEST_SKIP() << "no user who is not root can be had here";
    EXPECT_EQ(*report, "write " + locked.string() + ": Permission denied (os error 13)\nwrite " + locked.string() +
                           ".unreadable: Permission denied (os error 13)");
    EXPECT_EQ(test::read_text(locked), "old");
}

// A killed launcher leaves its temporary behind; the next write of that
// file removes it, but never a temporary that a live writer holds, nor a
// name of another pattern or another file. Also on NFSv4, which locks only
// through a descriptor open for writing.
TEST(AtomicWrite, TheNextWriteRemovesTemporariesOfGoneWriters) {
    for (const bool nfs4 : {false, true}) {
        SCOPED_TRACE(nfs4 ? "NFSv4" : "local");
        std::optional<test::Nfs4Locks> rule;
        if (nfs4) rule.emplace();
        test::TempDir tmp;
        const fs::path dir = tmp / "data";
        fs::create_directories(dir);
        const OpenFolder folder(dir);
        const TempSibling live(folder, "accounts.json", ".tmp", 0600);
        const std::vector<std::string> kept = {
            "accounts.json.tmp",          // no unique part
            "accounts.json.Ab12C.tmp",    // five letters
            "accounts.json.Ab1-Cd.tmp",   // a letter of no temporary
            "accounts.json.Ab12Cd.part",  // a download's
            "other.json.Ab12Cd.tmp",      // another file's
            "accounts.json.Dir1Ab.tmp",   // a folder
            "accounts.json.Lnk1Ab.tmp",   // a link
        };
        for (const auto& name : kept) test::write_text(dir / name, "kept");
        fs::remove(dir / "accounts.json.Dir1Ab.tmp");
        fs::create_directory(dir / "accounts.json.Dir1Ab.tmp");
        fs::remove(dir / "accounts.json.Lnk1Ab.tmp");
        test::write_text(tmp / "outside", "outside");
        fs::create_symlink(tmp / "outside", dir / "accounts.json.Lnk1Ab.tmp");
        for (const char* stale : {"accounts.json.Ab12Cd.tmp", "accounts.json.zZ09aA.tmp"})
            test::write_text(dir / stale, "sealed tokens of yesterday");

        write_file_atomic(dir / "accounts.json", "{}");
        std::vector<std::string> expected = kept;
        expected.push_back("accounts.json");
        expected.push_back(live.name());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(test::list_names(dir), expected);
        EXPECT_EQ(test::read_text(dir / "accounts.json"), "{}");
        EXPECT_EQ(test::read_text(tmp / "outside"), "outside");
    }
}

// A copy keeps the system's own error: a write that fails for a full disk
// (/dev/full answers every write so) names a full disk. The copy goes on
// from where it is and copies to the end, also past what the kernel copies.
TEST(CopyBytes, AFullDiskIsNamedAndEveryByteIsCopied) {
    test::TempDir tmp;
    const std::string bytes(300 * 1024 + 7, 'q');
    test::write_text(tmp / "from", "skipped" + bytes);
    auto open_from = [&] {
        const int fd = ::open((tmp / "from").c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::lseek(fd, 7, SEEK_SET), 7);
        return fd;
    };

    int from = open_from();
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    std::string error = "no error";
    try {
        copy_bytes(from, full);
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "No space left on device (os error 28)");
    ::close(full);
    ::close(from);

    from = open_from();
    const int to = ::open((tmp / "to").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(to, 0);
    copy_bytes(from, to);
    ::close(to);
    ::close(from);
    EXPECT_EQ(test::read_text(tmp / "to"), bytes);
}

TEST(ReadFile, MissingLimitAndErrors) {
    test::TempDir tmp;
    EXPECT_EQ(read_file_if_exists(tmp / "none"), std::nullopt);
    test::write_text(tmp / "f", "12345");
    EXPECT_EQ(read_file(tmp / "f", 5), "12345");
    EXPECT_THROW(read_file(tmp / "f", 4), Error);
    EXPECT_THROW(read_file(tmp.path()), Error);
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    EXPECT_THROW(read_file(tmp / "fifo"), Error) << "a FIFO fails at once instead of blocking";
}

// The version a picture's address carries: the same while the file is only
// read or its permissions change, another one whenever its bytes are written
// again (in place or by a replacing rename), even with the same size within
// the same second.
TEST(FileVersion, ChangesWithTheFileAndOnlyWithIt) {
    test::TempDir tmp;
    const fs::path file = tmp / "shot.png";
    auto stamp = [&](long nanos) {
        const struct timespec times[2] = {{1'700'000'000, nanos}, {1'700'000'000, nanos}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    EXPECT_EQ(file_version(file), std::nullopt);
    test::write_text(file, "aaaa");
    stamp(0);
    const auto first = file_version(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 16u);
    test::read_text(file);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(file_version(file), first);
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(file_version(st), *first);

    std::vector<std::optional<std::string>> seen{first};
    test::write_text(file, "bbbb");  // in place, the same size, a nanosecond later
    stamp(1);
    seen.push_back(file_version(file));
    test::write_text(file, "bbbbb");  // in place, the same time, another size
    stamp(1);
    seen.push_back(file_version(file));
    write_file_atomic(file, "aaaa");  // replaced: the first size and time, another file
    stamp(0);
    seen.push_back(file_version(file));
    for (std::size_t i = 1; i < seen.size(); ++i) {
        ASSERT_TRUE(seen[i]) << i;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), seen[i]), 1) << i;
    }
}

class SealTest : public test::DataDirTest {};

TEST_F(SealTest, RoundTripPlainPassThroughAndPrivateKey) {
    std::string sealed = platform::seal("secret");
    EXPECT_TRUE(platform::is_sealed(sealed));
    EXPECT_EQ(sealed.find("secret"), std::string::npos);
    EXPECT_NE(platform::seal("secret"), sealed) << "a fresh nonce every time";
    EXPECT_EQ(platform::unseal(sealed), "secret");
    EXPECT_EQ(platform::unseal("plain"), "plain");
    EXPECT_EQ(platform::seal(""), "");
    struct stat st {};
    ASSERT_EQ(::stat((platform::config_dir() / "seal.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(platform::config_dir().string().starts_with(platform::data_root().string()));

    std::string damaged = sealed;
    // A character inside the body: every one of its six bits counts (the last
    // characters before the padding carry spare bits that decode the same).
    const std::size_t at = std::string_view("qm-sealed:v1:").size() + 20;
    damaged[at] = damaged[at] == 'A' ? 'B' : 'A';
    EXPECT_THROW(platform::unseal(damaged), Error);
    EXPECT_THROW(platform::unseal("qm-sealed:v1:%%%"), Error);
}

// A key file of another length than a key's holds no key: it is kept beside
// (never over an earlier such copy) and a new key is made, since nothing
// sealed with it could be opened anyway.
TEST_F(SealTest, AKeyFileThatHoldsNoKeyIsSetAsideAndANewOneMade) {
    const fs::path key = platform::config_dir() / "seal.key";
    const std::string contents[] = {"", "garbage", std::string(31, 'k'), std::string(33, 'k'),
                                    std::string(5000, '\0')};
    for (std::size_t i = 0; i < std::size(contents); ++i) {
        SCOPED_TRACE(i);
        test::write_text(key, contents[i]);
        const fs::path aside = key.string() + (i == 0 ? ".damaged" : ".damaged." + std::to_string(i + 1));
        test::StderrCapture err;
        const std::string sealed = platform::seal("secret");
        EXPECT_EQ(err.take(), "seal key " + key.string() + " holds no key; kept as " + aside.string() +
                                  ", and a new key is made (what was sealed with the old one cannot be opened)\n");
        EXPECT_EQ(platform::unseal(sealed), "secret");
        EXPECT_EQ(fs::file_size(key), 32u);
        for (std::size_t j = 0; j <= i; ++j)
            EXPECT_EQ(test::read_text(key.string() + (j == 0 ? ".damaged" : ".damaged." + std::to_string(j + 1))),
                      contents[j]);
    }
}

// What stands at the key's place but cannot be judged (a folder, a FIFO, a
// file the user may not read) is named in every error and left as it is.
TEST_F(SealTest, AKeyThatCannotBeUsedIsNamedAndLeftAlone) {
    const fs::path key = platform::config_dir() / "seal.key";
    const std::string sealed = platform::seal("secret");
    const std::string good = test::read_text(key);
    auto errors = [&] {
        return test::error_of([&] { platform::seal("x"); }) + "\n" +
               test::error_of([&] { platform::unseal(sealed); });
    };
    auto named = [&](const std::string& error) {
        const std::string line = "seal key " + key.string() + ": " + error;
        return line + "\n" + line;
    };

    fs::remove(key);
    fs::create_directories(key / "inside");
    EXPECT_EQ(errors(), named("Is a directory (os error 21)"));
    EXPECT_TRUE(fs::exists(key / "inside"));
    fs::remove_all(key);

    ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
    EXPECT_EQ(errors(), named("not a regular file"));
    EXPECT_TRUE(fs::is_fifo(key));
    fs::remove(key);

    test::write_text(key, good);
    test::open_to_everyone(home());
    fs::permissions(key, fs::perms::none);
    const auto report = test::as_user_not_root(errors);
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::read_text(key), good);
    EXPECT_EQ(platform::unseal(sealed), "secret");
    if (!report) GTEST_SKIP() << "no user who is not root can be had here";
    EXPECT_EQ(*report, named("Permission denied (os error 13)"));
}

TEST_F(SealTest, DataRootFollowsXdgAndIsAbsolute) {
    EXPECT_EQ(platform::data_root(), home() / "data" / "quillmarsh");
    ::setenv("XDG_DATA_HOME", "relative/path", 1);  // ignored: XDG paths must be absolute
    EXPECT_EQ(platform::data_root(), home() / ".local/share/quillmarsh");
    ::unsetenv("HOME");
    EXPECT_TRUE(platform::data_root().is_absolute());
    EXPECT_EQ(platform::data_root().filename(), "quillmarsh");
}

}  // namespace
}  // namespace qm::store
