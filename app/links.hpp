#pragma once
// Which links the launcher hands to the system's URL handler.

#include <string_view>

namespace qm::app {

// True for an absolute https URL of at most 2000 bytes that holds no white
// space, control character or backslash anywhere (and is valid UTF-8).
bool is_openable_link(std::string_view url);

}  // namespace qm::app
