#pragma once
// An EventSink that keeps what it is sent, for tests (thread-safe).

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/net/download_list.hpp"

namespace qm::test {

class EventRecorder : public net::EventSink {
public:
    void emit(std::string_view name, const json::Value& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(name), json::dump_compact(payload));
    }

    // (name, compact payload) pairs in the order they were sent.
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // The compact payloads of the "progress" events.
    std::vector<std::string> progress() const {
        std::vector<std::string> out;
        for (auto& [name, payload] : events())
            if (name == "progress") out.push_back(payload);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace qm::test
