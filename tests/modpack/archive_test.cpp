#include "core/modpack/archive.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <zip.h>

#include <ctime>
#include <functional>
#include <map>

#include "core/store/files.hpp"
#include "modpack/pack_test_util.hpp"
#include "support/error_text.hpp"
#include "support/process_util.hpp"
#include "support/temp_dir.hpp"

namespace qm::modpack {
namespace {

using test::error_of;
using test::make_zip;
using test::Members;
using test::read_text;
using test::write_text;

class PackArchiveTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    fs::path pack = tmp / "pack.zip";
    fs::path target = tmp / "inst" / "minecraft";

    // The regular files below `dir` (links not followed), relative to it, sorted.
    static std::vector<std::string> files_below(const fs::path& dir) {
        std::vector<std::string> out;
        if (!fs::exists(dir)) return out;
        for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
            if (!it->is_directory() || it->is_symlink())
                out.push_back(it->path().lexically_relative(dir).generic_string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(PackArchiveTest, UnpacksOnlyTheFolderAndReplacesFiles) {
    make_zip(pack, {{"overrides/", ""},
                    {"overrides/config/", ""},
                    {"overrides/config/a.cfg", "A"},
                    {"overrides\\config\\b.cfg", "B"},
                    {"overrides/./c.txt", "C"},
                    {"overrides/options.txt", "new"},
                    {"overrides/empty.txt", ""},
                    {"overrides", "not a folder"},
                    {"Overrides/x.txt", "x"},
                    {"overridesX/y.txt", "y"},
                    {"client-overrides/z.txt", "z"},
                    {"modrinth.index.json", "{}"}});
    write_text(target / "options.txt", "old");
    write_text(target / "saves" / "keep.txt", "keep");

    extract_archive_folder(pack, "overrides", target);
    EXPECT_EQ(files_below(target), (std::vector<std::string>{"c.txt", "config/a.cfg", "config/b.cfg", "empty.txt",
                                                             "options.txt", "saves/keep.txt"}));
    EXPECT_EQ(read_text(target / "options.txt"), "new");
    EXPECT_EQ(read_text(target / "config" / "b.cfg"), "B");
    EXPECT_EQ(read_text(target / "saves" / "keep.txt"), "keep");

    // An empty folder name takes the names that begin with a separator.
    make_zip(pack, {{"/root.txt", "R"}, {"\\win.txt", "W"}, {"plain.txt", "P"}});
    extract_archive_folder(pack, "", tmp / "empty");
    EXPECT_EQ(files_below(tmp / "empty"), (std::vector<std::string>{"root.txt", "win.txt"}));

    // No members: nothing to do.
    make_zip(pack, {});
    EXPECT_EQ(error_of([&] { extract_archive_folder(pack, "overrides", tmp / "none"); }), "no error");
}

// Archives built to write outside the target, or to fill the disk. Whatever
// they try, every file written lies below the target and is small.
TEST_F(PackArchiveTest, HostileArchivesWriteNothingOutside) {
    const fs::path outside = tmp / "outside";
    struct Case {
        std::string what;
        std::function<void()> build;  // writes `pack` (and plants what it needs)
        std::string error;
    };
    const std::string lying(1'000'003, 'z');  // an odd size, so its four bytes are easy to find
    std::vector<Case> cases = {
        {"parent part",
         [&] {
             make_zip(pack, {{"overrides/ok.txt", "1"}, {"overrides/../evil.txt", "x"}});
         },
         "unsafe path: ../evil.txt"},
        {"backslash parents",
         [&] {
             make_zip(pack, {{"overrides\\a\\..\\..\\evil.txt", "x"}});
         },
         "unsafe path: a/../../evil.txt"},
        {"absolute",
         [&] {
             make_zip(pack, {{"overrides//etc/evil.txt", "x"}});
         },
         "unsafe path: /etc/evil.txt"},
        {"drive",
         [&] {
             make_zip(pack, {{"overrides/C:/evil.txt", "x"}});
         },
         "unsafe path: C:/evil.txt"},
        {"drive inside",
         [&] {
             make_zip(pack, {{"overrides/a/d:evil.txt", "x"}});
         },
         "unsafe path: a/d:evil.txt"},
        {"nothing left",
         [&] {
             make_zip(pack, {{"overrides/./.", "x"}});
         },
         "empty path"},
        {"NUL in a name",
         [&] {
             make_zip(pack, {{"overrides/evil.txt#/../../../../evil.txt", "x"}});
             ASSERT_EQ(test::patch_bytes(pack, "evil.txt#", std::string("evil.txt\0", 9)), 2u);
         },
         "unsafe path: evil.txt /../../../../evil.txt"},
        {"planted link to a folder",
         [&] {
             fs::create_directories(target);
             fs::create_directory_symlink(outside, target / "mods");
             make_zip(pack, {{"overrides/mods/evil.jar", "x"}});
         },
         "mods: Not a directory (os error 20)"},
        {"planted link to a file",
         [&] {
             fs::create_directories(target);
             fs::create_symlink(outside / "evil.txt", target / "options.txt");
             make_zip(pack, {{"overrides/options.txt", "x"}});
         },
         "options.txt: Too many levels of symbolic links (os error 40)"},
        // Written as the file it is stored as; the member below it is left out.
        {"link member",
         [&] {
             zip::Writer w(pack);
             auto i = w.add_bytes("overrides/link", outside.string());
             zip_file_set_external_attributes(w.handle(), i, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
             w.add_bytes("overrides/link/evil.txt", "x");
             w.close();
         },
         "no error"},
        {"existing folder in the way",
         [&] {
             fs::create_directories(target / "config");
             make_zip(pack, {{"overrides/config", "x"}});
         },
         "config: Is a directory (os error 21)"},
        {"lying size",
         [&] {
             make_zip(pack, {{"overrides/bomb.bin", lying}});
             ASSERT_EQ(test::patch_bytes(pack, test::le32(1'000'003), test::le32(1)), 2u);
         },
         "overrides/bomb.bin: data beyond the declared size"},
        {"unknown compression method elsewhere (98, PPMd)",
         [&] {
             zip::Writer w(pack);
             w.add_bytes("overrides/ok.txt", "1");
             w.add_bytes("other/odd.bin", "x", zip::Method::store);
             w.close();
             std::string zip = store::read_file(pack);
             const std::size_t local = zip.find("other/odd.bin"), central = zip.find("other/odd.bin", local + 1);
             zip.replace(local - 30 + 8, 2, test::le32(98).substr(0, 2));
             zip.replace(central - 46 + 10, 2, test::le32(98).substr(0, 2));
             store::write_file_atomic(pack, zip);
         },
         "Compression method not supported"},
        {"encrypted member elsewhere",
         [&] {
             zip::Writer w(pack);
             w.add_bytes("overrides/ok.txt", "1");
             auto i = w.add_bytes("secret/key.txt", "x");
             ASSERT_EQ(zip_file_set_encryption(w.handle(), i, ZIP_EM_AES_256, "pw"), 0);
             w.close();
         },
         "No password provided"},
        {"50,001 members",
         [&] {
             zip::Writer w(pack);
             for (int i = 0; i <= 50'000; ++i) w.add_bytes("overrides/f" + std::to_string(i), "", zip::Method::store);
             w.close();
         },
         "archive has too many entries"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(tmp / "inst");
        fs::remove_all(outside);
        fs::create_directories(outside);
        c.build();
        EXPECT_EQ(error_of([&] { extract_archive_folder(pack, "overrides", target); }), c.error);
        EXPECT_TRUE(fs::is_empty(outside));
        // Besides the archive, only the target holds files, and only small ones.
        for (const auto& f : files_below(tmp.path())) {
            if (f == "pack.zip") continue;
            ASSERT_TRUE(f.starts_with("inst/minecraft/")) << f;
            if (!fs::is_symlink(tmp / f)) {
                EXPECT_LE(fs::file_size(tmp / f), outside.string().size()) << f;
            }
        }
    }
    // The 50,001 members were refused before anything was written.
    EXPECT_TRUE(files_below(target).empty());
}

TEST_F(PackArchiveTest, MemberCountAndUnpackedSizeLimits) {
    ArchiveLimits limits{.max_members = 3, .max_unpacked = 10};
    make_zip(pack, {{"overrides/a", "12345"}, {"elsewhere/b", "123456789"}, {"overrides/c", "67890"}});
    extract_archive_folder(pack, "overrides", target, nullptr, limits);  // exactly 3 members and 10 bytes
    EXPECT_EQ(read_text(target / "c"), "67890");

    fs::remove_all(target);
    make_zip(pack, {{"overrides/a", "12345"}, {"overrides/b", "67890"}, {"overrides/c", "!"}});
    EXPECT_EQ(error_of([&] { extract_archive_folder(pack, "overrides", target, nullptr, limits); }),
              "archive too large when unpacked");
    EXPECT_EQ(files_below(target), (std::vector<std::string>{"a", "b"}));  // written before the limit was reached

    limits.max_members = 2;
    fs::remove_all(target);
    EXPECT_EQ(error_of([&] { extract_archive_folder(pack, "overrides", target, nullptr, limits); }),
              "archive has too many entries");
    EXPECT_TRUE(files_below(target).empty());
}

// Two members that land on one file: the first is written, the second is
// left out and named with the member whose file it found, whatever made the
// two names one (the archive, the way names are read, the file system).
// Each file is written once: the first member's bytes stand.
TEST_F(PackArchiveTest, MembersThatLandOnOneFileAreWrittenOnce) {
    struct Case {
        std::string what;
        Members members;
        std::map<std::string, std::string> files;  // below the target, with their content
        std::vector<SkippedMember> skipped;
        std::function<void()> plant = [] {};
    };
    const std::string utf8 = "overrides/config/\xc3\xa4.txt", cp437 = "overrides/config/\x84.txt";
    const Case cases[] = {
        {"one name twice",
         {{"overrides/a.txt", "first"}, {"overrides/b.txt", "other"}, {"overrides/twice", "second"}},
         {{"a.txt", "first"}, {"b.txt", "other"}},
         {{"overrides/a.txt", "overrides/a.txt"}}},
        {"a backslash for a slash",
         {{"overrides/config/a.txt", "first"}, {"overrides\\config\\a.txt", "second"}},
         {{"config/a.txt", "first"}},
         {{"overrides\\config\\a.txt", "overrides/config/a.txt"}}},
        {"a dot part",
         {{"overrides/./a.txt", "first"}, {"overrides/a.txt", "second"}},
         {{"a.txt", "first"}},
         {{"overrides/a.txt", "overrides/./a.txt"}}},
        {"code page 437 beside UTF-8",
         {{cp437, "cp437"}, {utf8, "utf-8"}, {"overrides/config/b.txt", "b"}},
         {{"config/\xc3\xa4.txt", "cp437"}, {"config/b.txt", "b"}},
         {{utf8, utf8}}},
        {"a file where a folder goes",
         {{"overrides/mods", "file"}, {"overrides/mods/a.jar", "jar"}, {"overrides/mods/b/c.jar", "jar"}},
         {{"mods", "file"}},
         {{"overrides/mods/a.jar", "overrides/mods"}, {"overrides/mods/b/c.jar", "overrides/mods"}}},
        {"a folder where a file goes",
         {{"overrides/mods/a/b.jar", "jar"}, {"overrides/mods/a", "file"}, {"overrides/mods", "file"}},
         {{"mods/a/b.jar", "jar"}},
         {{"overrides/mods/a", "overrides/mods/a/b.jar"}, {"overrides/mods", "overrides/mods/a/b.jar"}}},
        {"two names the file system holds for one file",
         {{"overrides/a.txt", "first"}, {"overrides/b.txt", "second"}},
         {{"a.txt", "first"}, {"b.txt", "first"}},
         {{"overrides/b.txt", "overrides/a.txt"}},
         [&] {
             write_text(target / "a.txt", "before");
             fs::create_hard_link(target / "a.txt", target / "b.txt");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target);
        fs::create_directories(target);
        c.plant();
        make_zip(pack, c.members);
        if (c.what == "one name twice") {
            ASSERT_EQ(test::patch_bytes(pack, "overrides/twice", "overrides/a.txt"), 2u);
        }
        std::vector<SkippedMember> skipped;
        EXPECT_EQ(error_of([&] { skipped = extract_archive_folder(pack, "overrides", target); }), "no error");
        EXPECT_EQ(skipped, c.skipped);
        std::map<std::string, std::string> files;
        for (const auto& f : files_below(target)) files[f] = read_text(target / f);
        EXPECT_EQ(files, c.files);
    }

    // A file there before the unpack is replaced, and one file per unpack:
    // the second folder of a pack replaces what the first wrote.
    fs::remove_all(target);
    write_text(target / "options.txt", "the user's");
    make_zip(pack, {{"overrides/options.txt", "common"}, {"client-overrides/options.txt", "client"}});
    EXPECT_TRUE(extract_archive_folder(pack, "overrides", target).empty());
    EXPECT_EQ(read_text(target / "options.txt"), "common");
    EXPECT_TRUE(extract_archive_folder(pack, "client-overrides", target).empty());
    EXPECT_EQ(read_text(target / "options.txt"), "client");
}

// Data that cannot be read (here: a checksum that does not match it) fails
// the unpack with the member's name.
TEST_F(PackArchiveTest, AMemberThatCannotBeReadIsNamed) {
    make_zip(pack, {{"overrides/b.txt", "bytes"}, {"modrinth.index.json", "{}"}});
    const auto crc = zip::Archive(pack).declared_crc(0);
    ASSERT_TRUE(crc);
    ASSERT_EQ(test::patch_bytes(pack, test::le32(*crc), test::le32(*crc ^ 1)), 2u);
    EXPECT_EQ(error_of([&] { extract_archive_folder(pack, "overrides", target); }), "overrides/b.txt: CRC error");
}

// Directory records that point into bytes another member already owns: no
// honest writer makes them, and each would unpack the same deflated stream
// once more.
TEST_F(PackArchiveTest, MembersSharingStoredBytesAreRefusedBeforeWriting) {
    auto le = [](const std::string& zip, std::size_t at, int width) {
        std::size_t n = 0;
        for (int i = width; i-- > 0;) n = (n << 8) | static_cast<unsigned char>(zip.at(at + i));
        return n;
    };
    // One deflated member, then `records` copies of its directory record,
    // renamed overrides/m00.txt, overrides/m01.txt, ...
    auto one_member_many_records = [&](int records) {
        make_zip(pack, {{"overrides/m00.txt", std::string(64 * 1024, 'z')}});
        const std::string zip = store::read_file(pack);
        const std::size_t end = zip.size() - 22, dir_at = le(zip, end + 16, 4), record = end - dir_at;
        std::string out = zip.substr(0, dir_at);
        for (int i = 0; i < records; ++i) {
            std::string r = zip.substr(dir_at, record);
            r.replace(46 + 11, 2, (i < 10 ? "0" : "") + std::to_string(i));
            out += r;
        }
        std::string tail = zip.substr(end);
        tail.replace(8, 2, test::le32(static_cast<std::uint32_t>(records)).substr(0, 2));
        tail.replace(10, 2, test::le32(static_cast<std::uint32_t>(records)).substr(0, 2));
        tail.replace(12, 4, test::le32(static_cast<std::uint32_t>(records * record)));
        store::write_file_atomic(pack, out + tail);
    };
    // Two stored members, the second's record pointing into the first's data.
    auto header_inside_data = [&] {
        zip::Writer w(pack);
        w.add_bytes("overrides/a.txt", std::string(1000, 'a'), zip::Method::store);
        w.add_bytes("overrides/b.txt", "b", zip::Method::store);
        w.close();
        std::string zip = store::read_file(pack);
        const std::size_t second = zip.rfind("PK\x01\x02");
        zip.replace(second + 42, 4, test::le32(100));
        store::write_file_atomic(pack, zip);
    };

    one_member_many_records(1);  // the builder makes an ordinary archive
    extract_archive_folder(pack, "overrides", target);
    EXPECT_EQ(files_below(target), (std::vector<std::string>{"m00.txt"}));
    EXPECT_EQ(read_text(target / "m00.txt"), std::string(64 * 1024, 'z'));

    const std::pair<const char*, std::function<void()>> cases[] = {
        {"forty records of one member", [&] { one_member_many_records(40); }},
        {"a header inside another member's data", header_inside_data},
    };
    for (const auto& [what, build] : cases) {
        SCOPED_TRACE(what);
        fs::remove_all(target);
        build();
        EXPECT_EQ(error_of([&] { extract_archive_folder(pack, "overrides", target); }),
                  "archive has overlapping entries");
        EXPECT_TRUE(files_below(target).empty());
    }
}

// The CPU time this thread spends in `fn`: what the work costs, however
// busy the machine is.
double cpu_seconds(const std::function<void()>& fn) {
    auto now = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    const double start = now();
    fn();
    return now() - start;
}

// Whatever the writer hands to libzip is freed once the archive is written,
// an empty member's bytes included.
TEST(ZipWriter, EmptyMembersLeaveNoMemoryBehind) {
    test::TempDir tmp;
    constexpr int members = 2000;
    auto write = [&] {
        zip::Writer w(tmp / "empty.zip");
        for (int i = 0; i < members; ++i) w.add_bytes("e" + std::to_string(i), "", zip::Method::store);
        w.close();
    };
    write();  // what the C library keeps for later is in place after the first archive
    const std::size_t before = mallinfo2().uordblks;
    write();
    // A byte kept per member would take a chunk of at least 16 bytes each.
    EXPECT_LT(mallinfo2().uordblks, before + members * 16);
}

// Libzip takes "\x84" (code page 437 for "ä") and "ä" in UTF-8 for one name;
// they are two files, and the archive keeps both under their own bytes, in
// whichever order they come, also beside a name that looks like a stand-in.
TEST(ZipWriter, NamesThatReadAlikeAreTwoMembers) {
    test::TempDir tmp;
    const std::string utf8 = "config/\xc3\xa4.txt", cp437 = "config/\x84.txt", zeros(utf8.size(), '0');
    const Members orders[] = {
        {{utf8, "utf-8"}, {cp437, "cp437"}},
        {{cp437, "cp437"}, {utf8, "utf-8"}, {zeros, "zeros"}},
        {{cp437, "cp437"}, {zeros, "zeros"}, {utf8, "utf-8"}},
    };
    for (const auto& members : orders) {
        SCOPED_TRACE(members[1].second);
        const fs::path path = tmp / "alike.zip";
        zip::Writer w(path);
        for (const auto& [name, bytes] : members) w.add_bytes(name, bytes);
        w.close();
        zip::Archive archive(path);
        Members got;
        for (std::uint64_t i = 0; i < archive.size(); ++i)
            got.emplace_back(archive.raw_name(i), test::read_member(archive, i));
        EXPECT_EQ(got, members);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);  // no temporary left

    // The same bytes twice are one name.
    zip::Writer w(tmp / "twice.zip");
    w.add_bytes(cp437, "1");
    w.add_bytes(utf8, "2");
    EXPECT_EQ(error_of([&] { w.add_bytes(cp437, "3"); }), cp437 + ": File already exists");
}

// Each name that reads like another takes a stand-in, found where the search
// for the last one stopped: adding them costs about what adding as many
// other names costs.
TEST(ZipWriter, NamesThatReadAlikeAreAddedInLinearTime) {
    test::TempDir tmp;
    constexpr int pairs = 10'000;
    auto add = [&](const std::string& first, const std::string& second) {
        zip::Writer w(tmp / "names.zip");
        return cpu_seconds([&] {
            for (int i = 100'000; i < 100'000 + pairs; ++i) {
                w.add_bytes(first + std::to_string(i), "", zip::Method::store);
                w.add_bytes(second + std::to_string(i), "", zip::Method::store);
            }
        });
    };
    const double apart = add("config/a", "config/b");
    const double alike = add("config/\xc3\xa4", "config/\x84");  // "ä" in UTF-8 and in code page 437
    EXPECT_LT(alike, 10 * apart + 0.1) << apart;
}

// Archives put together byte by byte: `n` empty stored members "m0", "m1",
// ... and their directory, and the records that end an archive.
struct RawMembers {
    std::string members, directory;
};

std::string le(std::uint64_t n, int width) {
    std::string out(static_cast<std::size_t>(width), '\0');
    for (int i = 0; i < width; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xff);
    return out;
}

// Names are "m<i>", padded with "x" to `name_size`; every directory record
// carries `extra`.
RawMembers raw_members(std::uint64_t n, std::size_t name_size = 0, const std::string& extra = {}) {
    RawMembers out;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::string name = "m" + std::to_string(i);
        if (name.size() < name_size) name.resize(name_size, 'x');
        const std::uint64_t at = out.members.size();
        out.members += "PK\x03\x04" + le(20, 2) + std::string(20, '\0') + le(name.size(), 2) + le(0, 2) + name;
        out.directory += "PK\x01\x02" + le(20, 2) + le(20, 2) + std::string(20, '\0') + le(name.size(), 2) +
                         le(extra.size(), 2) + std::string(10, '\0') + le(at, 4) + name + extra;
    }
    return out;
}

std::string end_record(std::uint64_t count, std::uint64_t dir_size, std::uint64_t dir_at, std::uint64_t comment = 0) {
    return "PK\x05\x06" + std::string(4, '\0') + le(count, 2) + le(count, 2) + le(dir_size, 4) + le(dir_at, 4) +
           le(comment, 2);
}

// A ZIP64 end record and the locator that points to it (at `at`).
std::string zip64_end(std::uint64_t count, std::uint64_t dir_size, std::uint64_t dir_at) {
    return "PK\x06\x06" + le(44, 8) + le(45, 2) + le(45, 2) + std::string(8, '\0') + le(count, 8) + le(count, 8) +
           le(dir_size, 8) + le(dir_at, 8);
}
std::string zip64_locator(std::uint64_t at) {
    return "PK\x06\x07" + le(0, 4) + le(at, 8) + le(1, 4);
}

std::string times(const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// What the end of a file holds cannot make the open read more than one
// directory: libzip takes every end record near the end of a file for a
// possible end and reads what each claims. Each of these opens (or is
// refused) at most at twice the cost of reading one honest directory of
// 65,000 members, and archives with end records in their comment are
// refused before libzip reads them.
TEST_F(PackArchiveTest, WhateverTheEndOfTheFileHoldsOneDirectoryIsRead) {
    constexpr std::uint64_t n = 65'000;
    const RawMembers big = raw_members(n);
    const std::string honest = big.members + big.directory + end_record(n, big.directory.size(), big.members.size());
    const RawMembers small = raw_members(500);
    const std::string small_dir_end = end_record(500, small.directory.size(), small.members.size());
    const std::string small_zip = small.members + small.directory + small_dir_end;
    auto with_comment = [&](const std::string& comment) {
        return small.members + small.directory +
               end_record(500, small.directory.size(), small.members.size(), comment.size()) + comment;
    };
    // Copies of the big directory, each named by its own end record.
    auto copies = [&](std::size_t k) {
        std::string out = big.members, ends;
        for (std::size_t c = 0; c < k; ++c) {
            ends += end_record(n, big.directory.size(), out.size());
            out += big.directory;
        }
        return out + ends;
    };
    // A ZIP64 end record claiming 100,000 members, then as many locators and
    // end records pointing to it as the last 64 KiB hold.
    const std::string zip64_claims = [&] {
        std::string head = zip64_end(100'000, 4'600'000, 0);
        head += std::string(4'600'000 - head.size(), '\0');
        return head + times(zip64_locator(0) + end_record(0xffff, 0xffffffff, 0xffffffff), 1562) + "!";
    }();
    const struct {
        std::string what, bytes, answer;  // the answer: members opened, or the error
    } cases[] = {
        {"a comment of 2,978 end records", with_comment(times(small_dir_end, 2978)),
         "archive has end records in its comment"},
        {"one end record in the comment", with_comment(small_dir_end), "archive has end records in its comment"},
        {"2,978 end records after the archive", small_zip + times(small_dir_end, 2978), "500"},
        {"6,000 end records claiming 65,535 members, then a byte", times(end_record(65'535, 0, 0), 6000) + "!",
         "Zip archive inconsistent"},
        {"the same, the last one the end", times(end_record(65'535, 0, 0), 6000), "Zip archive inconsistent"},
        {"3,000 end records naming a directory of 500, claiming 65,535",
         small_zip + times(end_record(65'535, small.directory.size(), small.members.size()), 3000) + "!",
         "Zip archive inconsistent"},
        {"1,562 ZIP64 end records claiming 100,000 members", zip64_claims, "Not a zip archive"},
        {"four copies of a directory of 65,000", copies(4), "65000"},
        {"four copies, then a byte", copies(4) + "!", "65000"},
    };
    auto open = [&](const fs::path& file) {
        std::string answer;
        const std::string error = error_of([&] { answer = std::to_string(zip::Archive(file).size()); });
        return error == "no error" ? answer : error;
    };
    store::write_file_atomic(pack, honest);
    std::string answer;
    const double one_directory = cpu_seconds([&] { answer = open(pack); });
    ASSERT_EQ(answer, "65000");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store::write_file_atomic(pack, c.bytes);
        EXPECT_LT(cpu_seconds([&] { answer = open(pack); }), 2 * one_directory);
        EXPECT_EQ(answer, c.answer);
    }
    // The pack operations go through the same open.
    store::write_file_atomic(pack, with_comment(small_dir_end));
    EXPECT_EQ(error_of([&] { extract_archive_folder(pack, "overrides", target); }),
              "archive has end records in its comment");
    EXPECT_EQ(error_of([&] { read_archive_entry(pack, "modrinth.index.json"); }),
              "archive has end records in its comment");
    EXPECT_TRUE(files_below(target).empty());
}

// A directory is read for the records it really holds, however many: more
// than 65,535 of them (ZIP64, or counted modulo 65,536 as Info-ZIP does
// without ZIP64) opens, and a count claimed beyond the records is libzip's
// inconsistency, found without a table of what the count claims.
TEST_F(PackArchiveTest, ADirectoryIsReadForTheRecordsItHolds) {
    constexpr std::uint64_t n = 100'001;
    auto zip64 = [](const RawMembers& raw, std::uint64_t count) {
        const std::uint64_t at = raw.members.size(), end_at = at + raw.directory.size();
        return raw.members + raw.directory + zip64_end(count, raw.directory.size(), at) + zip64_locator(end_at) +
               end_record(0xffff, 0xffffffff, 0xffffffff);
    };
    auto plain = [](const RawMembers& raw, std::uint64_t count) {
        return raw.members + raw.directory + end_record(count, raw.directory.size(), raw.members.size());
    };
    const RawMembers many = raw_members(n), few = raw_members(10);
    const struct {
        std::string what, bytes, answer;
    } cases[] = {
        {"ZIP64, 100,001 records", zip64(many, n), "100001"},
        {"100,001 records counted modulo 65,536", plain(many, n % 65'536), "100001"},
        {"ZIP64, 10 records claiming 2^40", zip64(few, std::uint64_t{1} << 40), "Zip archive inconsistent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store::write_file_atomic(pack, c.bytes);
        std::string answer;
        const std::string error = error_of([&] { answer = std::to_string(zip::Archive(pack).size()); });
        EXPECT_EQ(error == "no error" ? answer : error, c.answer);
    }
}

// A cancel reaches an archive while it is opened and while its members are read.
TEST_F(PackArchiveTest, ACancelEndsTheOpenAndTheReads) {
    std::string bytes(300'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    {
        zip::Writer w(pack);
        w.add_bytes("overrides/a.bin", bytes, zip::Method::store);
        w.close();
    }
    StopSignal stop;
    const zip::Archive archive(pack, &stop);
    zip::Member member = archive.open(0);
    char buf[100];
    ASSERT_EQ(member.read(buf, sizeof buf), sizeof buf);
    stop.notify();
    EXPECT_EQ(error_of([&] {
                  while (member.read(buf, sizeof buf) > 0) {
                  }
              }),
              "cancelled");
    EXPECT_EQ(error_of([&] { zip::Archive(pack, &stop); }), "cancelled");
}

// Runs a program of the machine's (zip, jar, 7zz) in `dir`.
void run_tool(const fs::path& dir, const std::vector<std::string>& command) {
    const auto result = platform::run(
        {.program = command.front(), .args = {command.begin() + 1, command.end()}, .working_dir = dir});
    ASSERT_EQ(result.outcome.status, 0) << command.front() << ": " << result.out << result.err;
}

// What writers make is read as before: a comment, data after the archive,
// stored archives among the last members (their end records lie where a
// reader looks for the outer one), a ZIP64 end record with its locator;
// made by the launcher's own writer, by Info-ZIP's zip, the JDK's jar and
// 7-Zip.
TEST_F(PackArchiveTest, ArchivesAsWritersMakeThemAreRead) {
    auto zip_bytes = [&](const Members& members) {
        make_zip(pack, members);
        return store::read_file(pack);
    };
    const std::string plain = zip_bytes({{"modrinth.index.json", "{}"}, {"overrides/a.txt", "a"}});
    const std::string end = plain.substr(plain.size() - 22);

    // A pack's files with `n` small stored archives among its overrides, half
    // of them jars (made by jar), the others zips (made by zip).
    const fs::path inner = tmp / "inner";
    write_text(inner / "pack.mcmeta", "{\"pack\": {}}");
    run_tool(inner, {"zip", "-q", "-0", "inner.zip", "pack.mcmeta"});
    run_tool(inner, {"jar", "--create", "--no-compress", "--file", "inner.jar", "pack.mcmeta"});
    auto sources = [&](int n) {
        const fs::path dir = tmp / ("src-" + std::to_string(n));
        if (fs::exists(dir)) return dir;
        write_text(dir / "modrinth.index.json", "{}");
        write_text(dir / "overrides" / "a.txt", "a");
        fs::create_directories(dir / "overrides" / "mods");
        for (int i = 0; i < n; ++i) {
            const bool jar = i % 2 == 0;
            fs::copy_file(inner / (jar ? "inner.jar" : "inner.zip"),
                          dir / "overrides" / "mods" / ("p" + std::to_string(i) + (jar ? ".jar" : ".zip")));
        }
        return dir;
    };
    // The pack of `n` inner archives made by a tool: Info-ZIP's zip storing
    // archives and deflating the rest, jar or 7-Zip storing everything.
    auto by_tool = [&](const std::string& tool, int n) {
        return [&, tool, n] {
            const fs::path dir = sources(n);
            fs::remove(pack);
            if (tool == "zip") run_tool(dir, {"zip", "-q", "-r", "-n", ".jar:.zip", pack, "modrinth.index.json", "overrides"});
            if (tool == "jar")
                run_tool(dir, {"jar", "--create", "--no-compress", "--file", pack, "modrinth.index.json", "overrides"});
            if (tool == "7zz") run_tool(dir, {"7zz", "a", "-tzip", "-mx0", pack, "modrinth.index.json", "overrides"});
        };
    };
    // An Info-ZIP comment of exactly 65,535 bytes (lines end in CR LF, the last without).
    std::string comment;
    for (int i = 0; i < 640; ++i) comment += "comment line " + std::string(87, static_cast<char>('a' + i % 26)) + "\n";
    comment += std::string(255, 'z') + "\n";
    write_text(tmp / "comment.txt", comment);
    struct Case {
        std::string what;
        std::function<void()> build;  // writes `pack`
        std::size_t written;          // files below the target
    };
    const Case cases[] = {
        {"a comment",
         [&] {
             std::string comment = "PK made by hand; PK\x03\x04 and PK\x01\x02 are no end records";
             std::string record = end;
             record.replace(20, 2, test::le32(static_cast<std::uint32_t>(comment.size())).substr(0, 2));
             store::write_file_atomic(pack, plain.substr(0, plain.size() - 22) + record + comment);
         },
         1},
        {"data after the archive", [&] { store::write_file_atomic(pack, plain + std::string(4096, '\0')); }, 1},
        {"three stray end records after it", [&] { store::write_file_atomic(pack, plain + end + end + end); }, 1},
        {"twenty stored archives at the end",
         [&] {
             std::vector<std::string> inner;
             for (int i = 0; i < 20; ++i) inner.push_back(zip_bytes({{"pack.mcmeta", std::string(i, '{')}}));
             zip::Writer w(pack);
             w.add_bytes("modrinth.index.json", "{}");
             for (int i = 0; i < 20; ++i)
                 w.add_bytes("overrides/datapacks/d" + std::to_string(i) + ".zip", inner[i], zip::Method::store);
             w.close();
         },
         20},
        {"a ZIP64 end record (65,536 members)",
         [&] {
             zip::Writer w(pack);
             w.add_bytes("modrinth.index.json", "{}");
             for (int i = 1; i < 65'536; ++i) w.add_bytes("m" + std::to_string(i), "", zip::Method::store);
             w.add_bytes("overrides/a.txt", "a");
             w.close();
             ASSERT_NE(store::read_file(pack).find("PK\x06\x07"), std::string::npos);
         },
         1},
    };
    std::vector<Case> by_tools(std::begin(cases), std::end(cases));
    for (const std::string tool : {"zip", "jar", "7zz"})
        for (const int n : {1, 5, 20})
            by_tools.push_back({tool + ", " + std::to_string(n) + " stored archives at the end", by_tool(tool, n),
                                static_cast<std::size_t>(1 + n)});
    by_tools.push_back({"zip, self-extracting (zip -A)",
                        [&] {
                            by_tool("zip", 5)();
                            std::string stub = "#!/bin/sh\nexit 0\n";
                            stub += std::string(40'000, '#');
                            store::write_file_atomic(pack, stub + store::read_file(pack));
                            run_tool(tmp.path(), {"zip", "-q", "-A", pack});
                        },
                        6});
    by_tools.push_back({"zip, ZIP64 (zip -fz)",
                        [&] {
                            fs::remove(pack);
                            run_tool(sources(5), {"zip", "-q", "-r", "-fz", pack, "modrinth.index.json", "overrides"});
                            ASSERT_NE(store::read_file(pack).find("PK\x06\x07"), std::string::npos);
                        },
                        6});
    by_tools.push_back({"zip, a comment of 65,535 bytes (zip -z)",
                        [&] {
                            by_tool("zip", 20)();
                            const auto r = platform::run({.program = "sh",
                                                          .args = {"-c", "zip -q -z \"$0\" < \"$1\"", pack.string(),
                                                                   (tmp / "comment.txt").string()}});
                            ASSERT_EQ(r.outcome.status, 0) << r.err;
                            const std::string bytes = store::read_file(pack);
                            ASSERT_EQ(bytes.size() - bytes.rfind("PK\x05\x06") - 22, 65'535u);
                        },
                        21});
    by_tools.push_back({"zip, then data after the archive",
                        [&] {
                            by_tool("zip", 20)();
                            store::write_file_atomic(pack, store::read_file(pack) + std::string(5000, '\0') + "tail");
                        },
                        21});
    for (const auto& c : by_tools) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target);
        c.build();
        EXPECT_EQ(read_archive_entry(pack, "modrinth.index.json"), "{}");
        EXPECT_EQ(pack_kind_name(detect_pack_kind(zip::Archive(pack))), "mrpack");
        extract_archive_folder(pack, "overrides", target, nullptr, {.max_members = 70'000});
        EXPECT_EQ(files_below(target).size(), c.written);
    }
}

// A cancelled unpack does not open the archive at all.
TEST_F(PackArchiveTest, UnpackStopsWhenCancelled) {
    make_zip(pack, {{"overrides/a", "1"}});
    StopSignal stop;
    stop.notify();
    test::OpenCounter opens(pack);
    EXPECT_EQ(error_of([&] { extract_archive_folder(pack, "overrides", target, &stop); }), "cancelled");
    EXPECT_EQ(opens.count(), 0);
    EXPECT_TRUE(files_below(target).empty());
}

TEST_F(PackArchiveTest, ReadsOneMemberWithinItsLimit) {
    ArchiveLimits limits{.max_entry_read = 5};
    make_zip(pack, {{"modrinth.index.json", "12345"},
                    {"big.json", "123456"},
                    {"sub/manifest.json", "{}"},
                    {"lying.json", std::string(1'000'003, 'x')}});
    ASSERT_EQ(test::patch_bytes(pack, test::le32(1'000'003), test::le32(2)), 2u);

    EXPECT_EQ(read_archive_entry(pack, "modrinth.index.json", limits), "12345");
    EXPECT_EQ(error_of([&] { read_archive_entry(pack, "big.json", limits); }), "big.json too large");
    EXPECT_EQ(error_of([&] { read_archive_entry(pack, "Modrinth.index.json", limits); }),
              "Modrinth.index.json missing in archive: No such file");
    EXPECT_EQ(error_of([&] { read_archive_entry(pack, "manifest.json", limits); }),
              "manifest.json missing in archive: No such file");
    EXPECT_EQ(error_of([&] { read_archive_entry(pack, "lying.json", limits); }),
              "lying.json: data beyond the declared size");
    EXPECT_EQ(error_of([&] { read_archive_entry(tmp / "none.zip", "x"); }), "No such file");
    write_text(tmp / "text.zip", "not a zip");
    EXPECT_EQ(error_of([&] { read_archive_entry(tmp / "text.zip", "x"); }), "Not a zip archive");
}

TEST_F(PackArchiveTest, TellsThePackKindFromItsMembers) {
    struct Case {
        Members members;
        std::string kind;  // or the error
    } cases[] = {
        {{{"modrinth.index.json", "{}"}}, "mrpack"},
        {{{"manifest.json", "{}"}}, "curseforge"},
        {{{"manifest.json", "{}"}, {"modrinth.index.json", "{}"}}, "mrpack"},
        {{{"pack/modrinth.index.json", "{}"}, {"manifest.json", "{}"}}, "curseforge"},
        {{{"pack/modrinth.index.json", "{}"}, {"MANIFEST.JSON", "{}"}}, "not a Modrinth or CurseForge modpack"},
        {{}, "not a Modrinth or CurseForge modpack"},
    };
    for (const auto& c : cases) {
        make_zip(pack, c.members);
        std::string got;
        auto error = error_of([&] { got = pack_kind_name(detect_pack_kind(zip::Archive(pack))); });
        EXPECT_EQ(error == "no error" ? got : error, c.kind);
    }
}

}  // namespace
}  // namespace qm::modpack
