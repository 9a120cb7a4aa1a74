#pragma once
// Files dragged onto a window, as GTK reports them, turned into the page's
// three events. GTK tells of a drag through motion, data (the file list,
// usually early during the drag), leave (also just before a drop) and drop;
// the page hears "drag-enter" once, then either "drag-leave" or "drag-drop"
// with the paths. Pure: the shell feeds it the signals and a short timer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::app::ui {

// The page's events. Payload of enter and drop: {"paths": [full paths of the
// local files], "position": {"x", "y"}} in CSS pixels of the page (the paths
// of an enter may still be empty); leave has the payload null.
inline constexpr std::string_view drag_enter_event = "drag-enter";
inline constexpr std::string_view drag_leave_event = "drag-leave";
inline constexpr std::string_view drag_drop_event = "drag-drop";

struct DragEvent {
    std::string name;  // "drag-enter", "drag-leave", "drag-drop"
    std::vector<std::string> paths;
    int x = 0, y = 0;
    bool operator==(const DragEvent&) const = default;
};

class DragTracker {
public:
    // Each returns the event to send to the page, if any.
    std::optional<DragEvent> motion(int x, int y);
    std::optional<DragEvent> data(std::vector<std::string> paths);
    // A leave is only final when no drop follows: the shell starts a short
    // timer when this returns true and calls leave_expired() when it fires.
    bool leave();
    std::optional<DragEvent> leave_expired();
    std::optional<DragEvent> drop(int x, int y);
    void reset();

private:
    std::vector<std::string> paths_;
    bool inside_ = false;
    bool leaving_ = false;
    bool drop_pending_ = false;
    int drop_x_ = 0, drop_y_ = 0;
};

}  // namespace qm::app::ui
