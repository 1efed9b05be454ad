/*
 * Carries the page's IPC in both directions as JSON text. read_page_message checks and parses what
 * the page posts, and reply_text wraps a Reply as {ok, value} or {ok, error} for the script's
 * invoke to unwrap. event_script builds the call to window.__ludraHostEmit that the shell
 * evaluates in the page. All outgoing JSON goes through dump, so both replies and events share its
 * handling of bad text.
 */
#include "host_bridge.h"

#include "window_shell.h"

namespace ludra::host {

namespace {

// The message handler's answer is the JSON text of {ok, value} or {ok, error},
// so a command's failure text reaches the page unchanged whatever the web view
// does with its own error replies.
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.ludraHost) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.ipc;
  if (!channel) return;
  const listeners = new Map();
  const asError = (e) => (e instanceof Error ? e : new Error(String(e)));

  const invoke = (cmd, args) =>
    new Promise((resolve) => resolve(channel.postMessage({ cmd: String(cmd), args: args == null ? {} : args }))).then(
      (answer) => {
        const reply = typeof answer === 'string' ? JSON.parse(answer) : answer;
        if (reply && reply.ok === true) return reply.value === undefined ? null : reply.value;
        throw new Error(reply && typeof reply.error === 'string' ? reply.error : 'failed');
      },
      (e) => {
        throw asError(e);
      },
    );

  const listen = (event, callback) => {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    // Each call is its own subscription, even with the same callback.
    const entry = { callback };
    set.add(entry);
    return Promise.resolve(() => {
      set.delete(entry);
    });
  };

  Object.defineProperty(window, '__ludraHostEmit', {
    value: (event, payload) => {
      const set = listeners.get(event);
      if (!set) return;
      for (const entry of [...set]) {
        if (!set.has(entry)) continue;
        try {
          entry.callback(payload);
        } catch (e) {
          // One failing listener must not starve the others; report it as uncaught.
          setTimeout(() => {
            throw e;
          });
        }
      }
    },
  });
  Object.defineProperty(window, 'ludraHost', { value: Object.freeze({ invoke, listen }), enumerable: true });
})();
)JS";

// Compact output with non-ASCII left as is; invalid UTF-8 in a string is replaced with U+FFFD
// rather than throwing, so a bad payload still produces a script or reply.
std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string_view host_bridge_script() { return kScript; }

Reply read_page_message(std::string_view text) {
    // The size and depth check runs before parsing, so oversized or deeply nested text never
    // reaches the parser; a non-empty refusal becomes the failure text.
    if (std::string refusal = command_text_refusal(text, kMaxPageMessageBytes); !refusal.empty())
        return Reply::failure(std::move(refusal));
    // Parsing without exceptions yields a discarded value on bad syntax, which is turned into
    // null: the text "{" gives a success carrying null.
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded()) message = nullptr;
    return Reply::success(std::move(message));
}

std::string event_script(const std::string& event, const Json& payload) {
    // The guard makes the script do nothing on a page without the bridge, and the event name is
    // JSON-encoded so quotes cannot break out: "pitch" with {"hz":440} gives
    // window.__ludraHostEmit&&window.__ludraHostEmit("pitch",{"hz":440});
    return "window.__ludraHostEmit&&window.__ludraHostEmit(" + dump(Json(event)) + "," + dump(payload) + ");";
}

std::string reply_text(const Reply& reply) {
    // The value key is written even when the value is null, matching the script, which also
    // resolves a missing value as null.
    if (reply.ok) return dump(Json{{"ok", true}, {"value", reply.value}});
    return dump(Json{{"ok", false}, {"error", reply.error}});
}

}  // namespace ludra::host
