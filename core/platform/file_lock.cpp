/*
 * Sends each lock through a swappable function pointer that starts as flock, and retries a call a
 * signal interrupted.
 */
#include "core/platform/file_lock.hpp"

#include <atomic>
#include <cerrno>

#include <sys/file.h>

namespace qm::platform {
namespace {

// Atomic, so a test's swap reaches every thread without a data race.
std::atomic<LockCall> current_call{&::flock};

}  // namespace

int lock_file(int fd, int operation) noexcept {
    for (;;) {
        const int result = current_call.load()(fd, operation);
        if (result == 0 || errno != EINTR) return result;
    }
}

bool lock_unsupported(int error) noexcept { return error != EWOULDBLOCK; }

LockCall replace_lock_call(LockCall call) noexcept { return current_call.exchange(call); }

}  // namespace qm::platform
