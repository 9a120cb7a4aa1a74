#pragma once
// The main page's start-up answers: what its navigation bar is drawn from
// (the settings and the player). The shell asks the core for them before the
// page starts and hands them to the page's first load as a script run before
// the page's own, so the page starts with them at hand and draws the whole bar
// with its first frame, instead of sending the commands once all its scripts
// have run and drawing the bar a frame later (ui/js/boot.js). Answers that are
// not in by then are asked for by the page as before; so is everything at
// later loads. Pure and thread-safe: the answers come from any thread.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::app::ui {

// The commands answered ahead (each without arguments). Only answers that
// nothing but the page itself changes: no event of a later change can be
// missed by a page that has not started listening yet.
inline constexpr std::string_view start_commands[] = {"get_settings", "player_info"};

class StartAnswers {
public:
    StartAnswers();

    // Records the answer of one of start_commands: ok with its JSON text, or
    // its error text. True when it was the last one missing. An answer for
    // another command, or a second one, is ignored.
    bool give(std::string_view command, bool ok, std::string body);

    // The script that gives the page the answers in (those not yet in are left out):
    //     Object.defineProperty(window, "__quillmarshStart", {value: {"get_settings": "1{...}", ...}});
    // each in the form the bridge answers with ("1" and the JSON text, or "0"
    // and the error text), as a text of ASCII characters.
    std::string script() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::optional<std::string>> answers_;  // by start_commands' order
    std::size_t missing_;
};

}  // namespace qm::app::ui
