// The HTTP connection of this platform: libcurl, from the backend module libkestro_curl.so, loaded when
// the first connection is opened.

#include "platform/backend_module.hpp"
#include "platform/http.hpp"

namespace kestro::platform {

Result<std::unique_ptr<HttpConnection>> open_http_connection(const HttpSettings& settings) {
  auto open = module_function<HttpConnection*(const HttpSettings*, std::string*)>("libkestro_curl.so",
                                                                                  "kestro_curl_open_connection");
  if (!open) return fail(open.error());
  std::string error;
  HttpConnection* connection = (*open)(&settings, &error);
  if (!connection) return fail(std::move(error));
  return std::unique_ptr<HttpConnection>(connection);
}

}  // namespace kestro::platform
