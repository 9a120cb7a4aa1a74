#include "core/store/named_lock.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace qm::store {
namespace {

struct LockSlot {
    bool held = false;
    std::size_t users = 0;
    std::condition_variable released;
};

struct LockRegistry {
    std::mutex mutex;
    std::unordered_map<std::string, LockSlot> slots;  // nodes keep their address
};

LockRegistry& lock_registry() {
    static LockRegistry registry;
    return registry;
}

}  // namespace

NamedLock::NamedLock(std::string name) : name_(std::move(name)) {
    LockRegistry& r = lock_registry();
    std::unique_lock guard(r.mutex);
    LockSlot& slot = r.slots[name_];
    ++slot.users;
    slot.released.wait(guard, [&] { return !slot.held; });
    slot.held = true;
}

NamedLock::~NamedLock() {
    LockRegistry& r = lock_registry();
    std::lock_guard guard(r.mutex);
    auto it = r.slots.find(name_);
    it->second.held = false;
    if (--it->second.users == 0) {
        r.slots.erase(it);
    } else {
        it->second.released.notify_one();
    }
}

}  // namespace qm::store
