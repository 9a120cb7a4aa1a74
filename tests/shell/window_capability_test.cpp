// Which window labels get the launcher's pages, the command bridge and events.

#include <gtest/gtest.h>

#include "app/shell/ui/config.hpp"

namespace qm::app::ui {
namespace {

TEST(WindowCapability, MainAndConsoleWindowsOnly) {
    const std::pair<std::string_view, bool> cases[] = {
        {"main", true},     {"console-", true}, {"console-pack-1", true}, {"console-x#2", true},
        {"console", false}, {"msa", false},     {"Main", false},          {"mainx", false},
        {"", false},        {"xconsole-a", false},
    };
    for (const auto& [label, covered] : cases) EXPECT_EQ(has_window_capability(label), covered) << label;
}

}  // namespace
}  // namespace qm::app::ui
