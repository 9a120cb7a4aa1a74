#pragma once
// One pack install or import at a time, and its cancellation.
//
// The slot holds the cancel signal of the command that runs. A cancel only
// notifies it; the running body notices at its next step, its downloads and
// its unpacking stop where they are, and the body ends. Only then is the
// instance this run created removed, so nothing of the run can write into
// its folder again afterwards. Instances that existed before, or that the
// user made meanwhile, are never touched.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/modpack/archive.hpp"
#include "core/modpack/formats.hpp"
#include "core/net/download_list.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "core/stop_signal.hpp"
#include "core/store/instance.hpp"
#include "core/store/settings.hpp"

namespace qm::modpack {

namespace fs = std::filesystem;

class InstallSlot {
public:
    // A fresh cancel signal, stored in the empty slot; a held slot fails with
    // "Another installation is still running" and is left as it is.
    StopHandle claim();
    // Empties the slot.
    void release() noexcept;
    // Notifies the signal of the command that runs; nothing when none runs.
    // Never waits.
    void cancel();
    // Whether a command holds the slot.
    bool busy() const;

private:
    mutable std::mutex mutex_;
    StopHandle held_;
};

// What a pack command works with.
struct PackEnv {
    fs::path data;
    const net::HttpClient& http;
    const net::Endpoints& endpoints;
    net::EventSink& sink;                       // "progress" events
    std::function<store::Settings()> settings;  // a copy of the settings of the moment
};

// One run of a pack command's body.
class PackRun {
public:
    PackRun(const PackEnv& env, StopSignal& stop) : env(env), stop(stop) {}

    const PackEnv& env;
    StopSignal& stop;

    // Throws "cancelled" once the run was cancelled.
    void check_stop() const;
    bool stopped() const { return stop.stopped(); }

    // Records the instance this run created, for the clean-up after a cancel.
    void created(const std::string& id) { created_ = id; }
    const std::optional<std::string>& created() const { return created_; }

    // The SHA-1 of each mod jar the run fetched and checked, by file name:
    // the identification by hash need not read them again.
    std::map<std::string, std::string, std::less<>> fetched_mods;

private:
    std::optional<std::string> created_;
};

// The answer of a pack command: the new instance, the files to fetch by hand
// and the members of the pack's overrides that were left out, each because
// an earlier member had written its file.
struct PackInstallResult {
    store::Instance instance;
    std::vector<ManualFile> manual;
    std::vector<SkippedMember> skipped;

    // {"instance": {...}, "manual": [...]}, and "skipped": [{"name", "kept"},
    // ...] when members were left out.
    json::Value to_json() const;
};

using PackBody = std::function<PackInstallResult(PackRun&)>;

// Claims the slot, runs the body and empties the slot again. A cancelled run
// removes the instance it created and fails with "cancelled" once the body
// has ended; any other failure is the body's own, unchanged.
PackInstallResult run_pack_install(InstallSlot& slot, const PackEnv& env, const PackBody& body);

}  // namespace qm::modpack
