#pragma once
// The bodies of a page's inline <script> elements (those without a src
// attribute), as the security policy hashes them. Used by the build step and
// by the check of the embedded hashes.

#include <string>
#include <string_view>
#include <vector>

namespace qm::app::ui {

std::vector<std::string> inline_scripts(std::string_view html);

// "'sha256-<base64 digest>'", the form a policy source takes.
std::string policy_hash(std::string_view bytes);

}  // namespace qm::app::ui
