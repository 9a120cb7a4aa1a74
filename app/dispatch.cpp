/*
 * Matches each front-end call by name in a CommandTable built once from every area's register
 * function, then runs its body either on the calling thread or as a task on the App's runtime.
 * Args parses the argument JSON when the call runs and turns every lookup or conversion failure
 * into an Error naming the key and the command. run_and_answer turns a body's value or exception
 * into the reply, and dispatch_command reaches it on both paths; only an unknown name or a failed
 * spawn is answered elsewhere. make_command_handler keeps the table behind a shared pointer, so
 * every copy of the handler uses the same table.
 */
#include "app/dispatch.hpp"

#include <cstdio>
#include <exception>
#include <memory>

#include "core/error.hpp"

namespace qm::app {

Args::Args(std::string_view command, std::string_view json) : command_(command) {
    // Empty text leaves doc_ unset, so find() gives nullopt for every key: opt() yields nullopt
    // and req() fails as missing.
    if (json.empty()) return;
    try {
        doc_.emplace(json::Document::parse(json));
    } catch (const std::exception& e) {
        // A parse failure is rethrown with the command named, as "invalid args for command `x`: "
        // followed by the parser's message.
        throw Error("invalid args for command `" + command_ + "`: " + error_text(e));
    }
    const json::Value& root = doc_->value();
    // A null root is accepted as no arguments, because find() only searches an object root.
    if (!root.is_object() && !root.is_null())
        throw Error("invalid args for command `" + command_ + "`: expected an object of named arguments");
}

std::optional<json::Reader> Args::find(std::string_view key) const {
    // Covers both the empty text and a null root.
    if (!doc_ || !doc_->value().is_object()) return std::nullopt;
    return doc_->root().find(key);
}

void Args::missing(std::string_view key) const {
    throw Error("invalid args `" + std::string(key) + "` for command `" + command_ + "`: command " + command_ +
                " missing required key " + std::string(key));
}

void Args::invalid(std::string_view key, const std::exception& e) const {
    throw Error("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + error_text(e));
}

const Command* CommandTable::find(std::string_view name) const {
    auto it = commands_.find(name);
    // The map's transparent comparator std::less<> lets a string_view name be looked up without
    // building a std::string.
    return it == commands_.end() ? nullptr : &it->second;
}

void CommandTable::insert(std::string name, Command command) {
    auto [it, added] = commands_.emplace(std::move(name), std::move(command));
    // emplace leaves the map unchanged on a duplicate, so the first registration stays and the
    // Error names the repeated key.
    if (!added) throw Error("command registered twice: " + it->first);
}

// Any two areas registering one name make this throw, because insert refuses duplicates.
CommandTable launcher_commands() {
    CommandTable table;
    register_app_commands(table);
    register_log_commands(table);
    register_signal_commands(table);
    register_instance_commands(table);
    register_version_commands(table);
    register_discover_commands(table);
    register_update_commands(table);
    register_account_commands(table);
    register_launch_commands(table);
    register_game_option_commands(table);
    register_recent_commands(table);
    register_content_commands(table);
    register_mod_commands(table);
    register_import_commands(table);
    return table;
}

namespace {

// Runs the body and turns its outcome into the one answer. The reply is
// called outside the try block, so a throwing reply is never called twice.
void run_and_answer(App& app, const Command& command, const std::string& name, std::string_view args_json,
                    const Reply& reply) {
    // ok is set only after the body returned and its value was serialized, so a throw from
    // dump_compact is also answered as an error.
    bool ok = false;
    std::string body;
    try {
        Args args(name, args_json);
        body = json::dump_compact(command.body(app, args));
        ok = true;
    } catch (const std::exception& e) {
        body = error_text(e);
    } catch (...) {
        // A non-std exception carries no text, so the reply only names the command.
        body = "command " + name + " failed";
    }
    reply(ok, std::move(body));
}

}  // namespace

void dispatch_command(App& app, const CommandTable& table, std::string_view name, std::string_view args_json,
                      Reply reply) {
    const Command* command = table.find(name);
    if (!command) {
        reply(false, "Command " + std::string(name) + " not found");
        return;
    }
    // A sync command has been answered by the time this returns.
    if (command->runs == Runs::sync) {
        run_and_answer(app, *command, std::string(name), args_json, reply);
        return;
    }
    // The arguments are read in the task; the dispatcher only starts it.
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    // Keeping the reply in a shared pointer lets the catch below still call it after the task has
    // captured it.
    try {
        // The task keeps its own copy of the command, whatever becomes of the table.
        app.runtime.spawn([&app, command = *command, name = std::string(name), args = std::string(args_json),
                           shared_reply] { run_and_answer(app, command, name, args, *shared_reply); });
    } catch (const std::exception& e) {
        // Not queued: nothing else will answer this call.
        (*shared_reply)(false, error_text(e));
    }
}

CommandHandler make_command_handler(App& app) {
    // The table is built once per handler, so a duplicate registration throws here, when the
    // handler is made.
    auto table = std::make_shared<const CommandTable>(launcher_commands());
    // app is captured by reference, which is why the App must outlive the handler.
    return [&app, table](std::string_view name, std::string_view args_json, Reply reply) {
        dispatch_command(app, *table, name, args_json, std::move(reply));
    };
}

}  // namespace qm::app
