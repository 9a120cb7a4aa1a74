/*
 * Tests that watching a game whose child has already been reaped still ends: watch_game reports no
 * exit code and no kill, and report_game_end sends an event carrying the instance id and null.
 */
#include "core/session/watcher.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include "core/store/instance.hpp"
#include "support/event_recorder.hpp"
#include "support/temp_dir.hpp"

namespace qm::session {
namespace {

class WatcherTest : public test::DataDirTest {
protected:
    // Each test gets one vanilla instance in the data directory and keeps its id.
    WatcherTest() : id(store::new_instance(root(), "Pack", "1.20.1", store::Loader::vanilla, {}, {}).id) {}
    std::string id;
};

TEST_F(WatcherTest, AFailedWaitEndsWithoutAnExitCode) {
    platform::Child child = platform::Child::spawn({.program = "/bin/sh", .args = {"-c", "exit 0"}});
    int raw = 0;
    // Reaping the child here first leaves watch_game no status to collect.
    ASSERT_EQ(::waitpid(child.pid(), &raw, 0), child.pid());  // its status is lost to the watcher
    auto end = watch_game(root(), WatchedGame{std::move(child), id, make_stop_signal(), 0, 1});
    ASSERT_TRUE(end);
    EXPECT_EQ(end->exit_code, std::nullopt);
    EXPECT_FALSE(end->killed);

    test::EventRecorder events;
    auto buffer = std::make_shared<LogBuffer>();
    report_game_end(events, id, *end, buffer);
    ASSERT_FALSE(events.events().empty());
    EXPECT_EQ(events.events()[0].second, "[\"" + id + "\",null]");
}

}  // namespace
}  // namespace qm::session
