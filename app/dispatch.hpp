#pragma once
// The command table and the dispatcher: every front-end call is matched by its
// exact name, its arguments are read from the JSON object (lower camel case
// keys), and it is answered exactly once with the body's JSON value or its
// error chain. A few short commands run inside the dispatcher on the calling
// thread; every other command runs as a task on the App's runtime.
//
// Adding a command is one entry in its area's register function. Read the
// arguments one statement at a time, in parameter order (the first failing one
// decides the error; the arguments of one call have no fixed order in C++):
//
//     table.task("rename_instance", [](App& app, const Args& a) {
//         auto id = a.req<std::string>("id");
//         rename_instance(app.data_dir, id, a.req<std::string>("name"));
//     });

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/app.hpp"
#include "app/window_shell.hpp"
#include "core/store/json.hpp"

namespace qm::app {

// The arguments of one call. Errors name the key and the command:
//   invalid args `mcVersion` for command `create_instance`: command create_instance missing required key mcVersion
//   invalid args `id` for command `get_log`: invalid type: integer `5`, expected a string at line 1 column 7
class Args {
public:
    // `json` is the argument object; empty text means no arguments.
    Args(std::string_view command, std::string_view json);

    // A required argument: missing fails; null is read like any other value
    // (so it fails unless T accepts it).
    template <class T>
    T req(std::string_view key) const {
        return req_with(key, [](const json::Reader& r) { return r.as<T>(); });
    }
    // An optional argument: missing or null give nullopt.
    template <class T>
    std::optional<T> opt(std::string_view key) const {
        return opt_with(key, [](const json::Reader& r) { return r.as<T>(); });
    }
    // The same with a reader of the caller's (a record with its own decoder).
    template <class F>
    auto req_with(std::string_view key, F&& read) const -> std::invoke_result_t<F, const json::Reader&> {
        auto member = find(key);
        if (!member) missing(key);
        return read_arg(key, *member, std::forward<F>(read));
    }
    template <class F>
    auto opt_with(std::string_view key, F&& read) const
        -> std::optional<std::invoke_result_t<F, const json::Reader&>> {
        auto member = find(key);
        if (!member || member->is_null()) return std::nullopt;
        return read_arg(key, *member, std::forward<F>(read));
    }

    const std::string& command() const noexcept { return command_; }

private:
    std::optional<json::Reader> find(std::string_view key) const;
    [[noreturn]] void missing(std::string_view key) const;
    [[noreturn]] void invalid(std::string_view key, const std::exception& e) const;
    template <class F>
    auto read_arg(std::string_view key, const json::Reader& r, F&& read) const {
        try {
            return read(r);
        } catch (const std::exception& e) {
            invalid(key, e);
        }
    }

    std::string command_;
    std::optional<json::Document> doc_;
};

enum class Runs { sync, task };

struct Command {
    Runs runs = Runs::task;
    std::function<json::Value(App&, const Args&)> body;
};

class CommandTable {
public:
    // A body returns a json::Value (or anything it converts from) or nothing
    // (answered as null).
    template <class F>
    void task(std::string name, F&& body) {
        add(std::move(name), Runs::task, std::forward<F>(body));
    }
    template <class F>
    void sync(std::string name, F&& body) {
        add(std::move(name), Runs::sync, std::forward<F>(body));
    }

    // nullptr for a name that is not in the table (exact, case-sensitive).
    const Command* find(std::string_view name) const;
    std::size_t size() const noexcept { return commands_.size(); }

private:
    template <class F>
    void add(std::string name, Runs runs, F&& body) {
        using R = std::invoke_result_t<F&, App&, const Args&>;
        Command c{runs, {}};
        if constexpr (std::is_void_v<R>) {
            c.body = [f = std::forward<F>(body)](App& app, const Args& args) -> json::Value {
                f(app, args);
                return nullptr;
            };
        } else {
            c.body = [f = std::forward<F>(body)](App& app, const Args& args) -> json::Value {
                return json::Value(f(app, args));
            };
        }
        insert(std::move(name), std::move(c));
    }
    // A second registration of one name is a programming fault: it throws.
    void insert(std::string name, Command command);

    std::map<std::string, Command, std::less<>> commands_;
};

// Every command whose body exists. Each area registers its own.
CommandTable launcher_commands();
void register_app_commands(CommandTable& table);
void register_log_commands(CommandTable& table);
void register_signal_commands(CommandTable& table);
void register_instance_commands(CommandTable& table);
void register_version_commands(CommandTable& table);
void register_discover_commands(CommandTable& table);
void register_update_commands(CommandTable& table);
void register_account_commands(CommandTable& table);
void register_launch_commands(CommandTable& table);
void register_game_option_commands(CommandTable& table);
void register_recent_commands(CommandTable& table);
void register_content_commands(CommandTable& table);
void register_mod_commands(CommandTable& table);
void register_import_commands(CommandTable& table);

// Runs one call against `table`: unknown names answer "Command <name> not
// found"; sync commands answer before this returns; task commands are handed
// to the App's runtime and answer when their body ends. Exactly one answer
// per call, whatever the body throws.
void dispatch_command(App& app, const CommandTable& table, std::string_view name, std::string_view args_json,
                      Reply reply);

// The shell's command handler over the launcher's table. `app` must outlive it.
CommandHandler make_command_handler(App& app);

}  // namespace qm::app
