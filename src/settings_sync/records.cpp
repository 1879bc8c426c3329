/*
 * Reads and writes the records exchanged with the settings owner over its socket. Both readers
 * take either an object with named members or an array with positional ones, through `read_record`
 * and a `JsonCursor`. Any failure answers the cursor's message. In object form a member given
 * twice fails, unknown members are read and dropped, and only `command`, or `ok` for a response,
 * is required. The writers build compact text in a fixed member order.
 */
#include "settings_sync/records.hpp"

#include "settings_sync/strict_json.hpp"

namespace kestro::settings_sync {
namespace {

constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectBool = "a boolean";

// The answer of `custom_error` becomes the member reader's answer, so a repeated key ends the read
// with this text.
bool duplicate(JsonCursor& cursor, std::string_view name) {
  return cursor.custom_error("duplicate field `" + std::string(name) + "`");
}

bool missing(JsonCursor& cursor, std::string_view name) {
  return cursor.custom_error("missing field `" + std::string(name) + "`");
}

// An empty array read as a request gives "invalid length 0, expected struct NativeRequest with 2
// elements".
bool invalid_length(JsonCursor& cursor, std::size_t count, std::string_view expectation) {
  return cursor.custom_error("invalid length " + std::to_string(count) + ", expected " + std::string(expectation));
}

// A value of any kind where null means "absent".
bool parse_optional_value(JsonCursor& cursor, std::optional<Json>& out) {
  Json value;
  if (!cursor.parse_value(value)) return false;
  if (value.is_null()) {
    out.reset();
  } else {
    out = std::move(value);
  }
  return true;
}

// A leading 'n' is read by the general value parser, which also rejects a malformed literal.
// Anything else must be a string, and fails with "a string" as the expectation.
bool parse_optional_string(JsonCursor& cursor, std::optional<std::string>& out) {
  if (cursor.peek_after_whitespace() == 'n') {
    Json ignored;
    if (!cursor.parse_value(ignored)) return false;
    out.reset();
    return true;
  }
  std::string text;
  if (!cursor.parse_string_value(text, kExpectString)) return false;
  out = std::move(text);
  return true;
}

bool skip_value(JsonCursor& cursor) {
  Json ignored;
  return cursor.parse_value(ignored);
}

// The shared frame of both records: an object with named members or an array with positional ones.
// `member` reads one named member (false on failure); `elements` reads the positional form; `complete`
// checks the required members after an object.
template <class Member, class Elements, class Complete>
bool read_record(JsonCursor& cursor, std::string_view type_name, Member member, Elements elements,
                 Complete complete) {
  const auto c = cursor.peek_after_whitespace();
  if (!c) return skip_value(cursor);  // reports the end of input
  // Object form: keys are read until `next_key` gives none, which marks the closing brace; each
  // key goes to `member`, which reads its colon and value.
  if (*c == '{') {
    if (!cursor.enter_level()) return false;
    cursor.eat();
    bool first = true;
    bool ok = true;
    for (;;) {
      std::optional<std::string> key;
      if (!cursor.next_key(first, key)) {
        ok = false;
        break;
      }
      if (!key) break;
      if (!member(*key)) {
        ok = false;
        break;
      }
    }
    // The required-member check runs only when every member was read without failure.
    if (ok) ok = complete();
    cursor.leave_level();
    const bool closed = cursor.end_object();
    cursor.settle();
    return ok && closed;
  }
  if (*c == '[') {
    if (!cursor.enter_level()) return false;
    cursor.eat();
    const bool ok = elements();
    cursor.leave_level();
    const bool closed = cursor.end_array();
    cursor.settle();
    return ok && closed;
  }
  // Any other value, such as a bare string or number, fails as the wrong type, naming "struct
  // NativeRequest" or "struct NativeResponse".
  return cursor.invalid_type("struct " + std::string(type_name));
}

// The next positional element, or the invalid-length failure when the array ends before it.
bool require_element(JsonCursor& cursor, bool& first, std::size_t index, std::string_view expectation,
                     bool& has_element) {
  if (!cursor.next_element(first, has_element)) return false;
  if (!has_element) return invalid_length(cursor, index, expectation);
  return true;
}

}  // namespace

Result<NativeRequest> read_native_request(std::string_view text) {
  JsonCursor cursor(text);
  NativeRequest request;
  // The peek skips whitespace first, so `start` is the first character of the value. `args_text`
  // keeps its exact source slice: for `{"command":"x","args": {"a":1} }` it holds `{"a":1}`.
  auto parse_args = [&] {
    cursor.peek_after_whitespace();
    const std::size_t start = cursor.position();
    if (!cursor.parse_value(request.args)) return false;
    request.args_text.assign(text.substr(start, cursor.position() - start));
    return true;
  };
  // Set by the first sighting of each key, so a second sighting is reported as a duplicate.
  bool have_command = false;
  bool have_args = false;
  auto member = [&](const std::string& key) {
    if (key == "command") {
      if (have_command) return duplicate(cursor, key);
      have_command = true;
      return cursor.parse_colon() && cursor.parse_string_value(request.command, kExpectString);
    }
    if (key == "args") {
      if (have_args) return duplicate(cursor, key);
      have_args = true;
      return cursor.parse_colon() && parse_args();
    }
    // A member of another name has its value parsed and dropped; it must still be well-formed
    // JSON.
    return cursor.parse_colon() && skip_value(cursor);
  };
  // The command is required and the args may be left out: `["x"]` reads command "x" and keeps the
  // default args and an empty `args_text`.
  auto elements = [&] {
    constexpr std::string_view kExpectation = "struct NativeRequest with 2 elements";
    bool first = true;
    bool has_element = false;
    if (!require_element(cursor, first, 0, kExpectation, has_element)) return false;
    if (!cursor.parse_string_value(request.command, kExpectString)) return false;
    if (!cursor.next_element(first, has_element)) return false;
    if (has_element && !parse_args()) return false;
    return true;
  };
  // Without a command member the read fails with "missing field `command`". A missing `args` is
  // not an error.
  auto complete = [&] { return have_command || missing(cursor, "command"); };
  if (!read_record(cursor, "NativeRequest", member, elements, complete) || !cursor.finish()) {
    return fail(cursor.message());
  }
  return request;
}

Result<NativeResponse> read_native_response(std::string_view text) {
  JsonCursor cursor(text);
  NativeResponse response;
  bool have_ok = false;
  bool have_result = false;
  bool have_error = false;
  auto member = [&](const std::string& key) {
    if (key == "ok") {
      if (have_ok) return duplicate(cursor, key);
      have_ok = true;
      return cursor.parse_colon() && cursor.parse_bool_value(response.ok, kExpectBool);
    }
    if (key == "result") {
      if (have_result) return duplicate(cursor, key);
      have_result = true;
      return cursor.parse_colon() && parse_optional_value(cursor, response.result);
    }
    if (key == "error") {
      if (have_error) return duplicate(cursor, key);
      have_error = true;
      return cursor.parse_colon() && parse_optional_string(cursor, response.error);
    }
    return cursor.parse_colon() && skip_value(cursor);
  };
  // All three positions are required: `[true, 1]` fails with "invalid length 2, expected struct
  // NativeResponse with 3 elements".
  auto elements = [&] {
    constexpr std::string_view kExpectation = "struct NativeResponse with 3 elements";
    bool first = true;
    bool has_element = false;
    if (!require_element(cursor, first, 0, kExpectation, has_element)) return false;
    if (!cursor.parse_bool_value(response.ok, kExpectBool)) return false;
    if (!require_element(cursor, first, 1, kExpectation, has_element)) return false;
    if (!parse_optional_value(cursor, response.result)) return false;
    if (!require_element(cursor, first, 2, kExpectation, has_element)) return false;
    return parse_optional_string(cursor, response.error);
  };
  // Only `ok` is required. An absent `result` or `error`, or a null one, stays empty.
  auto complete = [&] { return have_ok || missing(cursor, "ok"); };
  if (!read_record(cursor, "NativeResponse", member, elements, complete) || !cursor.finish()) {
    return fail(cursor.message());
  }
  return response;
}

// The command is written first, then the args, which are always written.
Result<std::string> socket_request_form(const NativeRequest& request) {
  auto command = to_compact_form(Json(request.command));
  KESTRO_TRY(command);
  auto args = to_compact_form(request.args);
  KESTRO_TRY(args);
  return "{\"command\":" + *command + ",\"args\":" + *args + "}";
}

// A success writes its value after the success head. A failure writes its error text as a JSON
// string after the failure head. Both end with the same tail.
Result<std::string> socket_reply_form(const Result<Json>& outcome) {
  auto body = outcome ? to_compact_form(*outcome) : to_compact_form(Json(outcome.error()));
  KESTRO_TRY(body);
  std::string reply(outcome ? kReplySuccessHead : kReplyFailureHead);
  reply += *body;
  reply += kReplyTail;
  return reply;
}

}  // namespace kestro::settings_sync
