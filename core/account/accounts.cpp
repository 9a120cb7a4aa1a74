#include "core/account/accounts.hpp"

#include <iostream>
#include <mutex>
#include <optional>
#include <utility>

#include "core/platform/platform.hpp"
#include "core/store/files.hpp"

namespace qm::account {

namespace {

constexpr mode_t owner_only = 0600;

// The one lock of the accounts file (one data folder per process).
std::mutex& file_lock() {
    static std::mutex m;
    return m;
}

struct Loaded {
    std::vector<Stored> accounts;
    std::optional<std::string> unreadable;  // the bytes of a file that did not read as a list
};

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

Loaded load(const fs::path& data_dir) {
    Loaded out;
    std::vector<Record> records;
    try {
        auto bytes = store::read_file_if_exists(accounts_path(data_dir));
        if (!bytes) return out;
        try {
            records = json::read<std::vector<Record>>(*bytes);
        } catch (const Error&) {
            out.unreadable = std::move(*bytes);
            return out;
        }
    } catch (const Error&) {
        // An unreadable file counts as no accounts; the next write replaces it.
        return out;
    }
    for (auto& r : records) {
        std::string token;
        try {
            token = platform::unseal(r.refresh_token);
        } catch (const Error& e) {
            std::cerr << "accounts: the saved sign-in of " << r.uuid << " is left out: " << e.chain() << '\n';
            continue;
        }
        out.accounts.push_back({std::move(r.uuid), std::move(r.name), std::move(token)});
    }
    return out;
}

}  // namespace

fs::path accounts_path(const fs::path& data_dir) { return data_dir / "accounts.json"; }

std::vector<Stored> read_accounts(const fs::path& data_dir) { return load(data_dir).accounts; }

void write_accounts(const fs::path& data_dir, const std::vector<Stored>& accounts) {
    json::Value list = json::Value::array();
    for (const auto& a : accounts) {
        json::Value record = json::Value::object();
        record["uuid"] = a.uuid;
        record["name"] = a.name;
        record["refresh_token"] = platform::seal(a.refresh_token);
        list.push_back(std::move(record));
    }
    store::write_json_atomic(accounts_path(data_dir), list, store::JsonStyle::compact, {.mode = owner_only});
}

std::vector<Stored> without_account(std::vector<Stored> accounts, std::string_view uuid) {
    std::erase_if(accounts, [&](const Stored& s) { return s.uuid == uuid; });
    return accounts;
}

void update_accounts(const fs::path& data_dir, const std::function<void(std::vector<Stored>&)>& change) {
    std::lock_guard lock(file_lock());
    Loaded loaded = load(data_dir);
    if (loaded.unreadable) {
        fs::path keep = data_dir / "accounts.json.unreadable";
        store::write_file_atomic(keep, *loaded.unreadable, {.mode = owner_only});
    }
    change(loaded.accounts);
    write_accounts(data_dir, loaded.accounts);
}

void save_account(const fs::path& data_dir, Stored stored) {
    update_accounts(data_dir, [&](std::vector<Stored>& accounts) {
        accounts = without_account(std::move(accounts), stored.uuid);
        accounts.push_back(std::move(stored));
    });
}

}  // namespace qm::account
