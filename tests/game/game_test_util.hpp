#pragma once
// Small helpers shared by the game-file tests.

#include <filesystem>
#include <string>

#include "support/error_text.hpp"
#include "support/temp_dir.hpp"

namespace qm::game::testing {

using test::error_of;

// The bytes of a file under tests/fixtures.
inline std::string fixture(const std::string& name) {
    return test::read_text(std::filesystem::path(QM_FIXTURES_DIR) / name);
}

}  // namespace qm::game::testing
