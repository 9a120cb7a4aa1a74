#pragma once
// The error chain a call fails with, or "no error".

#include <functional>
#include <string>

#include "core/error.hpp"

namespace qm::test {

inline std::string error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e.chain();
    }
    return "no error";
}

}  // namespace qm::test
