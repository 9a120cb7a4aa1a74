#pragma once
// Small helpers shared by the game-file tests.

#include <filesystem>
#include <functional>
#include <string>

#include "core/error.hpp"
#include "support/temp_dir.hpp"

namespace qm::game::testing {

// The error chain `fn` throws, or "no error".
inline std::string error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e.chain();
    }
    return "no error";
}

// The bytes of a file under tests/fixtures.
inline std::string fixture(const std::string& name) {
    return test::read_text(std::filesystem::path(QM_FIXTURES_DIR) / name);
}

}  // namespace qm::game::testing
