/*
 * Tests the Java lookup: parsing a major from version text, listing candidate executables, reading
 * a JDK's release file, and probe_java's choice among fake installations. The JavaTest fixture
 * points PATH at a private folder, clears JAVA_HOME and writes shell scripts at fixed slots. Each
 * script appends its tag to a log whenever it starts, so probes() shows which candidates were
 * really run and in what order. Stop and timeout cases check that hung probes are killed. The last
 * test uses the machine's own JDK and skips when none is installed.
 */
#include "core/game/java.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "support/process_util.hpp"
#include "support/temp_dir.hpp"

namespace qm::game {
namespace {

using namespace std::chrono_literals;
using qm::test::read_text;
using qm::test::TempDir;
using qm::test::write_text;

// Sets an environment variable for one scope (nullptr unsets it).
class EnvVar {
public:
    // Saves any current value before changing it so the destructor can put it back; name_ keeps
    // only the pointer, so the string must outlive the object, as literals do.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // Restores the saved value, or unsets the variable if it had none.
    ~EnvVar() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(JavaVersion, ParsesTheFirstQuotedVersion) {
    // Worked cases: "1.8.0_362" gives 8, the number after a leading "1."; "21-ea" and "25+36" stop
    // at the first non-digit; "017" gives 17; 4294967295 still fits a 32-bit major, but one more
    // gives none. A lone "1", "1.", an empty quote, a letter right after the digits, unquoted text
    // or a lone quote give none. Only the first quoted string is read, so "x" fails even with "17"
    // after it.
    const struct {
        std::string_view text;
        std::optional<std::uint32_t> major;
    } cases[] = {
        {"java version \"1.8.0_362\"\nJava(TM) SE Runtime Environment", 8},
        {"openjdk version \"17.0.15\" 2025-04-15\nOpenJDK Runtime Environment", 17},
        {"JAVA_VERSION=\"21.0.3\"", 21},
        {"openjdk version \"21-ea\" 2023-09-19", 21},
        {"\"25+36\"", 25},
        {"\"017.0.1\"", 17},
        {"\"4294967295\"", 4294967295u},
        {"\"1\"", std::nullopt},
        {"\"1.\"", std::nullopt},
        {"\".17\"", std::nullopt},
        {"\"17a.0\"", std::nullopt},
        {"\"4294967296\"", std::nullopt},
        {"\"\"", std::nullopt},
        {"openjdk version 17.0.2", std::nullopt},
        {"only \"one quote", std::nullopt},
        {"first \"x\" then \"17\"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_java_major(c.text), c.major) << c.text;
    // runtime_platform reports "linux" on this machine.
    EXPECT_EQ(runtime_platform(), "linux");
}

// A temporary world of Java installations: a configured one, one in the
// runtimes folder, one under JAVA_HOME, one in the system folder and a "java"
// on PATH, each a script that notes every start in a log.
class JavaTest : public ::testing::Test {
protected:
    // PATH is narrowed to a private folder and JAVA_HOME cleared, so only Javas a test writes are
    // found; both EnvVars restore the variables when the fixture ends.
    JavaTest() : path_("PATH", (tmp_ / "pathbin").c_str()), java_home_("JAVA_HOME", nullptr) {
        std::filesystem::create_directories(tmp_ / "pathbin");
        std::filesystem::create_directories(runtimes());
        std::filesystem::create_directories(system());
    }

    fs::path runtimes() const { return tmp_ / "runtimes"; }
    fs::path system() const { return tmp_ / "jvm"; }
    fs::path log() const { return tmp_ / "probes.log"; }

    // The executable of a slot: "configured", "runtime", "home", "system" or "path".
    fs::path slot(const std::string& name) const {
        if (name == "configured") return tmp_ / "configured" / "bin" / "java";
        if (name == "runtime") return runtimes() / "r" / "bin" / "java";
        if (name == "home") return tmp_ / "home" / "bin" / "java";
        if (name == "system") return system() / "s" / "bin" / "java";
        return tmp_ / "pathbin" / "java";
    }

    // A fake java at a slot whose "-version" runs `body` after noting its start.
    fs::path make_java(const std::string& name, const std::string& body) { return make_java_at(slot(name), name, body); }
    // The same anywhere, noting `tag`.
    fs::path make_java_at(const fs::path& java, const std::string& tag, const std::string& body) {
        // The tag is appended to the log before the body runs, so each start adds one line even
        // when the body hangs or fails.
        write_text(java, "#!/bin/sh\necho " + tag + " >> '" + log().string() + "'\n" + body + "\n");
        // owner_all makes the script executable for the current user.
        std::filesystem::permissions(java, std::filesystem::perms::owner_all);
        return java;
    }
    // One that prints a version banner to standard error.
    static std::string banner(const std::string& version) {
        // The banner goes to standard error; the "out:" cases show standard output is not read.
        return "printf '%s\\n' 'openjdk version \"" + version + "\" 2025-04-15' >&2";
    }
    fs::path make_java_banner(const std::string& name, const std::string& version) {
        return make_java(name, banner(version));
    }
    // Links at slots, each leading to `target`.
    void link_slots(const std::vector<std::string>& names, const fs::path& target) {
        for (const auto& name : names) {
            std::filesystem::create_directories(slot(name).parent_path());
            // Every link points at the same target, so several slots share one real executable.
            std::filesystem::create_symlink(target, slot(name));
        }
    }

    // Empty when no Java was started, since only a start creates the log.
    std::string probes() const {
        return std::filesystem::exists(log()) ? read_text(log()) : std::string();
    }

    // tmp_ is declared first so it exists when path_ is built from its path, and it is destroyed
    // after both EnvVars.
    TempDir tmp_;
    EnvVar path_;
    EnvVar java_home_;
};

TEST_F(JavaTest, CandidatesInProbingOrder) {
    std::filesystem::create_directories(runtimes() / "r");
    std::filesystem::create_directories(system() / "s");
    EnvVar home("JAVA_HOME", "/opt/jh");
    // Order: the configured path; for each runtimes subfolder its bin/java and its
    // jre.bundle/Contents/Home/bin/java; JAVA_HOME's bin/java; each system subfolder's bin/java;
    // and last the bare name for PATH. Candidates are listed even where no executable exists.
    EXPECT_EQ(find_java_candidates(std::string("/x/java"), runtimes(), system()),
              (std::vector<fs::path>{"/x/java", runtimes() / "r/bin/java",
                                     runtimes() / "r/jre.bundle/Contents/Home/bin/java", "/opt/jh/bin/java",
                                     system() / "s/bin/java", "java"}));

    // Nothing from an empty configured path, a relative JAVA_HOME or missing folders.
    EnvVar relative("JAVA_HOME", "relative/jdk");
    EXPECT_EQ(find_java_candidates(std::string(), tmp_ / "none", tmp_ / "none"), (std::vector<fs::path>{"java"}));
}

TEST_F(JavaTest, ReleaseFileDecidesWithoutStartingJava) {
    fs::path java = make_java_banner("runtime", "21.0.1");
    // CRLF endings are tolerated: the quoted 17.0.8 decides, though the banner would say 21.
    write_text(java.parent_path().parent_path() / "release", "IMPLEMENTOR=\"x\"\r\nJAVA_VERSION=\"17.0.8\"\r\n");
    EXPECT_EQ(read_release_major(java), 17u);
    EXPECT_EQ(probe_java(17, std::nullopt, runtimes(), nullptr, system()), java);
    EXPECT_EQ(probes(), "") << "a release file spares the start";

    // The first JAVA_VERSION line decides even when it names nothing: then Java runs.
    write_text(java.parent_path().parent_path() / "release", "JAVA_VERSION=17\nJAVA_VERSION=\"17.0.8\"\n");
    EXPECT_EQ(read_release_major(java), std::nullopt);
    EXPECT_EQ(probe_java(21, std::nullopt, runtimes(), nullptr, system()), java);
    EXPECT_EQ(probes(), "runtime\n");

    write_text(java.parent_path().parent_path() / "release", "JAVA_VERSION=\"17\xff\"\n");
    EXPECT_EQ(read_release_major(java), std::nullopt) << "not UTF-8";
    // With the executable gone the release file is not read.
    std::filesystem::remove(java);
    EXPECT_EQ(read_release_major(java), std::nullopt) << "no executable";
}

TEST_F(JavaTest, ReleaseFileIsFoundThroughLinks) {
    // A JDK elsewhere, reached from PATH through a chain of links, as
    // /usr/bin/java leads into /usr/lib/jvm.
    fs::path jdk = make_java_at(tmp_ / "jdk" / "bin" / "java", "jdk", banner("21.0.3"));
    write_text(tmp_ / "jdk" / "release", "JAVA_VERSION=\"21.0.3\"\n");
    std::filesystem::create_directories(tmp_ / "alternatives");
    // A chain of two links: the PATH slot leads to alternatives/java, which leads into the JDK.
    std::filesystem::create_symlink(jdk, tmp_ / "alternatives" / "java");
    link_slots({"path"}, tmp_ / "alternatives" / "java");

    EXPECT_EQ(read_release_major(slot("path")), std::nullopt) << "nothing two folders above the link itself";
    // java_major follows the links to the real executable, whose JDK has the release file.
    EXPECT_EQ(java_major(slot("path")), 21u);
    EXPECT_EQ(java_major("java"), 21u) << "the bare name as PATH finds it";
    // The PATH candidate is returned as the bare name, not the path it resolves to.
    EXPECT_EQ(probe_java(21, std::nullopt, runtimes(), nullptr, system()), "java");
    EXPECT_EQ(probes(), "") << "judged by the release file, never started";
}

TEST_F(JavaTest, EachRealJavaIsStartedOnce) {
    // Two Javas without a release file: one listed three times through links
    // (runtimes folder, system folder, PATH), the other under JAVA_HOME.
    link_slots({"runtime", "system", "path"}, make_java_at(tmp_ / "opt" / "bin" / "java", "linked", banner("19.0.2")));
    EnvVar home("JAVA_HOME", (tmp_ / "home").c_str());
    make_java_banner("home", "19.0.1");

    // The earliest of the equal majors, named by its own path.
    EXPECT_EQ(probe_java(17, std::nullopt, runtimes(), nullptr, system()), slot("runtime"));
    EXPECT_EQ(probes(), "linked\nhome\n");
}

TEST_F(JavaTest, SelectionRules) {
    // Each slot's banner ("" = no such Java; "out:" = printed to standard output).
    const struct Case {
        const char* what;
        std::uint32_t required;
        std::map<std::string, std::string> slots;
        std::string expected;  // a slot, or the error text
        std::string started;   // the slots started, in order
    } cases[] = {
        {"exact match beats an earlier newer one", 17, {{"runtime", "21.0.1"}, {"system", "17.0.15"}}, "system",
         "runtime\nsystem\n"},
        {"lowest newer after all were probed", 17, {{"runtime", "21.0.1"}, {"system", "19.0.2"}, {"path", "garbage"}},
         "system", "runtime\nsystem\npath\n"},
        {"earliest of equal newer ones", 17, {{"runtime", "21.0.1"}, {"system", "21.0.4"}}, "runtime",
         "runtime\nsystem\npath\n"},
        {"configured newer wins at once", 17, {{"configured", "21.0.1"}, {"runtime", "18.0.1"}}, "configured",
         "configured\n"},
        {"old banner style", 8, {{"runtime", "1.8.0_362"}, {"system", "17.0.15"}}, "runtime", "runtime\n"},
        {"JAVA_HOME after the runtimes", 17, {{"home", "17.0.1"}, {"system", "17.0.15"}}, "home", "home\n"},
        {"version on standard output is not read", 17, {{"runtime", "out:17.0.1"}, {"system", "21.0.4"}}, "system",
         "runtime\nsystem\npath\n"},
        {"Java 8 takes only an exact match", 8, {{"configured", "17.0.15"}},
         "Java 8 not found. Install it or set a Java path in the settings.", "configured\npath\n"},
        {"nothing new enough", 21, {{"runtime", "17.0.15"}},
         "Java 21 or newer not found. Install it or set a Java path in the settings.", "runtime\npath\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an emptied folder, which also clears the log and the previous
        // case's slots.
        std::filesystem::remove_all(tmp_.path());
        std::filesystem::create_directories(tmp_ / "pathbin");
        // JAVA_HOME names a folder without Java unless the case has one there.
        EnvVar home("JAVA_HOME", (tmp_ / "home").c_str());
        // "garbage" prints no version to standard error, so that candidate yields no Java.
        for (const auto& [name, banner] : c.slots) {
            if (banner.starts_with("out:"))
                make_java(name, "printf '%s\\n' 'openjdk version \"" + banner.substr(4) + "\"'");
            else if (banner == "garbage")
                make_java(name, "printf 'Error: no version here\\n' >&2");
            else
                make_java_banner(name, banner);
        }
        // The path slot always exists, so "java" on PATH is always tried last.
        if (!c.slots.count("path")) make_java("path", "exit 1");
        std::optional<std::string> configured;
        if (c.slots.count("configured")) configured = slot("configured").string();
        // Slot names have no space and error texts do, which tells the two kinds of expected value
        // apart.
        if (c.expected.find(' ') == std::string::npos) {
            EXPECT_EQ(probe_java(c.required, configured, runtimes(), nullptr, system()), slot(c.expected));
        } else {
            try {
                probe_java(c.required, configured, runtimes(), nullptr, system());
                ADD_FAILURE() << "a Java was chosen";
            } catch (const Error& e) {
                // chain() gives the error's full text.
                EXPECT_EQ(e.chain(), c.expected);
            }
        }
        EXPECT_EQ(probes(), c.started);
    }
}

TEST_F(JavaTest, MissingOrEmptyConfiguredPathIsPassedOver) {
    make_java_banner("system", "17.0.15");
    // Both an empty string and a missing file are skipped rather than ending the search.
    for (const std::string& configured : {std::string(), (tmp_ / "no-such-java").string()})
        EXPECT_EQ(probe_java(17, configured, runtimes(), nullptr, system()), slot("system")) << configured;
}

TEST_F(JavaTest, HangingProbeIsKilledWithWhatItStartedAndReaped) {
    // The probe backgrounds a long sleep, records its own and the sleeper's process ids, then
    // waits, so it never prints a version.
    make_java("runtime", "/bin/sleep 1000 & echo $! > '" + (tmp_ / "grandchild").string() + "'\necho $$ > '" +
                             (tmp_ / "probe").string() + "'\nwait");
    make_java_banner("system", "17.0.15");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_java(17, std::nullopt, runtimes(), nullptr, system()), slot("system"));
    auto took = std::chrono::steady_clock::now() - start;
    // The hung probe cost at least the probe limit and not much more before the search moved on to
    // the system Java.
    EXPECT_GE(took, java_probe_limit);
    EXPECT_LT(took, java_probe_limit + 5s);
    // The probe was reaped, and the sleep it started in the background is stopped with it rather
    // than left running.
    EXPECT_FALSE(qm::test::process_exists(std::stoi(read_text(tmp_ / "probe")))) << "probe not reaped";
    EXPECT_TRUE(qm::test::wait_until_not_running(std::stoi(read_text(tmp_ / "grandchild"))));
}

TEST_F(JavaTest, StopAbandonsTheSearchAndKillsTheProbe) {
    // exec replaces the shell with the sleep, so the recorded id is the process that hangs.
    make_java("runtime", "echo $$ > '" + (tmp_ / "probe").string() + "'\nexec /bin/sleep 1000");
    make_java_banner("system", "17.0.15");
    StopSignal stop;
    std::thread stopper([&] {
        // The probe file appears only once the runtime script is running, so the stop lands
        // mid-probe.
        qm::test::eventually([&] { return std::filesystem::exists(tmp_ / "probe"); });
        stop.notify();
    });
    auto start = std::chrono::steady_clock::now();
    try {
        probe_java(17, std::nullopt, runtimes(), &stop, system());
        ADD_FAILURE() << "not stopped";
    } catch (const Error& e) {
        EXPECT_EQ(e.chain(), "java search stopped");
    }
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(probes(), "runtime\n") << "no candidate after the stop";
    // The probe's process was killed.
    EXPECT_FALSE(qm::test::process_exists(std::stoi(read_text(tmp_ / "probe"))));
}

// The JDK installed on the machine (Debian's openjdk-17).
TEST(JavaReal, FindsTheInstalledJdk) {
    const fs::path usr_java = "/usr/bin/java";
    // Skipped where /usr/bin/java or the system JVM folder is absent.
    if (!std::filesystem::exists(usr_java) || !std::filesystem::exists(system_jvm_dir))
        GTEST_SKIP() << "no JDK installed";
    TempDir tmp;
    // JAVA_HOME is cleared so it adds no candidate.
    EnvVar home("JAVA_HOME", nullptr);
    // /usr/bin/java has no release file two folders up; the JDK it leads into has one.
    EXPECT_EQ(read_release_major(usr_java), std::nullopt);
    auto major = java_major(usr_java);
    ASSERT_TRUE(major);
    // The canonical path leads into the JDK, whose release file gives the same major as
    // java_major.
    EXPECT_EQ(major, read_release_major(std::filesystem::canonical(usr_java)));
    EXPECT_GE(*major, 17u);
    // Configured and of the required major, /usr/bin/java is returned as given, with empty
    // runtimes and system folders.
    EXPECT_EQ(probe_java(*major, usr_java.string(), tmp / "runtimes", nullptr, tmp / "none"), usr_java);

    // With the remaining arguments at their defaults, the search runs over the machine's real
    // folders.
    fs::path chosen = probe_java(17, std::nullopt, tmp / "runtimes");
    EXPECT_EQ(java_major(chosen), 17u) << chosen;
}

}  // namespace
}  // namespace qm::game
