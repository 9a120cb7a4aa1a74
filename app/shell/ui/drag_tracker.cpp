#include "app/shell/ui/drag_tracker.hpp"

namespace qm::app::ui {

std::optional<DragEvent> DragTracker::motion(int x, int y) {
    if (drop_pending_) reset();  // a new drag after a drop whose data never came
    leaving_ = false;
    if (inside_) return std::nullopt;
    inside_ = true;
    return DragEvent{std::string(drag_enter_event), paths_, x, y};
}

std::optional<DragEvent> DragTracker::data(std::vector<std::string> paths) {
    // Data that arrives after the drag ended (some sources send it again at
    // the drop) belongs to no drag.
    if (!inside_ && !drop_pending_) return std::nullopt;
    paths_ = std::move(paths);
    if (!drop_pending_) return std::nullopt;
    DragEvent event{std::string(drag_drop_event), paths_, drop_x_, drop_y_};
    reset();
    return event;
}

bool DragTracker::leave() {
    if (!inside_ || leaving_) return false;
    leaving_ = true;
    return true;
}

std::optional<DragEvent> DragTracker::leave_expired() {
    if (!leaving_ || drop_pending_) return std::nullopt;
    reset();
    return DragEvent{std::string(drag_leave_event), {}, 0, 0};
}

std::optional<DragEvent> DragTracker::drop(int x, int y) {
    if (!paths_.empty()) {
        DragEvent event{std::string(drag_drop_event), paths_, x, y};
        reset();
        return event;
    }
    // The file list follows the drop.
    inside_ = false;
    leaving_ = false;
    drop_pending_ = true;
    drop_x_ = x;
    drop_y_ = y;
    return std::nullopt;
}

void DragTracker::reset() {
    paths_.clear();
    inside_ = leaving_ = drop_pending_ = false;
}

}  // namespace qm::app::ui
