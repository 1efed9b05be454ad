#include "engine_cli.h"

#include <string>

namespace ludra::host {

void LineWriter::write(const Line& line) {
    const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::lock_guard lock(mutex_);
    out_ << text << '\n';
    out_.flush();
}

Line event_line(const std::string& event, const Json& payload) {
    return Line{{"event", event}, {"payload", Line(payload)}};
}

Line reply_line(const Json& name, const Reply& reply) {
    if (reply.ok) return Line{{"reply", Line(name)}, {"ok", true}, {"value", Line(reply.value)}};
    return Line{{"reply", Line(name)}, {"ok", false}, {"error", reply.error}};
}

Line answer_line(const std::string& line, const Registry& registry) {
    if (line.find_first_not_of(" \t\r\n") == std::string::npos) return nullptr;
    const Json command = Json::parse(line, nullptr, false);
    if (command.is_discarded()) return reply_line(nullptr, Reply::failure("the line is not JSON"));
    const auto cmd = command.is_object() ? command.find("cmd") : command.end();
    if (!command.is_object() || cmd == command.end() || !cmd->is_string())
        return reply_line(nullptr, Reply::failure("the line has no \"cmd\""));
    const auto args = command.find("args");
    const std::string name = cmd->get<std::string>();
    return reply_line(name, registry.dispatch(name, args == command.end() ? Json::object() : *args));
}

void run_engine_cli(std::istream& in, LineWriter& out, const Registry& registry) {
    std::string line;
    while (std::getline(in, line)) {
        const Line answer = answer_line(line, registry);
        if (!answer.is_null()) out.write(answer);
    }
}

}  // namespace ludra::host
