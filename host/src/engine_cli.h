// The windowless command line of the host's registry: one JSON command per
// line on the input, one JSON reply or event per line on the output.
#pragma once

#include <functional>
#include <istream>
#include <mutex>
#include <ostream>

#include "registry.h"

namespace ludra::host {

/** The longest input line answered; a longer one is refused without being kept whole. */
inline constexpr std::size_t kMaxLineBytes = 1 << 20;

/** An output line keeps its keys in the written order ("reply", "ok", "value"). */
using Line = nlohmann::ordered_json;

/** Writes whole JSON lines from any thread, one at a time, flushed per line. */
class LineWriter {
public:
    explicit LineWriter(std::ostream& out) : out_(out) {}
    void write(const Line& line);

private:
    std::mutex mutex_;
    std::ostream& out_;
};

/** {"event": NAME, "payload": {...}} */
Line event_line(const std::string& event, const Json& payload);

/** {"reply": NAME, "ok": true, "value": ...} or {"reply": NAME, "ok": false, "error": "..."}; NAME may be null. */
Line reply_line(const Json& name, const Reply& reply);

/** The reply to one input line, or null for a blank line; a line over the bounds is refused unparsed. */
Line answer_line(const std::string& line, const Registry& registry);

/**
 * Hands the reply to one input line to `deliver`: at once, or later from an
 * asynchronous command's thread. False for a blank line, which answers nothing.
 */
bool answer_line_async(const std::string& line, const Registry& registry,
                       const std::function<void(const Line&)>& deliver);

/**
 * Answers every line of `in` until it ends. It reads through the stream's
 * buffer, so an output tied to `in` (std::cout to std::cin) is never flushed
 * from here, outside the writer's lock, where it would garble and repeat the
 * lines other threads are writing. Asynchronous commands answer when they
 * finish, possibly after later lines; it returns once every answer is out.
 */
void run_engine_cli(std::istream& in, LineWriter& out, const Registry& registry);

}  // namespace ludra::host
