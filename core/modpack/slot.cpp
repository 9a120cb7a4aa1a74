#include "core/modpack/slot.hpp"

#include <iostream>

#include "core/error.hpp"
#include "core/store/paths.hpp"

namespace qm::modpack {

StopHandle InstallSlot::claim() {
    std::lock_guard lock(mutex_);
    if (held_) throw Error("Another installation is still running");
    held_ = make_stop_signal();
    return held_;
}

void InstallSlot::release() noexcept {
    std::lock_guard lock(mutex_);
    held_.reset();
}

void InstallSlot::cancel() {
    std::lock_guard lock(mutex_);
    if (held_) held_->notify();
}

bool InstallSlot::busy() const {
    std::lock_guard lock(mutex_);
    return held_ != nullptr;
}

void PackRun::check_stop() const {
    if (stop.stopped()) throw Error(std::string(net::cancelled_text));
}

json::Value PackInstallResult::to_json() const {
    json::Value v = json::Value::object();
    v["instance"] = store::instance_value(instance);
    v["manual"] = json::array_of(manual);
    if (!skipped.empty()) {
        json::Value list = json::Value::array();
        for (const auto& member : skipped) list.push_back(json::Value{{"name", member.name}, {"kept", member.kept}});
        v["skipped"] = std::move(list);
    }
    return v;
}

PackInstallResult run_pack_install(InstallSlot& slot, const PackEnv& env, const PackBody& body) {
    StopHandle stop = slot.claim();
    // Emptied last, after any clean-up: a new pack command waits for all of it.
    struct Release {
        InstallSlot& slot;
        ~Release() { slot.release(); }
    } release{slot};

    PackRun run(env, *stop);
    try {
        return body(run);
    } catch (const std::exception&) {
        if (!run.stopped()) throw;
    }
    // The body has ended, downloads and unpacking with it: the removal is final.
    if (const auto& id = run.created()) {
        try {
            store::remove_instance(env.data, *id);
        } catch (const std::exception& e) {
            // Already removed by the body itself, or out of reach: nothing else is touched.
            std::error_code ec;
            if (fs::exists(store::instance_dir(env.data, *id), ec))
                std::cerr << "pack install: cannot remove the cancelled instance " << *id << ": " << e.what() << "\n";
        }
    }
    throw Error(std::string(net::cancelled_text));
}

}  // namespace qm::modpack
