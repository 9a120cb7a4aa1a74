#pragma once
// The saved accounts: "accounts.json" in the data folder, a compact JSON array
// of {"uuid", "name", "refresh_token"} records in the order they were last
// signed in or refreshed. Refresh tokens are sealed at rest (a token written
// in the clear by an older launcher still reads, and is sealed at the next
// write) and the file is readable by its owner only.
//
// Every read-change-write goes through update_accounts(), which holds the one
// lock of the file, so a sign-in, a refresh and a removal never lose each
// other's changes.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/json.hpp"

namespace qm::account {

namespace fs = std::filesystem;

struct Stored {
    std::string uuid;
    std::string name;
    std::string refresh_token;  // secret; in the clear only in memory
};

fs::path accounts_path(const fs::path& data_dir);

// The saved accounts. Never fails: a missing, unreadable or malformed file
// gives the empty list. A record whose sealed token cannot be opened (a lost
// key file, another configuration folder) is left out here but stays in the
// file as it is, so it comes back once the key is there again.
std::vector<Stored> read_accounts(const fs::path& data_dir);

// Replaces the file with `accounts`, tokens sealed, mode 0600. The data
// folder must exist. Fails with the I/O error; the old file then stays.
void write_accounts(const fs::path& data_dir, const std::vector<Stored>& accounts);

// Every record whose uuid differs from `uuid` (exact comparison), in order.
std::vector<Stored> without_account(std::vector<Stored> accounts, std::string_view uuid);

// Reads the list, lets `change` edit it and writes it back, all under the
// file's lock. Records whose token cannot be opened are not shown to `change`
// and are written back as they stand (ahead of the others) unless the new
// list holds their uuid. A file that cannot be read fails the update and is
// left alone; one that reads but is not a list of accounts is first kept
// beside it as "accounts.json.unreadable".
void update_accounts(const fs::path& data_dir, const std::function<void(std::vector<Stored>&)>& change);

// Adds or replaces the account of `stored.uuid`, at the end of the list.
void save_account(const fs::path& data_dir, Stored stored);

// Drops every record of `uuid`, also one whose token cannot be opened.
void remove_saved_account(const fs::path& data_dir, std::string_view uuid);

}  // namespace qm::account
