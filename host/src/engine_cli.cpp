#include "engine_cli.h"

#include <condition_variable>
#include <memory>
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

namespace {

// Reads one command line: the refusal to answer at once (null for a blank
// line), or the command's name and arguments.
bool read_command(const std::string& line, Line& refusal, std::string& name, Json& args) {
    if (std::string reason = command_text_refusal(line, kMaxLineBytes); !reason.empty()) {
        refusal = reply_line(nullptr, Reply::failure(std::move(reason)));
        return false;
    }
    if (line.find_first_not_of(" \t\r\n") == std::string::npos) {
        refusal = nullptr;
        return false;
    }
    Json command = Json::parse(line, nullptr, false);
    if (command.is_discarded()) {
        refusal = reply_line(nullptr, Reply::failure("the line is not JSON"));
        return false;
    }
    const auto cmd = command.is_object() ? command.find("cmd") : command.end();
    if (!command.is_object() || cmd == command.end() || !cmd->is_string()) {
        refusal = reply_line(nullptr, Reply::failure("the line has no \"cmd\""));
        return false;
    }
    name = cmd->get<std::string>();
    const auto given = command.find("args");
    args = given == command.end() ? Json::object() : std::move(*given);
    return true;
}

}  // namespace

Line answer_line(const std::string& line, const Registry& registry) {
    Line refusal;
    std::string name;
    Json args;
    if (!read_command(line, refusal, name, args)) return refusal;
    return reply_line(name, registry.dispatch(name, args));
}

bool answer_line_async(const std::string& line, const Registry& registry, const std::function<void(const Line&)>& deliver) {
    Line refusal;
    std::string name;
    Json args;
    if (!read_command(line, refusal, name, args)) {
        if (refusal.is_null()) return false;
        deliver(refusal);
        return true;
    }
    registry.dispatch_async(name, args, [deliver, name](const Reply& reply) { deliver(reply_line(name, reply)); });
    return true;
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
    // Asynchronous commands answer from their own threads; the input's end
    // waits for every answer still to come.
    struct Pending {
        std::mutex mutex;
        std::condition_variable settled;
        std::size_t count = 0;
    };
    auto pending = std::make_shared<Pending>();
    std::string line;
    while (read_bounded_line(*buffer, line, kMaxLineBytes)) {
        {
            std::lock_guard lock(pending->mutex);
            ++pending->count;
        }
        const bool answers = answer_line_async(line, registry, [&out, pending](const Line& answer) {
            out.write(answer);
            std::lock_guard lock(pending->mutex);
            --pending->count;
            pending->settled.notify_all();
        });
        if (!answers) {
            std::lock_guard lock(pending->mutex);
            --pending->count;
        }
    }
    std::unique_lock lock(pending->mutex);
    pending->settled.wait(lock, [&] { return pending->count == 0; });
}

}  // namespace ludra::host
