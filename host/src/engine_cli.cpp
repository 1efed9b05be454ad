#include "engine_cli.h"

#include <streambuf>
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
    if (std::string refusal = command_text_refusal(line, kMaxLineBytes); !refusal.empty())
        return reply_line(nullptr, Reply::failure(std::move(refusal)));
    if (line.find_first_not_of(" \t\r\n") == std::string::npos) return nullptr;
    const Json command = Json::parse(line, nullptr, false);
    if (command.is_discarded()) return reply_line(nullptr, Reply::failure("the line is not JSON"));
    const auto cmd = command.is_object() ? command.find("cmd") : command.end();
    if (!command.is_object() || cmd == command.end() || !cmd->is_string())
        return reply_line(nullptr, Reply::failure("the line has no \"cmd\""));
    static const Json no_args = Json::object();
    const auto args = command.find("args");
    const std::string name = cmd->get<std::string>();
    return reply_line(name, registry.dispatch(name, args == command.end() ? no_args : *args));
}

namespace {

// Reads one line without its newline, keeping at most `max` + 1 bytes of it so
// that an endless line cannot fill the memory; what is kept past `max` only
// marks the line as too long. False at the end of the input.
bool read_bounded_line(std::streambuf& in, std::string& line, std::size_t max) {
    using Traits = std::streambuf::traits_type;
    line.clear();
    for (Traits::int_type c = in.sbumpc(); !Traits::eq_int_type(c, Traits::eof()); c = in.sbumpc()) {
        if (Traits::to_char_type(c) == '\n') return true;
        if (line.size() <= max) line.push_back(Traits::to_char_type(c));
    }
    return !line.empty();
}

}  // namespace

void run_engine_cli(std::istream& in, LineWriter& out, const Registry& registry) {
    std::streambuf* buffer = in.rdbuf();
    if (!buffer) return;
    std::string line;
    while (read_bounded_line(*buffer, line, kMaxLineBytes)) {
        const Line answer = answer_line(line, registry);
        if (!answer.is_null()) out.write(answer);
    }
}

}  // namespace ludra::host
