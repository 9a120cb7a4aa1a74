#include "core/modpack/archive.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <zip.h>

#include <functional>

#include "core/store/files.hpp"
#include "modpack/pack_test_util.hpp"
#include "support/error_text.hpp"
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
        {"link member",
         [&] {
             zip::Writer w(pack);
             auto i = w.add_bytes("overrides/link", outside.string());
             zip_file_set_external_attributes(w.handle(), i, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
             w.add_bytes("overrides/link/evil.txt", "x");
             w.close();
         },
         "link: Not a directory (os error 20)"},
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

// End records where a reader looks for the end of an archive: it reads the
// directory each one names, so an archive with end records in its comment,
// or with more than a few that name a directory, is refused before libzip
// reads it.
TEST_F(PackArchiveTest, ArchivesFullOfEndRecordsAreRefusedBeforeTheyAreRead) {
    Members members{{"modrinth.index.json", "{}"}};
    for (int i = 1; i < 500; ++i) members.emplace_back("overrides/config/f" + std::to_string(i) + ".txt", "x");
    make_zip(pack, members);
    const std::string plain = store::read_file(pack);
    const std::string end = plain.substr(plain.size() - 22);  // the writer adds no comment
    auto with_comment = [&](const std::string& comment) {
        std::string record = end;
        record.replace(20, 2, test::le32(static_cast<std::uint32_t>(comment.size())).substr(0, 2));
        return plain.substr(0, plain.size() - 22) + record + comment;
    };
    auto times = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const struct {
        std::string what, bytes, error;
    } cases[] = {
        {"a comment of 2,978 end records", with_comment(times(end, 2978)), "archive has end records in its comment"},
        {"one end record in the comment", with_comment(end), "archive has end records in its comment"},
        {"2,978 end records after the archive", plain + times(end, 2978), "archive has too many end records"},
        {"four end records after the archive", plain + times(end, 4), "archive has too many end records"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        store::write_file_atomic(pack, c.bytes);
        EXPECT_EQ(error_of([&] { extract_archive_folder(pack, "overrides", target); }), c.error);
        EXPECT_EQ(error_of([&] { read_archive_entry(pack, "modrinth.index.json"); }), c.error);
        EXPECT_EQ(error_of([&] { detect_pack_kind(pack); }), c.error);
        EXPECT_TRUE(files_below(target).empty());
    }
}

// What writers make is read as before: a comment, data after the archive,
// stored archives among the last members (their end records lie where a
// reader looks for the outer one), a ZIP64 end record with its locator.
TEST_F(PackArchiveTest, ArchivesAsWritersMakeThemAreRead) {
    auto zip_bytes = [&](const Members& members) {
        make_zip(pack, members);
        return store::read_file(pack);
    };
    const std::string plain = zip_bytes({{"modrinth.index.json", "{}"}, {"overrides/a.txt", "a"}});
    const std::string end = plain.substr(plain.size() - 22);
    const struct {
        std::string what;
        std::function<void()> build;  // writes `pack`
        std::size_t written;          // files below the target
    } cases[] = {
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target);
        c.build();
        EXPECT_EQ(read_archive_entry(pack, "modrinth.index.json"), "{}");
        EXPECT_EQ(pack_kind_name(detect_pack_kind(pack)), "mrpack");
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
        auto error = error_of([&] { got = pack_kind_name(detect_pack_kind(pack)); });
        EXPECT_EQ(error == "no error" ? got : error, c.kind);
    }
}

}  // namespace
}  // namespace qm::modpack
