/*
 * Tests `query_process`, which reports a live process's identity (executable path, start time and
 * start ticks) and gives nothing for bad pids, gone processes and zombies. It also tests
 * `kill_process_group`, which signals a process's group only while the pid and the given identity
 * still match it. Children run through `/bin/sh`, and `eventually` polls because process state
 * changes on its own schedule. The last test checks `total_memory_mb` against the first line of
 * `/proc/meminfo`.
 */
#include "core/platform/proc_query.hpp"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/platform/process.hpp"
#include "support/process_util.hpp"

namespace qm::platform {
namespace {

// The script is shell code run with `sh -c`; the spawned Child owns the shell process.
Child spawn_sh(const std::string& script) {
    SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", script};
    return Child::spawn(o);
}

// Reads one byte at a time so nothing past the newline leaves the pipe, and the next call starts
// at the next line. It returns the text without its newline, or what it had when a read hit end of
// file or failed.
std::string read_line(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

TEST(ProcQuery, IdentityOfARunningChild) {
    Child child = spawn_sh("exec sleep 1000");
    // Right after the spawn the process may still be the shell, so the test polls until the `exec`
    // has made it `sleep`.
    ASSERT_TRUE(qm::test::eventually([&] {
        auto info = query_process(child.pid());
        return info && info->exe.filename() == "sleep";
    }));
    auto info = query_process(child.pid());
    // `exe` is compared with the resolved path, so `query_process` gives the executable with its
    // links followed.
    EXPECT_EQ(info->exe, std::filesystem::canonical(*find_in_path("sleep")));
    // `started` is wall-clock seconds and may be up to 3 seconds from the current time.
    EXPECT_NEAR(static_cast<double>(info->started), static_cast<double>(std::time(nullptr)), 3.0);
    // The same process asked twice gives the same identity.
    EXPECT_EQ(query_process(child.pid())->start_ticks, info->start_ticks);
}

TEST(ProcQuery, NothingForBadPidsGoneProcessesAndZombies) {
    // A negative pid, zero, pid 1 and a value just past INT_MAX must each give nothing.
    for (std::int64_t pid : {std::int64_t{-5}, std::int64_t{0}, std::int64_t{1}, std::int64_t{INT_MAX} + 1})
        EXPECT_FALSE(query_process(pid)) << pid;

    Child child = spawn_sh("exit 0");
    // Not reaped yet: a zombie, which is not a running process.
    ASSERT_TRUE(qm::test::eventually([&] { return !qm::test::process_running(child.pid()); }));
    EXPECT_TRUE(qm::test::process_exists(child.pid()));
    // The zombie still exists, but `query_process` reports nothing for it.
    EXPECT_FALSE(query_process(child.pid()));
    const int pid = child.pid();
    EXPECT_EQ(child.wait(), 0);
    // Once `wait` has reaped it, the pid gives nothing either.
    EXPECT_FALSE(query_process(pid));
}

TEST(ProcQuery, GuardedKillChecksIdentityThenKillsTheGroup) {
    // The shell answers "alive" once the go file exists: a kill sent before
    // that file was made would have ended it first.
    char dir[] = "/tmp/qm-proc-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string go = std::string(dir) + "/go";
    // The shell prints its background sleep's pid, then polls every 10 ms for the go file before
    // it prints alive.
    Child child = spawn_sh("sleep 1000 & echo $!; while [ ! -e '" + go + "' ]; do sleep 0.01; done; echo alive; wait");
    UniqueFd out = child.take_stdout();
    // The first line is the grandchild's pid, used at the end to check that the group kill reached
    // it.
    const int grandchild = std::stoi(read_line(out.get()));
    auto info = query_process(child.pid());
    ASSERT_TRUE(info);

    // A pid that differs from the identity's process must be refused.
    EXPECT_FALSE(kill_process_group(1, *info));
    ProcessInfo other = *info;
    // Start ticks off by one are enough for a refusal, and so is a different executable.
    other.start_ticks += 1;
    EXPECT_FALSE(kill_process_group(child.pid(), other));
    other = *info;
    other.exe = "/usr/bin/java";
    EXPECT_FALSE(kill_process_group(child.pid(), other));
    std::ofstream(go).put('\n');
    EXPECT_EQ(read_line(out.get()), "alive") << "killed despite a mismatch";
    std::filesystem::remove_all(dir);

    // With the matching identity the whole group is killed: the child ends with 137 (128 plus
    // SIGKILL's 9), and its background sleep goes too.
    EXPECT_TRUE(kill_process_group(child.pid(), *info));
    EXPECT_EQ(child.wait({nullptr, std::chrono::seconds(5)}), 137);
    EXPECT_TRUE(qm::test::wait_until_not_running(grandchild));
    // After the reap the same identity matches nothing, so a second call reports false.
    EXPECT_FALSE(kill_process_group(child.pid(), *info)) << "gone";
}

TEST(ProcQuery, TotalMemoryMatchesMeminfo) {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    in >> key >> kib;
    ASSERT_EQ(key, "MemTotal:");
    // MemTotal leaves out memory the kernel reserved, so it is a little smaller.
    EXPECT_GE(total_memory_mb(), kib / 1024);
    // At most 10% above: for 16,000,000 KiB the lower bound is 15625 MB and the upper bound is
    // 15625 * 11 / 10 = 17187 MB.
    EXPECT_LE(total_memory_mb(), kib / 1024 * 11 / 10);
}

}  // namespace
}  // namespace qm::platform
