#include "core/account/accounts.hpp"

#include <algorithm>
#include <iostream>
#include <optional>
#include <utility>

#include "core/platform/platform.hpp"
#include "core/store/files.hpp"
#include "core/store/named_lock.hpp"

namespace qm::account {

namespace {

constexpr mode_t owner_only = 0600;
// Far above any real list: a record is a few hundred bytes.
constexpr std::uint64_t accounts_file_limit = 16 << 20;

// A record as it stands in the file, token still sealed.
struct Record {
    std::string uuid;
    std::string name;
    std::string refresh_token;
    static Record from_json(const json::Reader& r) {
        auto o = r.object("struct Stored");
        return {o.req<std::string>("uuid"), o.req<std::string>("name"), o.req<std::string>("refresh_token")};
    }
};

struct Loaded {
    std::vector<Stored> accounts;
    // Records this user's key cannot open (a lost key file, another
    // configuration folder): kept as they stand, never shown.
    std::vector<Record> closed;
    bool unparsable = false;  // the file is there but does not read as a list
};

// The file as a list. A file that exists but cannot be read fails here;
// read_accounts() turns that into no accounts, a writer stops.
Loaded load(const fs::path& data_dir) {
    Loaded out;
    auto bytes = with_context("accounts.json cannot be read",
                              [&] { return store::read_file_if_exists(accounts_path(data_dir), accounts_file_limit); });
    if (!bytes) return out;
    std::vector<Record> records;
    try {
        records = json::read<std::vector<Record>>(*bytes);
    } catch (const Error&) {
        out.unparsable = true;
        return out;
    }
    for (auto& r : records) {
        try {
            out.accounts.push_back({r.uuid, r.name, platform::unseal(r.refresh_token)});
        } catch (const Error& e) {
            std::cerr << "accounts: the saved sign-in of " << r.uuid << " cannot be opened here: " << e.chain() << '\n';
            out.closed.push_back(std::move(r));
        }
    }
    return out;
}

json::Value record_json(std::string_view uuid, std::string_view name, std::string_view sealed_token) {
    json::Value record = json::Value::object();
    record["uuid"] = uuid;
    record["name"] = name;
    record["refresh_token"] = sealed_token;
    return record;
}

void write_records(const fs::path& data_dir, const std::vector<Record>& closed, const std::vector<Stored>& accounts) {
    json::Value list = json::Value::array();
    for (const auto& r : closed) list.push_back(record_json(r.uuid, r.name, r.refresh_token));
    for (const auto& a : accounts) list.push_back(record_json(a.uuid, a.name, platform::seal(a.refresh_token)));
    store::write_json_atomic(accounts_path(data_dir), list, store::JsonStyle::compact, {.mode = owner_only});
}

// The one read-change-write of the file; `forget` also drops closed records of that uuid.
void rewrite(const fs::path& data_dir, const std::function<void(std::vector<Stored>&)>& change,
             std::optional<std::string_view> forget) {
    store::FileLock lock(store::lock_file_of(accounts_path(data_dir)));
    Loaded loaded = load(data_dir);
    if (loaded.unparsable) store::keep_unreadable_copy(accounts_path(data_dir), owner_only);
    change(loaded.accounts);
    // A new sign-in of a closed record's account replaces it.
    std::erase_if(loaded.closed, [&](const Record& r) {
        return r.uuid == forget || std::any_of(loaded.accounts.begin(), loaded.accounts.end(),
                                               [&](const Stored& s) { return s.uuid == r.uuid; });
    });
    write_records(data_dir, loaded.closed, loaded.accounts);
}

}  // namespace

fs::path accounts_path(const fs::path& data_dir) { return data_dir / "accounts.json"; }

std::vector<Stored> read_accounts(const fs::path& data_dir) {
    try {
        return load(data_dir).accounts;
    } catch (const Error&) {
        return {};
    }
}

void write_accounts(const fs::path& data_dir, const std::vector<Stored>& accounts) {
    write_records(data_dir, {}, accounts);
}

std::vector<Stored> without_account(std::vector<Stored> accounts, std::string_view uuid) {
    std::erase_if(accounts, [&](const Stored& s) { return s.uuid == uuid; });
    return accounts;
}

void update_accounts(const fs::path& data_dir, const std::function<void(std::vector<Stored>&)>& change) {
    rewrite(data_dir, change, std::nullopt);
}

void save_account(const fs::path& data_dir, Stored stored) {
    update_accounts(data_dir, [&](std::vector<Stored>& accounts) {
        accounts = without_account(std::move(accounts), stored.uuid);
        accounts.push_back(std::move(stored));
    });
}

void remove_saved_account(const fs::path& data_dir, std::string_view uuid) {
    rewrite(data_dir, [&](std::vector<Stored>& accounts) { accounts = without_account(std::move(accounts), uuid); },
            uuid);
}

}  // namespace qm::account
