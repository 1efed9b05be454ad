// The host's IPC command registry: each command is dispatched by its exact
// name with a JSON object of arguments; an unknown name is refused. The same
// registry serves the window's web view and the windowless `ludra engine`.
#pragma once

#include <functional>
#include <map>
#include <string>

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

/** Sends one named event with its payload to the page (or to standard output). */
using EventSink = std::function<void(const std::string& event, const Json& payload)>;

class Registry {
public:
    /** Registers `name`; a second registration of the same name replaces the first. */
    void add(const std::string& name, Handler handler) { handlers_[name] = std::move(handler); }

    /** Calls the command by its exact name. Arguments that are not an object count as {}. */
    Reply dispatch(const std::string& name, const Json& args) const {
        const auto it = handlers_.find(name);
        if (it == handlers_.end()) return Reply::failure("unknown command: " + name);
        const Json& object = args.is_object() ? args : empty_object();
        try {
            return it->second(object);
        } catch (const std::exception& e) {
            return Reply::failure(e.what());
        }
    }

    bool has(const std::string& name) const { return handlers_.count(name) != 0; }

private:
    static const Json& empty_object() {
        static const Json empty = Json::object();
        return empty;
    }
    std::map<std::string, Handler> handlers_;
};

}  // namespace ludra::host
