// The windowless command line of the host's registry: one JSON command per
// line on the input, one JSON reply or event per line on the output.
#pragma once

#include <istream>
#include <mutex>
#include <ostream>

#include "registry.h"

namespace ludra::host {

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

/** The reply to one input line, or null for a blank line. */
Line answer_line(const std::string& line, const Registry& registry);

/** Answers every line of `in` until it ends. */
void run_engine_cli(std::istream& in, LineWriter& out, const Registry& registry);

}  // namespace ludra::host
