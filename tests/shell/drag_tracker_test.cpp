// Files dragged onto a window: the order of GTK's signals becomes the page's
// enter, leave and drop events.

#include "app/shell/ui/drag_tracker.hpp"

#include <gtest/gtest.h>

namespace qm::app::ui {
namespace {

using Paths = std::vector<std::string>;

TEST(DragTracker, DragWithEarlyDataEntersOnceThenDropsWithPathsAndPosition) {
    DragTracker t;
    EXPECT_EQ(t.motion(10, 20), (DragEvent{"drag-enter", {}, 10, 20}));
    EXPECT_EQ(t.data({"/home/u/a.jar", "/home/u/b.zip"}), std::nullopt);
    EXPECT_EQ(t.motion(30, 40), std::nullopt);
    // GTK's leave right before the drop is not final.
    EXPECT_TRUE(t.leave());
    EXPECT_EQ(t.drop(50, 60), (DragEvent{"drag-drop", {"/home/u/a.jar", "/home/u/b.zip"}, 50, 60}));
    EXPECT_EQ(t.leave_expired(), std::nullopt);
    // Data sent again after the drop belongs to no drag.
    EXPECT_EQ(t.data({"/home/u/a.jar"}), std::nullopt);
}

TEST(DragTracker, DropBeforeDataWaitsForTheFileList) {
    DragTracker t;
    ASSERT_TRUE(t.motion(1, 2));
    EXPECT_EQ(t.drop(5, 6), std::nullopt);
    EXPECT_EQ(t.data({"/tmp/pack.mrpack"}), (DragEvent{"drag-drop", {"/tmp/pack.mrpack"}, 5, 6}));
    // A new drag after a drop whose data never came starts fresh.
    DragTracker u;
    ASSERT_TRUE(u.motion(1, 2));
    EXPECT_EQ(u.drop(5, 6), std::nullopt);
    EXPECT_EQ(u.motion(7, 8), (DragEvent{"drag-enter", {}, 7, 8}));
    EXPECT_EQ(u.data({"/x"}), std::nullopt);
}

TEST(DragTracker, LeavingWithoutDropTellsThePageOnceAndForgetsThePaths) {
    DragTracker t;
    ASSERT_TRUE(t.motion(1, 1));
    t.data({"/tmp/a.jar"});
    EXPECT_TRUE(t.leave());
    EXPECT_FALSE(t.leave());  // one timer at a time
    EXPECT_EQ(t.leave_expired(), (DragEvent{"drag-leave", {}, 0, 0}));
    EXPECT_EQ(t.leave_expired(), std::nullopt);
    // Coming back in before the timer fires cancels the leave.
    EXPECT_EQ(t.motion(2, 2), (DragEvent{"drag-enter", {}, 2, 2}));
    EXPECT_TRUE(t.leave());
    EXPECT_EQ(t.motion(3, 3), std::nullopt);
    EXPECT_EQ(t.leave_expired(), std::nullopt);
}

}  // namespace
}  // namespace qm::app::ui
