/*
 * Tests the process layer. `Child::spawn` starts a program from `SpawnOptions` (arguments, working
 * folder, environment edits, own group or session). `run` spawns a child and collects both streams
 * with an outcome. `read_output` and `read_lines` pump both pipes until the end, a time limit or a
 * `StopSignal`. `wait`, `kill_and_wait`, `detach` and the destructor handle reaping. A status is
 * the exit code, or 128 plus the signal number when a signal ended the child. A limit or a stop
 * kills the child's whole process group. PATH lookup and `open_url_with_system_handler` are tested
 * too.
 */
#include "core/platform/process.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/error.hpp"
#include "support/process_util.hpp"
#include "support/temp_dir.hpp"

namespace qm::platform {
namespace {

using namespace std::chrono_literals;
using qm::test::TempDir;

// Arguments pushed after the script become the shell's `$0`, `$1` and so on.
SpawnOptions sh(const std::string& script) {
    SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", script};
    return o;
}

TEST(Process, CapturesBothStreamsAndTheExitCode) {
    // The doubled backslash reaches printf as `\n`, so stdout gets a newline and stderr gets none.
    auto r = run(sh("printf 'to out\\n'; printf 'to err' >&2; exit 3"));
    EXPECT_EQ(r.outcome.end, End::Exited);
    EXPECT_EQ(r.outcome.status, 3);
    EXPECT_EQ(r.out, "to out\n");
    EXPECT_EQ(r.err, "to err");
}

TEST(Process, ExitStatusIsTheCodeOr128PlusTheSignal) {
    const struct {
        const char* script;
        int status;
    } cases[] = {
        {"exit 0", 0}, {"exit 42", 42}, {"kill -TERM $$", 143}, {"kill -KILL $$", 137}, {"kill -HUP $$", 129},
    };
    for (const auto& c : cases) EXPECT_EQ(run(sh(c.script)).outcome.status, c.status) << c.script;
}

TEST(Process, StdinIsEmptyAndArgumentsAreNeverShellText) {
    // cat sees end of input at once; the argument with shell syntax arrives as one word.
    TempDir dir;
    // If any layer put the arguments through a shell, the command substitution would create the
    // `injected` file.
    const std::string injected = "$(touch " + (dir / "injected").string() + ") ; x";
    // With `sh -c` the first extra argument is `$0` and the second is `$1`; `cat` runs first, so
    // the output also shows that stdin is empty.
    SpawnOptions o = sh("cat; printf '%s|' \"$0\" \"$1\"");
    o.args.push_back(injected);
    o.args.push_back("two words");
    // The 10 s limit makes a `cat` left waiting on stdin fail the test instead of hanging it.
    auto r = run(o, {nullptr, 10s});
    EXPECT_EQ(r.out, injected + "|two words|");
    EXPECT_FALSE(std::filesystem::exists(dir / "injected"));
}

TEST(Process, WorkingFolderAndEnvironment) {
    TempDir dir;
    ::setenv("QM_TEST_REPLACED", "old", 1);
    ::setenv("QM_TEST_REMOVED", "gone", 1);
    // `grep -c` prints the number of matching lines, so the last two echoes give 1 for the
    // replaced variable and 0 for the removed one.
    SpawnOptions o = sh("pwd; echo \"$QM_TEST_ADDED\"; echo \"$QM_TEST_REPLACED\"; env | grep -c '^QM_TEST_REPLACED='; "
                        "env | grep -c '^QM_TEST_REMOVED='");
    o.working_dir = dir.path();
    // Removing a name that was never set must not stop the start.
    o.env_remove = {"QM_TEST_REMOVED", "QM_TEST_NEVER_SET"};
    o.env = {{"QM_TEST_ADDED", "hello world"}, {"QM_TEST_REPLACED", "new"}};
    auto r = run(o);
    ::unsetenv("QM_TEST_REPLACED");
    ::unsetenv("QM_TEST_REMOVED");
    // `pwd` prints the folder after links are resolved, so the expected text uses the canonical
    // path.
    EXPECT_EQ(r.out, std::filesystem::canonical(dir.path()).string() + "\nhello world\nnew\n1\n0\n");

    // A missing working folder fails the spawn, and the error names the folder and the system
    // reason.
    o.working_dir = dir / "missing";
    try {
        run(o);
        ADD_FAILURE() << "started";
    } catch (const Error& e) {
        EXPECT_EQ(e.chain(), "cannot start /bin/sh: working folder " + o.working_dir.string() +
                                 ": No such file or directory (os error 2)");
    }
}

TEST(Process, AWaitThatCannotReapGivesNoStatusNeverAClean0) {
    Child child = Child::spawn(sh("exit 0"));
    int raw = 0;
    // Reaping the pid directly takes the status away, so `wait` must give nothing rather than 0,
    // while the Child still counts as reaped.
    ASSERT_EQ(::waitpid(child.pid(), &raw, 0), child.pid());  // reaped behind its back
    EXPECT_EQ(child.wait(), std::nullopt);
    EXPECT_TRUE(child.reaped());
    EXPECT_EQ(child.exit_status(), std::nullopt);
}

TEST(Process, MissingProgramFailsWithTheSystemReason) {
    SpawnOptions o;
    // A name without a slash is looked up on PATH.
    o.program = "qm-no-such-program";
    try {
        run(o);
        FAIL() << "started";
    } catch (const Error& e) {
        EXPECT_EQ(e.chain(), "cannot start qm-no-such-program: No such file or directory (os error 2)");
    }
    TempDir dir;
    // A file without execute permission must also fail to start.
    qm::test::write_text(dir / "not-executable", "#!/bin/sh\n");
    o.program = dir / "not-executable";
    EXPECT_THROW(run(o), Error);
}

TEST(Process, PathLookupSkipsEmptyAndRelativeEntries) {
    TempDir dir;
    // One `qm-tool` goes in the folder itself and one in `bin/`; each echoes where it lives, so
    // the output shows which one ran.
    for (auto sub : {"", "bin/"}) {
        auto file = dir.path() / (std::string(sub) + "qm-tool");
        qm::test::write_text(file, "#!/bin/sh\necho " + std::string(sub) + "tool\n");
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
    // PATH and the working folder are put back however the test ends.
    struct Restore {
        std::string path = std::getenv("PATH");
        std::filesystem::path cwd = std::filesystem::current_path();
        ~Restore() {
            std::filesystem::current_path(cwd);
            ::setenv("PATH", path.c_str(), 1);
        }
    } restore;
    std::filesystem::current_path(dir.path());

    ::setenv("PATH", ":.:bin", 1);
    EXPECT_FALSE(find_in_path("qm-tool"));
    SpawnOptions o;
    o.program = "qm-tool";
    EXPECT_THROW(run(o), Error);

    ::setenv("PATH", (":.:" + (dir.path() / "bin").string()).c_str(), 1);
    EXPECT_EQ(find_in_path("qm-tool"), dir.path() / "bin" / "qm-tool");
    EXPECT_EQ(run(o).out, "bin/tool\n");
}

TEST(Process, TimeLimitKillsTheWholeGroupAndReaps) {
    TempDir dir;
    // The shell starts a grandchild in its group, reports its pid and waits.
    auto o = sh("sleep 1000 & echo $!; wait");
    auto start = std::chrono::steady_clock::now();
    Child child = Child::spawn(o);
    const int pid = child.pid();
    std::string out;
    // A 300 ms limit while the shell waits on its grandchild ends in a timeout, the group kill and
    // a reap, all inside `read_output`.
    auto outcome = child.read_output([&](Stream, std::string_view d) { out.append(d); }, {nullptr, 300ms});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(outcome.end, End::TimedOut);
    EXPECT_EQ(outcome.status, 137);
    EXPECT_EQ(child.exit_status(), 137);
    EXPECT_FALSE(qm::test::process_exists(pid)) << "child left unreaped";
    // `stoi` stops at the newline after the pid the shell echoed.
    const int grandchild = std::stoi(out);
    EXPECT_TRUE(qm::test::wait_until_not_running(grandchild)) << "grandchild survived";
}

TEST(Process, GrandchildHoldingThePipeIsKilledAtTheLimit) {
    // The child exits at once but leaves a writer of its pipe in its group.
    auto r = run(sh("(sleep 1000; echo late) & echo early"), {nullptr, 300ms});
    EXPECT_EQ(r.outcome.end, End::TimedOut);
    EXPECT_EQ(r.outcome.status, 0);  // the child itself had exited normally
    EXPECT_EQ(r.out, "early\n");
}

TEST(Process, StopFromAnotherThreadEndsTheWait) {
    StopSignal stop;
    Child child = Child::spawn(sh("exec sleep 1000"));
    const int pid = child.pid();
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop.notify();
    });
    auto start = std::chrono::steady_clock::now();
    // Only the stop ends this read; there is no time limit, and the callback drops the data.
    auto outcome = child.read_output([](Stream, std::string_view) {}, {&stop, std::nullopt});
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(outcome.end, End::Stopped);
    EXPECT_EQ(outcome.status, 137);
    EXPECT_FALSE(qm::test::process_exists(pid));
}

TEST(Process, WaitReturnsNothingOnTheLimitAndTheChildRunsOn) {
    StopSignal stop;
    Child child = Child::spawn(sh("exec sleep 1000"));
    // A wait whose limit runs out gives nothing and leaves the child running.
    EXPECT_EQ(child.wait({nullptr, 50ms}), std::nullopt);
    stop.notify();
    // A stop signal already notified makes `wait` return nothing at once.
    EXPECT_EQ(child.wait({&stop, std::nullopt}), std::nullopt);
    EXPECT_TRUE(qm::test::process_exists(child.pid()));
    // `kill_and_wait` sends SIGKILL and reaps, hence 137.
    EXPECT_EQ(child.kill_and_wait(), 137);
    EXPECT_FALSE(qm::test::process_exists(child.pid()));

    Child quick = Child::spawn(sh("exit 5"));
    EXPECT_EQ(quick.wait(), 5);
    EXPECT_EQ(quick.wait(), 5);  // reaped once, remembered
}

TEST(Process, DestructorKillsAndReapsAStillRunningChild) {
    int pid;
    {
        Child child = Child::spawn(sh("exec sleep 1000"));
        pid = child.pid();
        // At the end of the scope `moved`'s destructor kills and reaps the sleep.
        Child moved = std::move(child);  // the moved-from object owns nothing
    }
    EXPECT_FALSE(qm::test::process_exists(pid));
}

TEST(Process, DetachedChildIsReapedInTheBackground) {
    Child child = Child::spawn(sh("sleep 0.2"));
    const int pid = child.pid();
    // `detach` consumes the Child; background reaping means the pid disappears instead of
    // lingering as a zombie.
    std::move(child).detach();
    EXPECT_TRUE(qm::test::wait_until_gone(pid));
}

TEST(Process, LinesFromBothStreams) {
    std::vector<std::string> lines[2];
    // The 70000 x's follow the `d` with no newline between them, so one line of 70001 characters
    // ends the output.
    Child child = Child::spawn(sh("echo a; echo b >&2; printf 'c\\n\\nd'; head -c 70000 /dev/zero | tr '\\0' x"));
    auto outcome =
        child.read_lines([&](Stream s, std::string_view l) { lines[s == Stream::Out ? 0 : 1].emplace_back(l); });
    EXPECT_EQ(outcome.status, 0);
    // A line without end is cut at 64 KiB; its rest comes at the end of output.
    const std::string first_piece = "d" + std::string(64 * 1024 - 1, 'x');
    const std::string rest(70000 - (64 * 1024 - 1), 'x');
    EXPECT_EQ(lines[0], (std::vector<std::string>{"a", "c", "", first_piece, rest}));
    EXPECT_EQ(lines[1], (std::vector<std::string>{"b"}));
}

TEST(Process, CallerCanStreamThePipesItself) {
    Child child = Child::spawn(sh("echo one; echo two >&2"));
    // Once the pipes are taken the caller reads each one to end of file before it waits.
    UniqueFd out = child.take_stdout();
    UniqueFd err = child.take_stderr();
    ASSERT_TRUE(out && err);
    EXPECT_EQ(qm::test::read_all(out.get()), "one\n");
    EXPECT_EQ(qm::test::read_all(err.get()), "two\n");
    EXPECT_EQ(child.wait(), 0);
}

TEST(Process, PipesDoNotLeakIntoOtherChildren) {
    // A child started while another one's pipes are open sees only 0, 1 and 2,
    // whatever the test process itself inherited.
    Child other = Child::spawn(sh("exec sleep 1000"));
    // `$$` is the shell's pid, so this lists the shell's open descriptors while the other child's
    // pipes are open in this process.
    auto r = run(sh("ls /proc/$$/fd"));
    EXPECT_EQ(r.out, "0\n1\n2\n");
}

TEST(Process, OwnGroupOrOwnSession) {
    for (bool session : {false, true}) {
        // The child reads its own stat line; the test's field 5 must be its pid as the process
        // group, and field 6 its pid only when a new session was asked for.
        SpawnOptions o = sh("exec cat /proc/self/stat");
        o.new_session = session;
        Child child = Child::spawn(o);
        std::string out;
        child.read_output([&](Stream, std::string_view d) { out.append(d); });
        auto fields = qm::test::stat_fields(out);
        EXPECT_EQ(fields.at(5), std::to_string(child.pid())) << "process group";
        EXPECT_EQ(fields.at(6) == std::to_string(child.pid()), session) << "session";
    }
}

TEST(Process, OpenUrlHandsTheLinkAsOneArgumentAndReapsTheHandler) {
    TempDir dir;
    // A stand-in for the system's handler, first on PATH: it writes its
    // argument count, its first argument and its pid, then renames the file
    // into place so that the test never reads it half-written.
    const std::string out = (dir / "args").string();
    // The script writes `$#|$1` and then its pid; writing to a temporary file and moving it makes
    // the file appear whole.
    qm::test::write_text(dir / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s|%s\\n%s\\n' \"$#\" \"$1\" $$ > '" + out +
                                                       ".tmp'\n/bin/mv '" + out + ".tmp' '" + out + "'\n");
    std::filesystem::permissions(dir / "bin" / "xdg-open", std::filesystem::perms::owner_all);
    const std::string saved_path = std::getenv("PATH");
    ::setenv("PATH", (dir / "bin").c_str(), 1);
    // Spaces, a semicolon, a command substitution, an ampersand and quotes must all arrive
    // unchanged as one argument.
    const std::string url = "https://example.com/a b;$(id)&c=\"d\"";
    open_url_with_system_handler(url);
    ::setenv("PATH", saved_path.c_str(), 1);

    ASSERT_TRUE(qm::test::eventually([&] { return std::filesystem::exists(out); }));
    std::istringstream lines(qm::test::read_text(out));
    std::string first, pid;
    std::getline(lines, first);
    std::getline(lines, pid);
    EXPECT_EQ(first, "1|" + url);
    // The handler's pid must vanish, which shows it was reaped and not left a zombie.
    EXPECT_TRUE(qm::test::wait_until_gone(std::stoi(pid))) << "handler not reaped";

    // Text that starts with a dash, and empty text, are refused with an Error.
    EXPECT_THROW(open_url_with_system_handler("--help"), Error);
    EXPECT_THROW(open_url_with_system_handler(""), Error);
}

}  // namespace
}  // namespace qm::platform
