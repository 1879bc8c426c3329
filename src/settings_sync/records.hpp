#pragma once
// The two records of the command channel: one command with its arguments, and its answer. The headless
// host reads a request from standard input, the owner socket carries both.

#include <optional>
#include <string>
#include <string_view>

#include "app/json.hpp"
#include "app/result.hpp"

namespace kestro::settings_sync {

struct NativeRequest {
  std::string command;
  Json args;  // null when the request had none
  // `args` exactly as they were read (empty when absent): `args` keeps only the last of a repeated member,
  // and some commands refuse repetitions.
  std::string args_text;
};

struct NativeResponse {
  bool ok = false;
  std::optional<Json> result;        // absent and null both read as absent
  std::optional<std::string> error;  // likewise
};

// Whole-input readers: exactly one record, optionally surrounded by white space. The error is the
// reader's message with its position ("missing field `command` at line 1 column 13"); callers put their
// own prefix in front of it.
Result<NativeRequest> read_native_request(std::string_view text);
Result<NativeResponse> read_native_response(std::string_view text);

// The request as the client sends it: compact, `command` first, `args` second (null when absent).
Result<std::string> socket_request_form(const NativeRequest& request);

// The reply as the server writes it, in the pieces it is written in: `{"ok":true,"result":` + value +
// `}` + line feed, or `{"ok":false,"error":` + text + `}` + line feed.
inline constexpr std::string_view kReplySuccessHead = "{\"ok\":true,\"result\":";
inline constexpr std::string_view kReplyFailureHead = "{\"ok\":false,\"error\":";
inline constexpr std::string_view kReplyTail = "}\n";
Result<std::string> socket_reply_form(const Result<Json>& outcome);

}  // namespace kestro::settings_sync
