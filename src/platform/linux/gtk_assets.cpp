// The application's scheme: every request of "kestro-app://localhost/..." is answered from the embedded
// asset table, decompressed when it is asked for.

#include <brotli/decode.h>

#include <string>
#include <unordered_map>

#include "platform/linux/gtk_shell.hpp"
#include "platform/shell_rules.hpp"

namespace kestro::platform::gtk {
namespace {

// Maps request paths to asset entries. The keys view each entry's path and the values point into
// the span, so the asset table must outlive the server. On a duplicate path, emplace keeps the
// first entry.
class AssetServer {
 public:
  explicit AssetServer(std::span<const AssetEntry> assets) {
    for (const auto& entry : assets) by_path_.emplace(entry.path, &entry);
  }
  const AssetEntry* find(const std::string& path) const {
    auto found = by_path_.find(path);
    return found == by_path_.end() ? nullptr : found->second;
  }

 private:
  std::unordered_map<std::string_view, const AssetEntry*> by_path_;
};

// Decodes in 64 KiB chunks and appends what each call produced, looping while the decoder wants
// more room. A truncated or empty stream stops with "needs more input" and is reported as invalid.
Result<std::string> decompress(std::span<const std::byte> compressed) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!decoder) return fail("cannot create a Brotli decoder");
  std::string out;
  std::size_t available_in = compressed.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  BrotliDecoderResult result;
  do {
    std::uint8_t buffer[1 << 16];
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(decoder);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return fail("the embedded file is not valid Brotli data");
  return out;
}

void respond(WebKitURISchemeRequest* request, unsigned status, const char* reason, std::string body,
             std::string_view content_type) {
  // The length is taken first; g_bytes_new copies the data, so `body` may go after this.
  const auto length = static_cast<gint64>(body.size());
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, and the response holds its own to the stream.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, reason);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // fetch() sees no content type unless it is a header as well.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  // WebKit keeps the response it needs; only this function's reference is dropped.
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// An unknown or unparseable path gets 404, a decompression failure gets 500 with the error text,
// and anything else gets 200 with a type chosen from the path.
void on_asset_request(WebKitURISchemeRequest* request, gpointer server_pointer) {
  const auto* server = static_cast<const AssetServer*>(server_pointer);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto path = rules::asset_request_path(uri ? uri : "");
  const AssetEntry* entry = path ? server->find(*path) : nullptr;
  if (!entry) return respond(request, 404, "Not Found", "not found", "text/plain; charset=utf-8");
  auto contents = decompress(entry->compressed);
  if (!contents) return respond(request, 500, "Internal Server Error", contents.error(), "text/plain; charset=utf-8");
  respond(request, 200, "OK", std::move(*contents), rules::content_type_for(*path));
}

}  // namespace

// The server is passed as the handler's user data with no destroy function, so it is never freed.
void register_asset_scheme(WebKitWebContext* context, const ShellConfig& config) {
  // Lives as long as the web context, which is the process.
  auto* server = new AssetServer(config.assets);
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &on_asset_request, server, nullptr);
}

}  // namespace kestro::platform::gtk
