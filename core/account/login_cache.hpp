#pragma once
// The in-memory login cache and the account refresh before a launch. The
// cache maps an account uuid to its Minecraft session and the instant it goes
// stale; it starts empty with the launcher and is never written anywhere, so
// the first launch of an account after a start always refreshes.
//
// A refresh holds the cache's lock across its whole token chain and the
// rewrite of "accounts.json", so refreshes run one at a time and a second
// launch of the same account finds the fresh session instead of asking again.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/account/accounts.hpp"
#include "core/account/token_chain.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http_client.hpp"
#include "core/stop_signal.hpp"
#include "core/store/settings.hpp"

namespace qm::account {

struct CachedLogin {
    LoginSession session;
    std::chrono::steady_clock::time_point expires_at;
};

class LoginCache {
public:
    using Map = std::map<std::string, CachedLogin, std::less<>>;

    // Holds the cache until it goes out of scope.
    class Lock {
    public:
        Lock(Lock&& other) noexcept : cache_(std::exchange(other.cache_, nullptr)) {}
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        Lock& operator=(Lock&&) = delete;
        ~Lock();
        Map& operator*() const noexcept { return cache_->entries_; }
        Map* operator->() const noexcept { return &cache_->entries_; }

    private:
        friend class LoginCache;
        explicit Lock(LoginCache& cache) : cache_(&cache) {}
        LoginCache* cache_;
    };

    // Waits for the cache. A wait ended by `stop` fails with "cancelled".
    Lock lock(const StopSignal* stop = nullptr);

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    Map entries_;
};

// The session of `account`: the cached one while it is fresh, otherwise a new
// one from the refresh grant. A refresh saves the account (new name, new or
// kept refresh token) at the end of "accounts.json" and then caches the
// session. A failure leaves the cache and the file as they were, except that
// a new refresh token the token endpoint already gave replaces the saved one
// (which may be spent). An account removed while the refresh runs stays
// removed, and the refresh fails with "login required". `stop` ends the
// refresh at its current wait.
LoginSession refresh_login(LoginCache& cache, const net::HttpClient& http, const net::Endpoints& endpoints,
                           std::string_view client_id, const fs::path& data_dir, const Stored& account,
                           StopSignal* stop = nullptr);

// The session for a launch with the settings the launch copied: the active
// saved account, refreshed as needed; "login required" when no saved account
// is active.
LoginSession ensure_launch_account(LoginCache& cache, const net::HttpClient& http, const net::Endpoints& endpoints,
                                   const fs::path& data_dir, const store::Settings& settings,
                                   StopSignal* stop = nullptr);

// Drops the account from "accounts.json" (the file is rewritten even when it
// held no such account) and then its cache entry. The caller then clears the
// active account with forget_active_account().
void remove_account(const fs::path& data_dir, LoginCache& cache, std::string_view uuid);

// Called with the settings lock held: when `uuid` is the active account, no
// account is active any more and "settings.json" is saved (its error is the
// caller's; the setting stays cleared in memory). No other account is chosen.
void forget_active_account(store::Settings& settings, const fs::path& data_dir, std::string_view uuid);

}  // namespace qm::account
