/*
 * Turns an instance into a running game. prepare_launch runs the version install and the account
 * check on two async threads and polls them every 20 ms against the caller's stop signal, then
 * builds the plan. start_game adds the join arguments, syncs shared options for the main game,
 * spawns Java with both outputs piped, writes last_played and starts one reader task per pipe.
 * Each reader counts itself into the game's OutputEnd before its task exists and out when it ends,
 * whichever way it ends.
 */
#include "core/session/launch.hpp"

#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <utility>

#include "core/error.hpp"
#include "core/game/install.hpp"
#include "core/session/game_log.hpp"
#include "core/session/options_sync.hpp"
#include "core/session/quick_play.hpp"
#include "core/store/instance.hpp"

namespace qm::session {
namespace {

using namespace std::chrono_literals;

// How often the preparation looks at the session's stop signal.
constexpr auto stop_poll = 20ms;

template <class T>
bool ready(const std::future<T>& f) {
    return f.wait_for(0s) == std::future_status::ready;
}

// One reader per pipe, each a task of its own that owns its pipe and counts
// itself out of `output` at its end, whatever ends it.
void start_reader(const LaunchContext& ctx, platform::UniqueFd pipe, const std::string& id,
                  const std::string& prefix, const LogBufferHandle& buffer, const OutputEndHandle& output) {
    if (!pipe) return;
    // std::function needs a copyable callable, so the move-only descriptor is held through a
    // shared pointer.
    auto fd = std::make_shared<platform::UniqueFd>(std::move(pipe));
    net::EventSink* sink = &ctx.sink;
    const StopSignal* shutdown = ctx.shutdown;
    // The reader is counted in before its task is spawned, so a wait on the game's end cannot see
    // zero readers before this one starts.
    output->reader_started();
    try {
        ctx.spawn([sink, fd, id, prefix, buffer, shutdown, output, data = ctx.data] {
            // Its destructor counts the reader out however run ends, an exception included.
            struct Done {
                OutputEnd& output;
                ~Done() { output.reader_done(); }
            } done{*output};
            // The servers the game connects to are remembered for quick play.
            auto on_line = [&data, &id](std::string_view line) {
                if (auto address = parse_connecting_line(line))
                    record_played_server(data, id, *address, store::now_secs());
            };
            GameLogReader reader(*sink, id, prefix, buffer, on_line);
            reader.run(std::move(*fd), log_batch_period, shutdown);
        });
    } catch (...) {
        // A task that was never spawned must still count out, or OutputEnd::wait would never see
        // this reader done.
        output->reader_done();
        throw;
    }
}

}  // namespace

std::optional<LaunchPlan> prepare_launch(const LaunchContext& ctx, const store::Instance& instance,
                                         const store::Settings& settings, std::uint32_t session, StopSignal& stop) {
    // Each step has a signal of its own, so that the failure of one abandons
    // the other without touching the session's signal.
    StopSignal install_stop;
    StopSignal account_stop;
    // The tasks capture locals by reference. Every return either takes both results or waits in
    // abandon, and a std::async future also blocks when it is destroyed.
    auto install = std::async(std::launch::async, [&] {
        return game::install_version_files(
            game::VersionInstall{ctx.http, ctx.endpoints, ctx.sink, ctx.data, session, &install_stop}, instance,
            settings);
    });
    auto account = std::async(std::launch::async, [&] {
        return account::ensure_launch_account(ctx.login_cache, ctx.http, ctx.endpoints, ctx.data, settings,
                                              &account_stop);
    });
    // Both signals are notified before either wait, so the two steps wind down side by side.
    auto abandon = [&] {
        install_stop.notify();
        account_stop.notify();
        // A step whose result was taken has ended already.
        if (install.valid()) install.wait();
        if (account.valid()) account.wait();
    };

    std::optional<game::PreparedVersion> prepared;
    std::optional<LoginSession> login;
    while (!prepared || !login) {
        // Each round waits up to 20 ms on the session's signal; once that signal is notified, both
        // steps are stopped and awaited before nothing is returned.
        if (stop.wait_for(stop_poll)) {
            abandon();
            return std::nullopt;
        }
        try {
            // get rethrows a step's exception; the other step is abandoned and the exception goes
            // on unchanged.
            if (!prepared && ready(install)) prepared = install.get();
            if (!login && ready(account)) login = account.get();
        } catch (...) {
            abandon();
            throw;
        }
    }
    return build_launch_plan(ctx.data, *prepared, *login, instance, settings);
}

std::optional<StartedGame> start_game(const LaunchContext& ctx, const store::Instance& instance,
                                      const store::Settings& settings, std::uint32_t session,
                                      const std::vector<std::string>& join_args, StopSignal& stop,
                                      const LogBufferHandle& buffer, const std::function<void()>& before_spawn) {
    std::optional<LaunchPlan> plan = prepare_launch(ctx, instance, settings, session, stop);
    if (!plan) return std::nullopt;
    // Before anything is written into the game's folder for the start.
    if (before_spawn) before_spawn();
    // The join arguments go after the plan's game arguments.
    plan->args.insert(plan->args.end(), join_args.begin(), join_args.end());

    // This happens only for the main game, and only when both the global setting and the instance
    // allow it; a failure is printed and the start goes on.
    if (session == 0 && settings.sync_options && instance.sync_settings) {
        try {
            load_shared_options(ctx.data, instance);
        } catch (const std::exception& e) {
            std::cerr << "settings sync (before start): " << error_text(e) << "\n";
        }
    }

    platform::SpawnOptions options;
    options.program = plan->java;
    options.args = std::move(plan->args);
    options.working_dir = plan->game_dir;
    options.out = platform::Output::Pipe;
    options.err = platform::Output::Pipe;
    options.new_session = true;  // the game outlives the launcher
    options.env_remove.assign(game_env_removed.begin(), game_env_removed.end());
    // A spawn error is rethrown with "failed to start java" as its context.
    StartedGame started{with_context("failed to start java", [&] { return platform::Child::spawn(options); })};
    started.pid = started.child.pid() > 0 ? static_cast<std::uint32_t>(started.child.pid()) : 0;

    // From here on nothing fails: the game runs.
    try {
        // A failed write is only printed, because the game is already running.
        store::modify_instance(ctx.data, instance.id,
                               [](store::Instance& record) { record.last_played = store::now_secs(); });
    } catch (const std::exception& e) {
        std::cerr << "last played: " << e.what() << "\n";
    }

    // Only the main game empties the buffer, so an extra window's lines join the main game's
    // output.
    if (session == 0) buffer->clear();
    const std::string prefix = log_line_prefix(session);
    try {
        // A failure here is printed and the game is still returned; if the stdout reader fails to
        // start, the stderr reader is not tried.
        start_reader(ctx, started.child.take_stdout(), instance.id, prefix, buffer, started.output);
        start_reader(ctx, started.child.take_stderr(), instance.id, prefix, buffer, started.output);
    } catch (const std::exception& e) {
        std::cerr << "game log: " << e.what() << "\n";
    }
    return started;
}

}  // namespace qm::session
