// The host's IPC command registry: each command is dispatched by its exact
// name with a JSON object of arguments; an unknown name is refused. The same
// registry serves the window's web view and the windowless `ludra engine`.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ludra::host {

using Json = nlohmann::json;

/** What a command answers: a value, or a failure with its text. */
struct Reply {
    bool ok = true;
    Json value;         // null when the command returns nothing
    std::string error;  // set when !ok

    static Reply success(Json v = nullptr) { return {true, std::move(v), {}}; }
    static Reply failure(std::string e) { return {false, nullptr, std::move(e)}; }
};

using Handler = std::function<Reply(const Json& args)>;

/** Receives a command's answer, on whichever thread the command finished. */
using Done = std::function<void(const Reply& reply)>;

/**
 * A command that answers later: it either throws at once (its arguments are
 * refused, nothing started) or calls `done` exactly once, usually from a
 * thread of its own, so a slow request never holds up the caller.
 */
using AsyncHandler = std::function<void(const Json& args, Done done)>;

/** Sends one named event with its payload to the page (or to standard output). */
using EventSink = std::function<void(const std::string& event, const Json& payload)>;

/** The deepest nesting of arrays and objects a command's text may have, its own object included. */
inline constexpr std::size_t kMaxCommandDepth = 64;

/**
 * Why a command's JSON text is refused before it is parsed: longer than
 * `max_bytes`, or nested deeper than kMaxCommandDepth. Empty when it is
 * within both. Copying and writing a parsed value recurse once per level, so
 * a deep enough text would overflow the stack of whoever handles it.
 */
inline std::string command_text_refusal(std::string_view text, std::size_t max_bytes) {
    if (text.size() > max_bytes) return "the command is longer than " + std::to_string(max_bytes) + " bytes";
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;  // the escaped character cannot end the string
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxCommandDepth)
                return "the command nests deeper than " + std::to_string(kMaxCommandDepth) + " levels";
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return {};
}

class Registry {
public:
    /** Registers `name`; a second registration of the same name replaces the first. */
    void add(const std::string& name, Handler handler) { handlers_[name] = Entry{std::move(handler), nullptr}; }

    /** Registers `name` as a command that answers through `done`; it replaces any earlier one. */
    void add_async(const std::string& name, AsyncHandler handler) {
        handlers_[name] = Entry{nullptr, std::move(handler)};
    }

    /**
     * Calls the command by its exact name. Arguments that are not an object
     * count as {}. An asynchronous command is waited for.
     */
    Reply dispatch(const std::string& name, const Json& args) const {
        const auto it = handlers_.find(name);
        if (it == handlers_.end()) return Reply::failure("unknown command: " + name);
        if (it->second.async) {
            auto answer = std::make_shared<std::promise<Reply>>();
            std::future<Reply> later = answer->get_future();
            dispatch_async(name, args, [answer](const Reply& reply) { answer->set_value(reply); });
            try {
                return later.get();
            } catch (const std::future_error&) {
                return Reply::failure("the command was dropped");
            }
        }
        try {
            return it->second.sync(object_of(args));
        } catch (const std::exception& e) {
            return Reply::failure(e.what());
        }
    }

    /**
     * Calls the command by its exact name and hands its answer to `done`: at
     * once for an ordinary command, an unknown name or refused arguments;
     * later, from the command's own thread, for an asynchronous one.
     */
    void dispatch_async(const std::string& name, const Json& args, Done done) const {
        const auto it = handlers_.find(name);
        if (it == handlers_.end() || !it->second.async) {
            done(dispatch(name, args));
            return;
        }
        try {
            it->second.async(object_of(args), done);
        } catch (const std::exception& e) {
            done(Reply::failure(e.what()));
        }
    }

    bool has(const std::string& name) const { return handlers_.count(name) != 0; }

    /** True when `name` is registered as an asynchronous command. */
    bool is_async(const std::string& name) const {
        const auto it = handlers_.find(name);
        return it != handlers_.end() && it->second.async;
    }

private:
    struct Entry {
        Handler sync;
        AsyncHandler async;
    };

    static const Json& object_of(const Json& args) {
        static const Json empty = Json::object();
        return args.is_object() ? args : empty;
    }
    std::map<std::string, Entry> handlers_;
};

}  // namespace ludra::host
