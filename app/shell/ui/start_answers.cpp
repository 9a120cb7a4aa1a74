#include "app/shell/ui/start_answers.hpp"

#include <algorithm>
#include <iterator>

#include <nlohmann/json.hpp>

namespace qm::app::ui {

StartAnswers::StartAnswers() : answers_(std::size(start_commands)), missing_(std::size(start_commands)) {}

bool StartAnswers::give(std::string_view command, bool ok, std::string body) {
    const auto* found = std::find(std::begin(start_commands), std::end(start_commands), command);
    if (found == std::end(start_commands)) return false;
    std::lock_guard lock(mutex_);
    auto& slot = answers_[std::size_t(found - std::begin(start_commands))];
    if (slot) return false;
    slot = (ok ? "1" : "0") + std::move(body);
    return --missing_ == 0;
}

std::string StartAnswers::script() const {
    nlohmann::ordered_json answers = nlohmann::ordered_json::object();
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < answers_.size(); ++i)
            if (answers_[i]) answers[std::string(start_commands[i])] = *answers_[i];
    }
    // ASCII only (every other character escaped), with bad UTF-8 replaced: a
    // JSON text that is also a script expression whatever the answers hold.
    return "Object.defineProperty(window, \"__quillmarshStart\", {value: " +
           answers.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "});\n";
}

}  // namespace qm::app::ui
