/*
 * Tests instance export: the zip backup of the record and game folder, and the Modrinth pack that
 * links known mods by hash and carries the rest as overrides. It also covers odd file names, files
 * that change under the copy, files that cannot be read, and archives that cannot be written.
 * Archives are read back through libzip, and also by walking the central directory by hand, so
 * names can be compared as raw bytes with their UTF-8 mark. ExportTest gives each test an Exports
 * folder and answers the catalogue's version_files lookup from a map keyed by SHA-1. Some tests
 * hand write_listed_archive a listing callback that changes files between the listing and the
 * copy.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "core/crypto.hpp"
#include "core/modpack/export.hpp"
#include "core/modpack/install.hpp"
#include "core/store/files.hpp"
#include "core/store/instance.hpp"
#include "core/zip.hpp"
#include "modpack/pack_server.hpp"
#include "support/error_text.hpp"
#include "support/other_user.hpp"
#include "support/small_disk.hpp"

namespace qm::modpack {
namespace {

using test::Json;
using test::read_text;
using test::write_text;

// One member as the archive holds it.
struct Stored {
    std::string name;
    int method = 0;  // ZIP_CM_STORE or ZIP_CM_DEFLATE
    // The modification time as libzip reports it, as a local time.
    std::time_t mtime = 0;
    std::string bytes;
};

// Opens the archive with consistency checks and returns its members in index order with their full
// bytes. A failed open records a test failure and gives an empty list. zip_discard closes without
// writing back.
std::vector<Stored> read_archive(const fs::path& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    EXPECT_NE(archive, nullptr) << path << " code " << code;
    std::vector<Stored> out;
    if (!archive) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, i, 0, &st);
        Stored s{st.name, st.comp_method, st.mtime, std::string(st.size, '\0')};
        zip_file_t* f = zip_fopen_index(archive, i, 0);
        EXPECT_EQ(zip_fread(f, s.bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
        zip_fclose(f);
        out.push_back(std::move(s));
    }
    zip_discard(archive);
    return out;
}

std::vector<std::string> names(const std::vector<Stored>& members) {
    std::vector<std::string> out;
    for (const auto& m : members) out.push_back(m.name);
    return out;
}

std::vector<std::string> folder_listing(const fs::path& dir) {
    std::vector<std::string> out;
    // Sorted, so comparisons do not depend on the order the directory yields.
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The members' names as the central directory holds them, each with whether
// it carries the UTF-8 mark (bit 11 of the flags), in directory order.
std::vector<std::pair<std::string, bool>> raw_names(const fs::path& path) {
    const std::string zip = store::read_file(path);
    // Reads a little-endian integer of width bytes at offset at; for example, bytes 0x34 0x12 at
    // width 2 give 0x1234.
    auto le = [&](std::size_t at, int width) {
        std::size_t n = 0;
        for (int i = width; i-- > 0;) n = (n << 8) | static_cast<unsigned char>(zip.at(at + i));
        return n;
    };
    // The end-of-central-directory record is 22 bytes long, and with no comment it ends the file.
    const std::size_t end = zip.size() - 22;  // the writer adds no comment
    std::vector<std::pair<std::string, bool>> out;
    // Offset 16 of that record holds the start of the central directory, and offset 10 holds the
    // total number of entries.
    for (std::size_t i = 0, at = le(end + 16, 4); i < le(end + 10, 2); ++i) {
        EXPECT_EQ(zip.substr(at, 4), "PK\x01\x02");
        // In each central entry the flags sit at offset 8, the name length at 28, and the name
        // starts after the 46-byte fixed part.
        const std::size_t name = le(at + 28, 2);
        out.emplace_back(zip.substr(at + 46, name), (le(at + 8, 2) & 0x800) != 0);
        // The next entry follows the name, the extra field (length at 30) and the comment (length
        // at 32).
        at += 46 + name + le(at + 30, 2) + le(at + 32, 2);
    }
    return out;
}

// The earliest time a zip entry's DOS timestamp can hold, as a local time: tm_year counts from
// 1900, the month is zero, and tm_isdst of -1 lets mktime decide daylight saving.
std::time_t zip_epoch() {
    std::tm tm{};
    tm.tm_year = 80;
    tm.tm_mday = 1;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

class ExportTest : public test::PackServerTest {
protected:
    // The folder exists from the start, so the refusal tests can check that nothing was written
    // into it.
    ExportTest() { fs::create_directories(out("")); }
    store::Instance make(const std::string& name, store::Loader loader, std::optional<std::string> loader_version) {
        // Every test instance is on Minecraft 1.20.1 with the given loader and loader version.
        return store::new_instance(root(), name, "1.20.1", loader, std::move(loader_version), std::nullopt);
    }
    fs::path game(const std::string& id) const { return store::instance_game_dir(root(), id); }
    fs::path out(const std::string& name) const { return home() / "Exports" / name; }

    // The catalogue's answer to "/version_files": one version per known
    // SHA-1, each with the file that has that SHA-1.
    void serve_version_files(const std::map<std::string, Json>& files_by_sha1) {
        Json answer = Json::object();
        // The version and project ids come from the first six characters of the SHA-1, so each
        // known file gets its own.
        for (const auto& [sha1, file] : files_by_sha1)
            answer[sha1] = Json{{"id", "v-" + sha1.substr(0, 6)},
                                {"project_id", "p-" + sha1.substr(0, 6)},
                                {"name", "n"},
                                {"version_number", "1"},
                                {"game_versions", {"1.20.1"}},
                                {"loaders", {"fabric"}},
                                {"files", Json::array({file})},
                                {"date_published", ""}};
        srv.route(std::string(test::modrinth_api) + "/version_files", test::Reply::json(json::dump_compact(answer)));
    }
    // A catalogue file for served bytes; the SHA-1 in capitals, as a catalogue may write it.
    static Json catalogue_file(const test::Served& s, bool with_sha512 = true) {
        std::string upper = s.sha1;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        Json hashes{{"sha1", upper}};
        // Without a SHA-512 the file is carried as an override rather than linked, as no512.jar
        // shows below.
        if (with_sha512) hashes["sha512"] = "ab12";
        return Json{{"url", s.url}, {"filename", "x.jar"}, {"primary", true}, {"size", s.size}, {"hashes", hashes}};
    }
};

TEST(ExportNames, FileNameKeepsLettersNumbersAndDashes) {
    struct Case {
        const char* name;
        const char* base;
    } cases[] = {
        {"Mein Modpack: Teil 2", "Mein_Modpack__Teil_2"},
        {"Grüße-Pack ٣", "Grüße-Pack_٣"},
        {"a/b\\c.d", "a_b_c_d"},
        {"日本語😀", "日本語_"},
        {"", ""},
    };
    // Each character that is not a letter, a digit or a dash becomes one underscore, judged per
    // Unicode character: non-Latin letters and digits stay, an emoji becomes a single underscore,
    // and an empty name stays empty.
    for (const auto& c : cases) EXPECT_EQ(export_file_name(c.name), c.base) << c.name;
    EXPECT_EQ(parse_export_format("zip"), ExportFormat::zip);
    EXPECT_EQ(parse_export_format("mrpack"), ExportFormat::mrpack);
    // The format name is matched exactly, so capitals are refused.
    EXPECT_EQ(parse_export_format("ZIP"), std::nullopt);
}

TEST_F(ExportTest, BackupHoldsTheRecordAndTheGameFolderInAFixedForm) {
    const auto inst = make("Backup", store::Loader::vanilla, std::nullopt);
    const fs::path g = game(inst.id);
    write_text(g / "options.txt", "fov:90");
    // Top-level logs, crash-reports and .cache are left out of the backup, while a logs folder
    // deeper down stays.
    write_text(g / "logs" / "latest.log", "log");
    write_text(g / "crash-reports" / "c.txt", "crash");
    write_text(g / ".cache" / "x", "cache");
    write_text(g / "config" / "logs" / "kept.txt", "deeper logs stay");
    write_text(g / "saves" / "World" / "region" / "r.0.0.mca", std::string(3000, 'r'));
    write_text(g / "screenshots" / "b.PNG", std::string(3000, 'p'));
    write_text(g / "sounds" / "a.OGG", std::string(3000, 'o'));
    write_text(g / "mods" / "m.jar", std::string(3000, 'j'));
    write_text(g / "noext", std::string(3000, 'n'));
    // Symbolic links and the FIFO are not in the backup either.
    fs::create_symlink(g / "options.txt", g / "linked.txt");
    fs::create_directory_symlink(g / "config", g / "linked-dir");
    ASSERT_EQ(::mkfifo((g / "pipe").c_str(), 0644), 0);

    export_zip(root(), inst.id, out("backup.zip"));
    const auto members = read_archive(out("backup.zip"));
    // instance.json comes first, followed by the game folder's files in path order under
    // minecraft/.
    EXPECT_EQ(names(members), (std::vector<std::string>{
                                  "instance.json",
                                  "minecraft/config/logs/kept.txt",
                                  "minecraft/mods/m.jar",
                                  "minecraft/noext",
                                  "minecraft/options.txt",
                                  "minecraft/saves/World/region/r.0.0.mca",
                                  "minecraft/screenshots/b.PNG",
                                  "minecraft/sounds/a.OGG",
                              }));
    EXPECT_EQ(members[0].bytes, read_text(store::instance_dir(root(), inst.id) / "instance.json"));
    for (const auto& m : members) {
        // Members are stored by extension, in any case: jar, mca, PNG and OGG. Everything else is
        // deflated, even a file without an extension.
        const bool stored = m.name.ends_with(".jar") || m.name.ends_with(".mca") || m.name.ends_with(".PNG") ||
                            m.name.ends_with(".OGG");
        EXPECT_EQ(m.method, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE) << m.name;
        // Every member gets the same fixed time, so the archive does not depend on the files' own
        // times.
        EXPECT_EQ(m.mtime, zip_epoch()) << m.name;
    }
    EXPECT_EQ(members[3].bytes, std::string(3000, 'n'));

    // The same instance again gives the same bytes, whatever the files' own times.
    fs::last_write_time(g / "noext", fs::file_time_type::clock::now() - std::chrono::hours(50));
    export_zip(root(), inst.id, out("again.zip"));
    EXPECT_EQ(read_text(out("again.zip")), read_text(out("backup.zip")));
    // out("") ends in a separator, so its parent_path is the Exports folder itself; only the two
    // archives are there, with no leftover temporary file.
    EXPECT_EQ(folder_listing(out("").parent_path()), (std::vector<std::string>{"again.zip", "backup.zip"}));
}

TEST_F(ExportTest, PackLinksKnownModsAndCarriesTheRest) {
    const auto inst = make("Share: Me", store::Loader::fabric, "0.15.0");
    const fs::path g = game(inst.id);
    const auto linked = serve("/data/linked.jar", "linked mod");
    const auto twin = serve("/data/twin.jar", "twin mod");
    const auto no512 = serve("/data/no512.jar", "mod without sha512");
    // A catalogue entry whose URL is on another host: far.jar has this SHA-1 but is carried as an
    // override, not linked.
    const auto elsewhere = test::Served{"https://example.com/x.jar", crypto::hex_digest(crypto::Algo::sha1, "far"), 3};
    write_text(g / "mods" / "Linked.jar", "linked mod");
    write_text(g / "mods" / "a-twin.jar", "twin mod");
    write_text(g / "mods" / "b-twin.jar", "twin mod");  // the later of two equal files is linked
    write_text(g / "mods" / "no512.jar", "mod without sha512");
    write_text(g / "mods" / "far.jar", "far");
    write_text(g / "mods" / "off.jar.disabled", "linked mod");  // known, but disabled
    write_text(g / "mods" / "unknown.jar", "unknown");
    write_text(g / "mods" / "notes.txt", "notes");
    write_text(g / "mods" / "sub" / "inner.jar", "inner");
    write_text(g / "config" / "c.toml", "c");
    write_text(g / "kubejs" / "k.js", "k");
    write_text(g / "resourcepacks" / "r.zip", "r");
    write_text(g / "saves" / "W" / "level.dat", "world");
    write_text(g / "options.txt", "fov:90");
    serve_version_files({{linked.sha1, catalogue_file(linked)},
                         {twin.sha1, catalogue_file(twin)},
                         {no512.sha1, catalogue_file(no512, false)},
                         {elsewhere.sha1, catalogue_file(elsewhere)}});

    export_mrpack(*http, ep, root(), inst.id, out("share.mrpack"));
    const auto members = read_archive(out("share.mrpack"));
    // saves is not in the pack. The overrides come in the order shown: mods first, then config,
    // resourcepacks and kubejs, then loose files.
    EXPECT_EQ(names(members), (std::vector<std::string>{
                                  "modrinth.index.json",
                                  "overrides/mods/a-twin.jar",
                                  "overrides/mods/far.jar",
                                  "overrides/mods/no512.jar",
                                  "overrides/mods/notes.txt",
                                  "overrides/mods/off.jar.disabled",
                                  "overrides/mods/sub/inner.jar",
                                  "overrides/mods/unknown.jar",
                                  "overrides/config/c.toml",
                                  "overrides/resourcepacks/r.zip",
                                  "overrides/kubejs/k.js",
                                  "overrides/options.txt",
                              }));
    // The index keeps the catalogue's SHA-1 as written, in capitals.
    const std::string upper_linked = catalogue_file(linked)["hashes"]["sha1"];
    const std::string upper_twin = catalogue_file(twin)["hashes"]["sha1"];
    // The index is pretty-printed with sorted keys, and fileSize is the served size; for example,
    // "linked mod" is 10 bytes.
    EXPECT_EQ(members[0].bytes, R"({
  "dependencies": {
    "fabric-loader": "0.15.0",
    "minecraft": "1.20.1"
  },
  "files": [
    {
      "downloads": [
        ")" + linked.url + R"("
      ],
      "env": {
        "client": "required",
        "server": "required"
      },
      "fileSize": 10,
      "hashes": {
        "sha1": ")" + upper_linked + R"(",
        "sha512": "ab12"
      },
      "path": "mods/Linked.jar"
    },
    {
      "downloads": [
        ")" + twin.url + R"("
      ],
      "env": {
        "client": "required",
        "server": "required"
      },
      "fileSize": 8,
      "hashes": {
        "sha1": ")" + upper_twin + R"(",
        "sha512": "ab12"
      },
      "path": "mods/b-twin.jar"
    }
  ],
  "formatVersion": 1,
  "game": "minecraft",
  "name": "Share: Me",
  "versionId": "1.0.0"
})");
    // Unlike the backup's members, the index here is deflated.
    EXPECT_EQ(members[0].method, ZIP_CM_DEFLATE);

    // Imported again, the pack makes an instance with the same mods and
    // files, and exporting that one gives the same index.
    const auto imported = run([&](PackRun& r) { return import_pack_file(r, out("share.mrpack")); }).instance;
    const fs::path g2 = game(imported.id);
    for (const char* rel : {"mods/Linked.jar", "mods/a-twin.jar", "mods/b-twin.jar", "mods/no512.jar", "mods/far.jar",
                            "mods/off.jar.disabled", "mods/unknown.jar", "mods/notes.txt", "mods/sub/inner.jar",
                            "config/c.toml", "kubejs/k.js", "resourcepacks/r.zip", "options.txt"})
        EXPECT_EQ(read_text(g2 / rel), read_text(g / rel)) << rel;
    EXPECT_FALSE(fs::exists(g2 / "saves"));
    EXPECT_EQ(imported.loader_version, "0.15.0");
    export_mrpack(*http, ep, root(), imported.id, out("again.mrpack"));
    // Exporting the re-imported instance links the same two mods, so the index is byte for byte
    // the same.
    EXPECT_EQ(read_archive(out("again.mrpack"))[0].bytes, members[0].bytes);
}

// File names are bytes: one that is not UTF-8 goes in under its own bytes,
// unmarked, however close it comes to another name.
TEST_F(ExportTest, NamesThatAreNotUtf8KeepTheirBytes) {
    const auto inst = make("Bytes", store::Loader::vanilla, std::nullopt);
    const fs::path g = game(inst.id);
    write_text(g / "config" / "\xff.txt", "ff");
    write_text(g / "config" / "\xfe.txt", "fe");
    write_text(g / "config" / "\xc3\xa9.txt", "e acute");
    write_text(g / "mods" / "\xff.jar", "a mod named in Latin-1");

    using Names = std::vector<std::pair<std::string, bool>>;
    // Reads up to 64 bytes of each member, in archive order, which is enough for these short
    // files.
    auto contents = [](const fs::path& path) {
        std::vector<std::string> out;
        zip::Archive archive(path);
        for (std::uint64_t i = 0; i < archive.size(); ++i) {
            zip::Member member = archive.open(i);
            std::string bytes(64, '\0');
            bytes.resize(member.read(bytes.data(), bytes.size()));
            out.push_back(bytes);
        }
        return out;
    };

    export_zip(root(), inst.id, out("backup.zip"));
    // Only a name that is valid UTF-8 and not plain ASCII carries the mark. The members sort by
    // their bytes, so \xc3 comes before \xfe and \xfe before \xff.
    EXPECT_EQ(raw_names(out("backup.zip")), (Names{{"instance.json", false},
                                                   {"minecraft/config/\xc3\xa9.txt", true},
                                                   {"minecraft/config/\xfe.txt", false},
                                                   {"minecraft/config/\xff.txt", false},
                                                   {"minecraft/mods/\xff.jar", false}}));
    const auto backup = contents(out("backup.zip"));
    EXPECT_EQ(std::vector<std::string>(backup.begin() + 1, backup.end()),
              (std::vector<std::string>{"e acute", "fe", "ff", "a mod named in Latin-1"}));

    // The pack carries such a mod among the overrides; it cannot be linked.
    export_mrpack(*http, ep, root(), inst.id, out("share.mrpack"));
    EXPECT_EQ(raw_names(out("share.mrpack")), (Names{{"modrinth.index.json", false},
                                                    {"overrides/mods/\xff.jar", false},
                                                    {"overrides/config/\xc3\xa9.txt", true},
                                                    {"overrides/config/\xfe.txt", false},
                                                    {"overrides/config/\xff.txt", false}}));
    // The Latin-1 mod is the second member, right after the index.
    EXPECT_EQ(contents(out("share.mrpack"))[1], "a mod named in Latin-1");
}

// "\x84" is "ä" in the old code page readers use for unmarked names: two
// files whose names read alike are two members of both exports, each under
// its own bytes, and each archive reads back.
TEST_F(ExportTest, NamesThatReadAlikeAreBothKept) {
    const auto inst = make("Alike", store::Loader::vanilla, std::nullopt);
    write_text(game(inst.id) / "config" / "\xc3\xa4.txt", "utf-8");
    write_text(game(inst.id) / "config" / "\x84.txt", "cp437");

    using Members = std::set<std::tuple<std::string, bool, std::string>>;  // name, UTF-8 mark, bytes
    // Checks that the library reads back the same raw name the central directory holds, and
    // collects only the config members.
    auto members = [](const fs::path& path) {
        const auto names = raw_names(path);
        zip::Archive archive(path);
        Members out;
        for (std::uint64_t i = 0; i < archive.size(); ++i) {
            EXPECT_EQ(archive.raw_name(i), names.at(i).first);
            if (names.at(i).first.find("config/") != std::string::npos)
                out.emplace(names.at(i).first, names.at(i).second, test::read_member(archive, i));
        }
        return out;
    };
    export_zip(root(), inst.id, out("backup.zip"));
    EXPECT_EQ(members(out("backup.zip")), (Members{{"minecraft/config/\xc3\xa4.txt", true, "utf-8"},
                                                   {"minecraft/config/\x84.txt", false, "cp437"}}));
    export_mrpack(*http, ep, root(), inst.id, out("share.mrpack"));
    EXPECT_EQ(members(out("share.mrpack")), (Members{{"overrides/config/\xc3\xa4.txt", true, "utf-8"},
                                                     {"overrides/config/\x84.txt", false, "cp437"}}));
    // Both exports sit in Exports and nothing else is left there.
    EXPECT_EQ(folder_listing(out("")), (std::vector<std::string>{"backup.zip", "share.mrpack"}));

    // Imported, both land on "ä.txt": the first member (in byte order of the
    // names, "\x84") keeps it, the second is written nowhere and named in
    // the answer.
    const auto imported = run([&](PackRun& r) { return import_pack_file(r, out("share.mrpack")); });
    EXPECT_EQ(test::list_names(game(imported.instance.id) / "config"), std::vector<std::string>{"\xc3\xa4.txt"});
    EXPECT_EQ(read_text(game(imported.instance.id) / "config" / "\xc3\xa4.txt"), "cp437");
    EXPECT_EQ(
        imported.to_json().at("skipped"),
        Json::array({Json{{"name", "overrides/config/\xc3\xa4.txt"}, {"kept", "overrides/config/\xc3\xa4.txt"}}}));
}

TEST_F(ExportTest, OfflinePackCarriesEveryModAndVanillaNamesOnlyTheGame) {
    const auto inst = make("Plain", store::Loader::vanilla, std::nullopt);
    write_text(game(inst.id) / "mods" / "a.jar", "a");
    // No route for "/version_files": the lookup fails, which is no error.
    export_mrpack(*http, ep, root(), inst.id, out("plain.mrpack"));
    const auto members = read_archive(out("plain.mrpack"));
    EXPECT_EQ(names(members), (std::vector<std::string>{"modrinth.index.json", "overrides/mods/a.jar"}));
    // A vanilla instance depends on minecraft alone, and with nothing linked the file list is
    // empty.
    EXPECT_EQ(members[0].bytes, R"({
  "dependencies": {
    "minecraft": "1.20.1"
  },
  "files": [],
  "formatVersion": 1,
  "game": "minecraft",
  "name": "Plain",
  "versionId": "1.0.0"
})");
    EXPECT_EQ(srv.count(std::string(test::modrinth_api) + "/version_files"), 1u);
}

TEST_F(ExportTest, RefusalsWriteNothing) {
    // The Fabric instance has no loader version, so exporting it as a pack must ask the loader's
    // service for one.
    const auto fabric = make("Fabric", store::Loader::fabric, std::nullopt);
    const auto neo = make("Neo", store::Loader::neoforge, "20.4.1");
    struct Case {
        std::string format, id, file, error;
    } cases[] = {
        // The loader's service does not answer: the version a launch would take is unknown.
        {"mrpack", fabric.id, "p.mrpack",
         "the loader version of this modpack is unknown: HTTP status client error (404 Not Found) for url (" +
             ep.fabric_meta + "/v2/versions/loader/1.20.1)"},
        {"mrpack", neo.id, "p.zip", out("p.zip").string() + ": the file must end in .mrpack"},
        {"mrpack", neo.id, "p.MRPACK", out("p.MRPACK").string() + ": the file must end in .mrpack"},
        {"mrpack", neo.id, ".mrpack", out(".mrpack").string() + ": the file must end in .mrpack"},
        {"zip", neo.id, "p.mrpack", out("p.mrpack").string() + ": the file must end in .zip"},
        {"zip", "../x", "p.zip", "bad instance id"},
        {"zip", "absent", "p.zip", "instance not found: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        try {
            if (c.format == "zip")
                export_zip(root(), c.id, out(c.file));
            else
                export_mrpack(*http, ep, root(), c.id, out(c.file));
            ADD_FAILURE() << "no error for " << c.file;
        } catch (const Error& e) {
            // chain() gives the error together with its causes, as one message.
            EXPECT_EQ(e.chain(), c.error) << c.id << " " << c.file;
        }
        // A refused export leaves the Exports folder empty.
        EXPECT_TRUE(fs::is_empty(out(""))) << c.error;
    }
}

// The game folder's files as export_zip lists them ("minecraft/..."), with
// `after` run once the first listing is made: between the listing and the copy.
std::function<std::vector<FileMember>()> listing_then(const fs::path& game, int& listings,
                                                      std::function<void(int)> after) {
    // game and listings are captured by reference, so the caller keeps them alive for the whole
    // export.
    return [&game, &listings, after = std::move(after)] {
        std::vector<FileMember> files;
        collect_dir_entries(game, "minecraft", "minecraft", {}, files);
        // after receives the listing's number, 0 for the first, so a test can act only once.
        after(listings++);
        return files;
    };
}

// What takes the place of a listed file before its copy is never read: a
// link to a file outside the instance or to an endless device, a FIFO (whose
// open would wait for a writer), a link in place of the file's folder. The
// folders are listed again, where the link or FIFO is skipped, and the export
// ends with the rest; nothing is left beside the archive.
TEST_F(ExportTest, WhatTakesTheListedFilesPlaceIsNeverRead) {
    const auto inst = make("Swap", store::Loader::vanilla, std::nullopt);
    const fs::path g = game(inst.id), outside = home() / "outside", victim = g / "b" / "victim.bin";
    write_text(outside / "victim.bin", "bytes from outside the instance");
    // A writer for the FIFO: an open that waits for one is released by it
    // and then reads the FIFO's end at once. Released itself at the end.
    std::optional<std::thread> fifo_writer;
    // The export skips the FIFO, so no reader ever opens it. A non-blocking open for reading here
    // lets the writer thread's blocking open return so it can be joined.
    auto release = [&] {
        if (!fifo_writer) return;
        const int reader = ::open(victim.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        fifo_writer->join();
        ::close(reader);
        fifo_writer.reset();
    };
    struct Case {
        std::string name;
        std::function<void()> replace;
    } cases[] = {
        {"a link to a file outside", [&] {
             fs::remove(victim);
             fs::create_symlink(outside / "victim.bin", victim);
         }},
        {"a link to /dev/zero", [&] {
             fs::remove(victim);
             fs::create_symlink("/dev/zero", victim);
         }},
        {"a FIFO", [&] {
             fs::remove(victim);
             ASSERT_EQ(::mkfifo(victim.c_str(), 0644), 0);
             fifo_writer.emplace([path = victim] {
                 const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                 if (fd >= 0) ::close(fd);
             });
         }},
        {"a link in place of its folder", [&] {
             fs::remove_all(g / "b");
             fs::create_directory_symlink(outside, g / "b");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the instance's own b/victim.bin and a.txt.
        fs::remove_all(g / "b");
        write_text(g / "a.txt", "a");
        write_text(victim, "the instance's own bytes");
        int listings = 0;
        const std::string error = test::error_of([&] {
            // The swap happens only after the first listing. The copy then finds something other
            // than the listed file, and the second listing skips it.
            write_listed_archive(out("swap.zip"), {{"instance.json", "{}"}}, listing_then(g, listings, [&](int n) {
                                     if (n == 0) c.replace();
                                 }));
        });
        release();
        EXPECT_EQ(error, "no error");
        // Exactly one more listing was needed, and the victim is in neither archive, whether it
        // was swapped file by file or by its folder.
        EXPECT_EQ(listings, 2);
        EXPECT_EQ(names(read_archive(out("swap.zip"))), (std::vector<std::string>{"instance.json", "minecraft/a.txt"}));
        EXPECT_EQ(folder_listing(out("")), std::vector<std::string>{"swap.zip"});
    }
}

// A world saved while it is exported: the game writes level.dat_new and
// renames it onto level.dat. Listed before the rename, the new file is gone
// at its copy; the folders are listed again and the backup holds the save
// whole. An instance that changes at every listing ends the export with the
// name of what changed.
TEST_F(ExportTest, ASaveRenamedIntoPlaceDuringTheExportIsTakenWhole) {
    const auto inst = make("Saving", store::Loader::vanilla, std::nullopt);
    const fs::path g = game(inst.id), world = g / "saves" / "W";
    write_text(world / "level.dat", "the save before");
    write_text(world / "level.dat_new", "the save after");
    int listings = 0;
    write_listed_archive(out("world.zip"), {}, listing_then(g, listings, [&](int n) {
                             // The rename happens right after the first listing, so the listed
                             // level.dat_new is gone at its copy and a second listing finds only
                             // level.dat.
                             if (n == 0) fs::rename(world / "level.dat_new", world / "level.dat");
                         }));
    EXPECT_EQ(listings, 2);
    const auto members = read_archive(out("world.zip"));
    ASSERT_EQ(names(members), std::vector<std::string>{"minecraft/saves/W/level.dat"});
    EXPECT_EQ(members[0].bytes, "the save after");

    // Saved again around every listing.
    listings = 0;
    EXPECT_EQ(test::error_of([&] {
                  // Every listing writes a fresh level.dat_new first and renames it afterwards, so
                  // the listed file is always gone by the time it is copied.
                  write_listed_archive(out("busy.zip"), {}, [&] {
                      write_text(world / "level.dat_new", "save " + std::to_string(listings));
                      std::vector<FileMember> files;
                      collect_dir_entries(g, "minecraft", "minecraft", {}, files);
                      ++listings;
                      fs::rename(world / "level.dat_new", world / "level.dat");
                      return files;
                  });
              }),
              "write archive: minecraft/saves/W/level.dat_new: kept changing while it was copied");
    // The export gives up after the fourth listing and names the path that kept changing; only
    // world.zip is left in Exports.
    EXPECT_EQ(listings, 4);
    EXPECT_EQ(folder_listing(out("")), std::vector<std::string>{"world.zip"});
}

// For a user who may not read everything in the instance (a file copied in
// with mode 000, a folder of another user's), an export fails with the path
// in the instance of what it could not read, and writes nothing.
TEST_F(ExportTest, WhatCannotBeReadIsNamed) {
    const auto inst = make("Locked", store::Loader::vanilla, std::nullopt);
    const fs::path g = game(inst.id);
    write_text(g / "a.txt", "a");
    fs::create_directories(out(""));
    struct Case {
        std::string name;
        fs::path locked;
        ExportFormat format;
        std::string error;
    } cases[] = {
        {"a file", g / "saves" / "secret.dat", ExportFormat::zip,
         "write archive: read minecraft/saves/secret.dat: Permission denied (os error 13)"},
        {"a folder", g / "private", ExportFormat::zip, "read folder minecraft/private: Permission denied (os error 13)"},
        {"a mod of a pack", g / "mods" / "locked.jar", ExportFormat::mrpack,
         "read minecraft/mods/locked.jar: Permission denied (os error 13)"},
        {"a folder of a pack's overrides", g / "config" / "private", ExportFormat::mrpack,
         "read folder minecraft/config/private: Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder cases get a file inside, so the locked folder holds something to read.
        write_text(c.locked.filename() == "private" ? c.locked / "inside.txt" : c.locked, "x");
        // Opened so that the other user can reach the instance; the permissions set next take only
        // the locked path away.
        test::open_to_everyone(home());
        fs::permissions(c.locked, fs::perms::none);
        // Yields nothing when no user other than root is available. The permissions are restored
        // first, so the cleanup can remove the locked path.
        const auto report = test::as_user_not_root([&] {
            return test::error_of([&] {
                if (c.format == ExportFormat::zip)
                    export_zip(root(), inst.id, out("locked.zip"));
                else
                    export_mrpack(*http, ep, root(), inst.id, out("locked.mrpack"));
            });
        });
        fs::permissions(c.locked, fs::perms::owner_all);
        fs::remove_all(c.locked);
        if (!report) GTEST_SKIP() << "no user who is not root can be had here";
        // For the pack, the mod's read fails outside the archive write, so that message has no
        // write archive prefix.
        EXPECT_EQ(*report, c.error);
        EXPECT_TRUE(fs::is_empty(out("")));
    }
}

// An export that cannot write its archive names the archive: into a folder
// the user may not write, one that is not there, and onto a disk that fills
// up. An old backup stays as it was and nothing else is left.
TEST_F(ExportTest, AnArchiveThatCannotBeWrittenIsNamed) {
    const auto inst = make("Target", store::Loader::vanilla, std::nullopt);
    // 2 MiB of bytes that do not deflate, more than the 1 MiB disk used below can take.
    std::string noise(2 << 20, '\0');  // bytes that do not deflate
    std::uint32_t x = 1;
    // Each byte is the high byte of a linear congruential sequence, which keeps the data from
    // compressing.
    for (auto& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    write_text(game(inst.id) / "saves" / "w" / "region" / "r.0.0.mca", noise);
    const fs::path locked = home() / "Locked", missing = home() / "Missing" / "backup.zip";

    write_text(locked / "backup.zip", "the old backup");
    test::open_to_everyone(home());
    // Readable and searchable by everyone but writable by no one, so no temporary file can be
    // created beside the old backup.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const auto read_only = test::as_user_not_root(
        [&] { return test::error_of([&] { export_zip(root(), inst.id, locked / "backup.zip"); }); });
    fs::permissions(locked, fs::perms::owner_all);
    // Only checked when the export could run as a user other than root; root would write
    // regardless.
    if (read_only) {
        EXPECT_EQ(*read_only, "write archive: " + (locked / "backup.zip").string() +
                                  ": Failure to create temporary file: Permission denied");
    }
    EXPECT_EQ(folder_listing(locked), std::vector<std::string>{"backup.zip"});
    EXPECT_EQ(read_text(locked / "backup.zip"), "the old backup");

    EXPECT_EQ(test::error_of([&] { export_zip(root(), inst.id, missing); }),
              "write archive: " + missing.string() + ": Failure to create temporary file: No such file or directory");
    // The export does not create a missing parent folder.
    EXPECT_FALSE(fs::exists(missing.parent_path()));

    const fs::path full = home() / "Full";
    std::string why_not;
    const auto on_full = test::on_small_disk(
        full, 1 << 20,
        [&] {
            write_text(full / "backup.zip", "the old backup");
            std::string report = test::error_of([&] { export_zip(root(), inst.id, full / "backup.zip"); });
            // Appends each file left in the folder with its contents, so the report also shows
            // that only the old backup remains, unchanged.
            for (const auto& name : folder_listing(full)) report += "\n" + name + ": " + read_text(full / name);
            return report;
        },
        &why_not);
    if (!on_full) GTEST_SKIP() << "no tmpfs can be mounted here: " << why_not;
    EXPECT_EQ(*on_full, "write archive: " + (full / "backup.zip").string() +
                            ": Write error: No space left on device\nbackup.zip: the old backup");
    // The skip comes last, so the full-disk case has already run.
    if (!read_only) GTEST_SKIP() << "no user who is not root can be had here";
}

TEST_F(ExportTest, FailedWriteLeavesTheTargetAndOtherFilesAlone) {
    const auto inst = make("Keep", store::Loader::vanilla, std::nullopt);
    write_text(game(inst.id) / "a.txt", "a");
    write_text(out("keep.zip"), "the old backup");
    // A file with a .part name beside the target must survive both the failed write and the
    // successful one.
    write_text(out("keep.part"), "the user's own file");

    // A source that is no file (a folder) fails the write half way.
    fs::create_directories(home() / "folder");
    try {
        // The in-memory members come first, then the files with their names in the archive; the
        // folder given as a file makes the write fail after it has begun.
        write_zip_archive(out("keep.zip"), {{"first", "bytes"}},
                          {{game(inst.id) / "a.txt", "a.txt"}, {home() / "folder", "folder"}});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // The message names the source that failed, and the old keep.zip is left as it was.
        EXPECT_EQ(e.chain(), "write archive: " + (home() / "folder").string() + ": no longer a regular file");
    }
    EXPECT_EQ(read_text(out("keep.zip")), "the old backup");
    EXPECT_EQ(folder_listing(out("").parent_path()), (std::vector<std::string>{"keep.part", "keep.zip"}));

    export_zip(root(), inst.id, out("keep.zip"));
    EXPECT_EQ(names(read_archive(out("keep.zip"))), (std::vector<std::string>{"instance.json", "minecraft/a.txt"}));
    EXPECT_EQ(read_text(out("keep.part")), "the user's own file");
    EXPECT_EQ(folder_listing(out("").parent_path()), (std::vector<std::string>{"keep.part", "keep.zip"}));
}

}  // namespace
}  // namespace qm::modpack
