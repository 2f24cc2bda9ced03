// HTTP(S) requests on the page's behalf and the public-IP check, on libcurl.
// One client per call: nothing (connections, cookies) survives between calls.
// Only http and https, also on redirects; no proxy; TLS always verified
// against the distribution's CA bundle. Nothing of a request is logged.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "dispatch/commands.h"

namespace velmora {

struct HttpRequestInput {
  std::string method;
  std::string url;
  std::optional<std::vector<std::pair<std::string, std::string>>> headers;
  std::optional<std::string> body;
  std::optional<std::uint64_t> timeout_ms;
};

// Reads `input` in its object or five-element array form; the error is the
// bare cause ("missing field `url`", "invalid length 4, expected ...").
Result<HttpRequestInput> decode_http_request_input(const json& input);

struct HttpAnswer {
  std::uint16_t status = 0;
  std::optional<std::string> content_type;  // first Content-Type, any case
  std::string body;                         // raw bytes
  std::string final_url;
  std::string first_url;
  bool redirected = false;
};

struct HttpFailure {
  std::string text;
  bool body_phase = false;  // the answer head had arrived
};

struct HttpCallOptions {
  std::chrono::milliseconds::rep deadline_ms = 15000;
  // Skip reading the body of a final answer with status >= 400.
  bool skip_error_body = false;
};

// One request with up to four followed redirects.
std::variant<HttpAnswer, HttpFailure> perform_http(const HttpRequestInput& req,
                                                   const HttpCallOptions& opts);

// The command bodies.
CmdResult native_http_request(const json& input);
CmdResult check_public_ip();

void register_http_commands(CommandRegistry& reg);

// Test seams. Production never calls them: the CA bundle stays the
// distribution's, the connect time-out 30 s, the echo service ours.
namespace http_test {
void set_extra_ca_pem(std::string pem);  // replaces the trust store with this PEM
void set_connect_timeout_ms(long ms);
void set_public_ip_url(std::string url);
}  // namespace http_test

}  // namespace velmora
