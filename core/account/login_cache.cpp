#include "core/account/login_cache.hpp"

#include <algorithm>

namespace qm::account {

LoginCache::Lock::~Lock() {
    if (!cache_) return;
    {
        std::lock_guard guard(cache_->mutex_);
        cache_->held_ = false;
    }
    cache_->released_.notify_one();
}

LoginCache::Lock LoginCache::lock(const StopSignal* stop) {
    std::unique_lock guard(mutex_);
    // A refresh can hold the cache for minutes; a stopped launch looks again
    // every 50 ms so it gives up its wait promptly.
    while (held_) {
        if (stop && stop->stopped()) throw Error(std::string(net::cancelled_text));
        released_.wait_for(guard, std::chrono::milliseconds(50));
    }
    if (stop && stop->stopped()) throw Error(std::string(net::cancelled_text));
    held_ = true;
    return Lock(*this);
}

namespace {

// Runs `change` on the saved list only while `uuid` is still saved, so a
// refresh that ends after the account was removed cannot bring it back.
bool update_if_saved(const fs::path& data_dir, std::string_view uuid,
                     const std::function<void(std::vector<Stored>&)>& change) {
    bool saved = false;
    update_accounts(data_dir, [&](std::vector<Stored>& accounts) {
        saved = std::any_of(accounts.begin(), accounts.end(), [&](const Stored& s) { return s.uuid == uuid; });
        if (saved) change(accounts);
    });
    return saved;
}

}  // namespace

LoginSession refresh_login(LoginCache& cache, const net::HttpClient& http, const net::Endpoints& endpoints,
                           std::string_view client_id, const fs::path& data_dir, const Stored& account,
                           StopSignal* stop) {
    auto entries = cache.lock(stop);
    if (auto it = entries->find(account.uuid);
        it != entries->end() && std::chrono::steady_clock::now() < it->second.expires_at)
        return it->second.session;

    // A new refresh token from a chain that then fails or is stopped replaces
    // the saved one in place; the name and the order stay.
    auto keep_rotated = [&](const std::string& token) {
        update_if_saved(data_dir, account.uuid, [&](std::vector<Stored>& accounts) {
            for (auto& s : accounts)
                if (s.uuid == account.uuid) s.refresh_token = token;
        });
    };
    LoginResult result =
        login_with_refresh_token(http, endpoints, client_id, account.refresh_token, stop, keep_rotated);
    const bool saved = update_if_saved(data_dir, account.uuid, [&](std::vector<Stored>& accounts) {
        accounts = without_account(std::move(accounts), account.uuid);
        accounts = without_account(std::move(accounts), result.uuid);
        accounts.push_back(Stored{result.uuid, result.name, result.refresh_token});
    });
    // Removed while the chain ran: it stays removed, and the launch needs a sign-in.
    if (!saved) throw Error("login required");
    (*entries)[account.uuid] =
        CachedLogin{result.session, login_expiry(std::chrono::steady_clock::now(), result.expires_in)};
    return result.session;
}

LoginSession ensure_launch_account(LoginCache& cache, const net::HttpClient& http, const net::Endpoints& endpoints,
                                   const fs::path& data_dir, const store::Settings& settings, StopSignal* stop) {
    if (!settings.active_account) throw Error("login required");
    std::vector<Stored> accounts = read_accounts(data_dir);
    auto it = std::find_if(accounts.begin(), accounts.end(),
                           [&](const Stored& s) { return s.uuid == *settings.active_account; });
    if (it == accounts.end()) throw Error("login required");
    return refresh_login(cache, http, endpoints, settings.ms_client_id, data_dir, *it, stop);
}

void remove_account(const fs::path& data_dir, LoginCache& cache, std::string_view uuid) {
    remove_saved_account(data_dir, uuid);
    auto entries = cache.lock();
    if (auto it = entries->find(uuid); it != entries->end()) entries->erase(it);
}

void forget_active_account(store::Settings& settings, const fs::path& data_dir, std::string_view uuid) {
    if (settings.active_account != uuid) return;
    const store::Settings before = settings;
    settings.active_account.reset();
    settings = store::save_settings_changes(data_dir, before, settings);
}

}  // namespace qm::account
