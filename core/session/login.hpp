#pragma once
// What a sign-in or a refresh of the active account gives a launch. The
// accounts code produces it; the launch only reads it.

#include <string>

namespace qm::session {

struct LoginSession {
    std::string name;          // the player name
    std::string uuid;          // the account uuid
    std::string access_token;  // secret: only ever placed in the game's argument vector
    std::string user_type = "msa";
};

}  // namespace qm::session
