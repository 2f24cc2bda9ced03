/*
 * Performs HTTP requests for the page through libcurl and reports the caller's public IP address.
 * The page's JSON is decoded into a request, checked, and sent by perform_http, which makes one
 * transfer per hop and follows redirects itself. Callbacks write head, body and abort reasons into
 * one Transfer record, and the loop reads it afterwards to decide between failure, redirect and
 * answer. Failures after the answer's head are marked as body phase, because callers word them
 * differently. Test settings sit behind a mutex and are copied at the start of a call.
 */
#include "commands/system/http_bridge.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "common/numfmt.h"
#include "common/os_error.h"
#include "common/utf8.h"
#include "os/huge_pages.h"
#include "velmora_version.h"

#ifndef VELMORA_PUBLIC_IP_URL
#error "VELMORA_PUBLIC_IP_URL is a build setting (src/commands/system/build.cmake)"
#endif

// Our public-IP echo service: its root answers GET with the caller's address.
// A build setting; a whole-app test build defines its own (strong) value
// pointing at its loopback backend.
extern "C" __attribute__((weak)) const char velmora_public_ip_url[] = VELMORA_PUBLIC_IP_URL;

namespace velmora {
namespace {

// Goes through the weak symbol rather than the macro, so that a strong definition elsewhere in the
// program takes effect at link time.
const char* const kPublicIpUrl = velmora_public_ip_url;
constexpr std::uint64_t kDefaultTimeoutMs = 15000;
// Limits setting up a connection only. The request's own deadline is checked separately in the
// transfer loop and does not count while no socket is connected.
constexpr long kConnectTimeoutMs = 30000;
constexpr std::uint64_t kPublicIpTimeoutMs = 5000;
// Applies to the body after gzip decoding, so a small compressed answer cannot grow past 10485760
// bytes in memory.
constexpr size_t kBodyLimit = 10 * 1024 * 1024;
// Four redirects mean up to five requests, which is why the failure text reports this number plus
// one.
constexpr int kMaxRedirects = 4;
constexpr const char* kUserAgent = "Velmora-Pro/" VELMORA_VERSION;
constexpr const char* kTooBig = "response too big for into_string";
constexpr const char* kTimedOut = "timed out reading response";

struct Seams {
  std::mutex mu;
  std::string ca_pem;
  long connect_timeout_ms = kConnectTimeoutMs;
  std::string public_ip_url = kPublicIpUrl;
};
// A function-local static is built on first use, and the language makes that first use
// thread-safe.
Seams& seams() {
  static Seams s;
  return s;
}

// libcurl needs its global set-up before handles are made. The once flag keeps two tasks starting
// together from running it twice.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Folds ASCII letters only and ignores the process locale, which is what header names, schemes and
// host comparison need.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lower(std::string s) {
  for (auto& c : s) c = lower(c);
  return s;
}
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// ---- argument reading ------------------------------------------------------

const char* kU64 = "u64";

Result<std::string> read_text(const json& v) {
  if (!v.is_string()) return err(invalid_type_cause(v, "a string"));
  return v.get<std::string>();
}

Status read_headers(const json& v, HttpRequestInput& out) {
  if (v.is_null()) return ok_status();
  if (!v.is_object()) return err(invalid_type_cause(v, "a map"));
  // Collected apart and moved over only when all values are strings, so a bad entry leaves the
  // output's headers untouched.
  std::vector<std::pair<std::string, std::string>> hs;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_string()) return err(invalid_type_cause(it.value(), "a string"));
    hs.emplace_back(it.key(), it.value().get<std::string>());
  }
  out.headers = std::move(hs);
  return ok_status();
}

Status read_body(const json& v, HttpRequestInput& out) {
  if (v.is_null()) return ok_status();
  auto t = read_text(v);
  if (!t) return err(t.error());
  out.body = std::move(*t);
  return ok_status();
}

Status read_timeout(const json& v, HttpRequestInput& out) {
  if (v.is_null()) return ok_status();
  if (v.is_number_unsigned()) {
    out.timeout_ms = v.get<std::uint64_t>();
    return ok_status();
  }
  // Non-negative values may also be stored as signed, so they are accepted here. -5 is reported as
  // an invalid value, whereas 1.5 or "5" falls through to the invalid type error below.
  if (v.is_number_integer()) {
    if (v.get<std::int64_t>() >= 0) {
      out.timeout_ms = static_cast<std::uint64_t>(v.get<std::int64_t>());
      return ok_status();
    }
    return err("invalid value: " + render_json_value(v) + ", expected " + kU64);
  }
  return err(invalid_type_cause(v, kU64));
}

// ---- URLs -------------------------------------------------------------------

struct UrlParts {
  std::string url, scheme, host, port;
  std::string origin() const { return scheme + "://" + host + ":" + port; }
};

struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* p = nullptr;
    // libcurl allocates the returned text. It is copied and released here, so callers own plain
    // strings and a part that is absent becomes nullopt.
    if (curl_url_get(h, part, &p, flags) != CURLUE_OK || !p) return std::nullopt;
    std::string s = p;
    curl_free(p);
    return s;
  }
};

// Parses (and, with `base`, resolves) a URL; only http and https pass.
std::variant<UrlParts, HttpFailure> parse_url(const std::string& url,
                                              const std::string* base = nullptr) {
  // The C library would read the text only up to a NUL: "http://a\0.evil/"
  // would go to "a".
  if (url.find('\0') != std::string::npos)
    return HttpFailure{"Bad URL: failed to parse URL: the URL holds a NUL character"};
  CurlUrl u;
  CURLUcode rc;
  if (base) {
    rc = curl_url_set(u.h, CURLUPART_URL, base->c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc == CURLUE_OK)
      rc = curl_url_set(u.h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  } else {
    rc = curl_url_set(u.h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  }
  if (rc != CURLUE_OK)
    return HttpFailure{std::string("Bad URL: failed to parse URL: ") + curl_url_strerror(rc)};
  UrlParts p;
  // The URL as libcurl normalised it is used from here on, for the transfer as well as for error
  // texts. The given text is only the fallback.
  p.url = u.get(CURLUPART_URL).value_or(url);
  p.scheme = lower(u.get(CURLUPART_SCHEME).value_or(""));
  if (p.scheme != "http" && p.scheme != "https")
    return HttpFailure{p.url + ": Unknown Scheme: unknown scheme '" + p.scheme + "'"};
  p.host = lower(u.get(CURLUPART_HOST).value_or(""));
  if (p.host.empty()) return HttpFailure{"Bad URL: failed to parse URL: empty host"};
  p.port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  return p;
}

// ---- header and method checks ----------------------------------------------

bool is_tchar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower case: 'A' is 0x41 and becomes 0x61. Bytes from
  // 0x80 up stay above 'z' and are refused.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}
bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}
// Field values: no control characters but tab (so no CR, LF or NUL).
bool is_field_value(std::string_view s) {
  // Bytes of 0x80 and above pass, so UTF-8 text in a value is accepted. An empty value passes as
  // well.
  return std::all_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

// Headers that frame the message or name the peer: never taken from the page.
bool is_framing_header(std::string_view name) {
  return ieq(name, "content-length") || ieq(name, "transfer-encoding") || ieq(name, "host") ||
         ieq(name, "connection") || ieq(name, "expect");
}
// Headers that carry credentials: dropped once a redirect leaves the origin.
bool is_credential_header(std::string_view name) {
  return ieq(name, "authorization") || ieq(name, "proxy-authorization") || ieq(name, "cookie");
}

// ---- one transfer ------------------------------------------------------------

using SteadyClock = std::chrono::steady_clock;

// What the libcurl callbacks and the request loop share. perform_http resets the fields about the
// answer before each hop, while the deadline and the set of open sockets stay for the whole
// request.
struct Transfer {
  // head of the current answer
  long status = 0;
  bool head_done = false;
  bool status_line_seen = false;
  bool at_head_start = true;  // the next line is the first of a head (its status line)
  std::optional<std::string> content_type;
  std::optional<std::string> location;
  std::optional<std::uint64_t> content_length;  // as announced
  const char* bad_head = nullptr;               // a malformed head, seen by us
  // body
  std::string body;
  HugePageAdvice body_advice;  // while the body is written
  bool too_big = false;
  bool discard_body = false;    // a redirect we follow, or a skipped error body
  bool stop_at_head = false;    // set at head end when the body is not wanted
  // deadline
  SteadyClock::time_point deadline;
  bool deadline_hit = false;
  bool skip_error_body = false;
  // Sockets libcurl has open through our callbacks, including idle ones kept for reuse between
  // hops.
  std::set<curl_socket_t> sockets;

  bool any_connected() const {
    for (auto fd : sockets) {
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      // getpeername succeeds only on a connected socket, so a socket still in its handshake does
      // not count and the deadline is not yet applied to it.
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) return true;
    }
    return false;
  }
};

bool wants_follow(long status, const std::string& method, bool has_location) {
  if (!has_location) return false;
  // These three are followed for any method, and a POST then continues as GET. 307 and 308 require
  // the method to be kept, so they are followed only for methods sent without a body. A POST
  // answered with 307 is handed back to the caller as it is.
  if (status == 301 || status == 302 || status == 303) return true;
  if (status == 307 || status == 308)
    return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
  return false;
}

// The header callback needs the method besides the transfer, because whether a redirect is
// followed depends on it.
struct TransferCtx {
  Transfer* t;
  const std::string* method;
};

// libcurl calls this once per complete header line. Returning the full size goes on; returning
// less aborts the transfer with a write error.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* c = static_cast<TransferCtx*>(user);
  Transfer& t = *c->t;
  std::string_view line(data, size * n);
  std::string_view bare = line;
  while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
  // Only the first line of a head is its status line; a header line that
  // happens to begin with "HTTP/" is a header (1xx heads come before the
  // final one, each with its own first line).
  const bool first_line = t.at_head_start;
  t.at_head_start = false;
  if (first_line && bare.substr(0, 5) == "HTTP/") {
    t.status_line_seen = true;
    // Clears what an earlier head, such as a 100 Continue, may have set, so that only the last
    // head counts.
    t.content_type.reset();
    t.location.reset();
    t.content_length.reset();
    t.status = 0;
    size_t sp = bare.find(' ');
    if (sp != std::string_view::npos) {
      // In "HTTP/1.1 200 OK" the first space is at index 8, so the three characters from index 9
      // are "200". Anything but three digits leaves the status at 0.
      std::string_view code = bare.substr(sp + 1, 3);
      long v = 0;
      bool digits = code.size() == 3;
      for (char ch : code) {
        if (ch < '0' || ch > '9') digits = false;
        v = v * 10 + (ch - '0');
      }
      t.status = digits ? v : 0;
    }
    return size * n;
  }
  // An empty line ends a head. After a 1xx status another head follows, so nothing is decided yet.
  // After the final one it is settled whether the body is wanted, before its first byte arrives.
  if (bare.empty()) {
    t.at_head_start = true;
    if (t.status >= 100 && t.status < 200) return size * n;
    t.head_done = true;
    bool follow = wants_follow(t.status, *c->method, t.location.has_value());
    if (follow || (t.skip_error_body && t.status >= 400)) t.discard_body = true;
    return size * n;
  }
  size_t colon = bare.find(':');
  if (colon != std::string_view::npos) {
    std::string_view name = bare.substr(0, colon), value = bare.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // For content type and location the first value wins and later duplicates are ignored.
    // Repeated lengths are compared instead.
    if (ieq(name, "content-type") && !t.content_type) t.content_type = std::string(value);
    if (ieq(name, "location") && !t.location) t.location = std::string(value);
    if (ieq(name, "content-length")) {
      // Digits only; two different lengths leave the message's end unknown
      // (one reader's body end is another's next answer).
      std::uint64_t len = 0;
      // The whole value has to be one number that fits 64 bits: "12,12" stops at the comma and is
      // refused, as is a value that overflows. Lengths 5 and 5 pass, 5 and 6 conflict. bad_head
      // records the reason, since libcurl itself would only report a write error.
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), len);
      const bool digits = !value.empty() && value.front() != '-' && value.front() != '+';
      if (!digits || ec != std::errc() || end != value.data() + value.size()) {
        t.bad_head = "invalid Content-Length";
        return 0;
      }
      if (t.content_length && *t.content_length != len) {
        t.bad_head = "conflicting Content-Length";
        return 0;
      }
      t.content_length = len;
      // A known length lets the body grow once instead of doubling (each step
      // a fresh copy); never beyond the limit, whatever the peer announces.
      if (t.body.empty()) {
        t.body.reserve(static_cast<size_t>(std::min<std::uint64_t>(len, kBodyLimit)));
        t.body_advice = HugePageAdvice(t.body.data(), t.body.capacity());
      }
    }
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->discard_body) return 0;  // ends this transfer; the answer head is all we need
  // Checked before appending, so a body of exactly the limit is accepted and the buffer does not
  // grow past it.
  if (t->body.size() + len > kBodyLimit) {
    t->too_big = true;
    return 0;
  }
  t->body.append(data, len);
  return len;
}

// libcurl calls this once the connection is up and before the request goes out. The loop ignores
// the deadline while connecting, so this is where a connect that took too long is stopped before
// anything is sent.
int on_prereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  if (SteadyClock::now() >= t->deadline) {
    t->deadline_hit = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* addr) {
  auto* t = static_cast<Transfer*>(user);
  // Close-on-exec keeps the connection out of programs this process starts. The descriptor is
  // recorded so that any_connected() can examine it.
  int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  t->sockets.insert(fd);
  return fd;
}

int on_close_socket(void* user, curl_socket_t fd) {
  auto* t = static_cast<Transfer*>(user);
  // Forgotten before it is closed, because another thread may be given the same number right away
  // and any_connected() would then look at a foreign socket.
  t->sockets.erase(fd);
  return ::close(fd);
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Sorts libcurl's codes into the few labels used in failure texts. A timeout counts as a failed
// connection because the connect limit is the only timeout handed to libcurl; the overall deadline
// is reported elsewhere.
std::string kind_text(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "Dns Failed";
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
      return "Connection Failed";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "Bad Status";
    default:
      return "Network Error";
  }
}

}  // namespace

// Accepts the record either as an object or as an array of exactly five elements in the order
// method, url, headers, body, timeout. Method and url are required, and null counts as absent for
// the other three.
Result<HttpRequestInput> decode_http_request_input(const json& v) {
  HttpRequestInput in;
  if (v.is_array()) {
    static const char* kShort = "struct HttpRequestInput with 5 elements";
    size_t n = v.size();
    for (size_t i = 0; i < std::min<size_t>(n, 5); ++i) {
      const json& e = v[i];
      Status st = ok_status();
      switch (i) {
        case 0: {
          auto t = read_text(e);
          if (!t) return err(t.error());
          in.method = *t;
          break;
        }
        case 1: {
          auto t = read_text(e);
          if (!t) return err(t.error());
          in.url = *t;
          break;
        }
        case 2: st = read_headers(e, in); break;
        case 3: st = read_body(e, in); break;
        case 4: st = read_timeout(e, in); break;
      }
      if (!st) return err(st.error());
    }
    if (n < 5) return err("invalid length " + to_dec(static_cast<unsigned long long>(n)) + ", expected " + kShort);
    if (n > 5)
      return err("invalid length " + to_dec(static_cast<unsigned long long>(n)) +
                 ", expected fewer elements in array");
    return in;
  }
  if (!v.is_object()) return err(invalid_type_cause(v, "struct HttpRequestInput"));
  bool have_method = false, have_url = false;
  // With several bad fields the first in key order is reported, so a wrong body comes before a
  // wrong url. Unknown keys are ignored.
  for (auto it = v.begin(); it != v.end(); ++it) {  // ascending key order
    const std::string& k = it.key();
    const json& e = it.value();
    Status st = ok_status();
    if (k == "method") {
      auto t = read_text(e);
      if (!t) return err(t.error());
      in.method = *t;
      have_method = true;
    } else if (k == "url") {
      auto t = read_text(e);
      if (!t) return err(t.error());
      in.url = *t;
      have_url = true;
    } else if (k == "headers") {
      st = read_headers(e, in);
    } else if (k == "body") {
      st = read_body(e, in);
    } else if (k == "timeout_ms") {
      st = read_timeout(e, in);
    }
    if (!st) return err(st.error());
  }
  if (!have_method) return err("missing field `method`");
  if (!have_url) return err("missing field `url`");
  return in;
}

// Checks everything that can be checked without the network, then sends one request per pass of
// the loop until an answer or a failure ends it. HTTP error statuses are answers here, not
// failures. A failure with its second member true happened after the head had arrived, and its
// text carries no URL.
std::variant<HttpAnswer, HttpFailure> perform_http(const HttpRequestInput& req,
                                                   const HttpCallOptions& opts) {
  global_init();
  std::string ca_pem;
  long connect_ms;
  {
    // Copied so that the lock is not held during the transfer. A setting changed meanwhile affects
    // later requests only.
    std::lock_guard<std::mutex> lock(seams().mu);
    ca_pem = seams().ca_pem;
    connect_ms = seams().connect_timeout_ms;
  }

  auto parsed = parse_url(req.url);
  if (auto* f = std::get_if<HttpFailure>(&parsed)) return *f;
  UrlParts url = std::get<UrlParts>(parsed);
  const std::string first_origin = url.origin();

  // Deadline: from now, checked against overflow of the clock.
  const auto start = SteadyClock::now();
  const auto ms = opts.deadline_ms < 0 ? 0 : static_cast<std::uint64_t>(opts.deadline_ms);
  using ns = std::chrono::nanoseconds;
  const auto max_ns = static_cast<std::uint64_t>(std::numeric_limits<ns::rep>::max());
  const auto now_ns = static_cast<std::uint64_t>(start.time_since_epoch().count());
  // Divides the remaining range instead of multiplying ms, which could wrap. The clock's 64 bits
  // of nanoseconds hold about 9.2e12 ms, so the largest value a caller can pass ends here.
  if (ms > (max_ns - now_ns) / 1000000u)
    return HttpFailure{url.url + ": Network Error: Request deadline overflowed"};
  const auto deadline = start + ns(static_cast<ns::rep>(ms * 1000000u));

  // Method: the four common ones in upper case, anything else as given.
  std::string method = req.method;
  {
    // "post" is sent as "POST", but "patch" stays "patch", since methods are case-sensitive.
    std::string up = req.method;
    for (auto& c : up)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (up == "GET" || up == "POST" || up == "PUT" || up == "DELETE") method = up;
  }
  // The method is later written into the request line as it stands, so a space or line break in it
  // has to be refused here.
  if (!is_token(method)) return HttpFailure{url.url + ": Bad Header: invalid HTTP method"};

  // Page headers; a later name equal without regard to case replaces an earlier one.
  std::vector<std::pair<std::string, std::string>> headers;
  if (req.headers) {
    for (const auto& header : *req.headers) {
      // Named, not a structured binding: clang 14 cannot capture one in a lambda.
      const auto& name = header.first;
      const auto& value = header.second;
      if (!is_token(name)) return HttpFailure{url.url + ": Bad Header: invalid header name"};
      if (!is_field_value(value)) return HttpFailure{url.url + ": Bad Header: invalid header value"};
      // The message's framing is the client's own: a page value is dropped,
      // as a browser drops it (Content-Length: 0 with a body would smuggle a
      // second request onto the connection).
      if (is_framing_header(name)) continue;
      // The replaced entry is removed and the new one appended, so the later spelling and position
      // win. "Accept" followed by "accept" leaves only "accept".
      auto same = std::find_if(headers.begin(), headers.end(),
                               [&](const auto& h) { return ieq(h.first, name); });
      if (same != headers.end()) headers.erase(same);
      headers.emplace_back(name, value);
    }
  }
  auto has_header = [&](std::string_view n) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return ieq(h.first, n); });
  };

  // Declared first so it outlives the handles: closing cached connections
  // calls back into it.
  Transfer t;
  // Both handles live across redirects. The multi handle holds the connection cache, so a hop to
  // the same host can reuse its connection.
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!multi || !easy) return HttpFailure{url.url + ": Network Error: out of memory"};

  // A copy, because a redirect drops the body while the caller's request stays unchanged.
  std::optional<std::string> body = req.body;
  bool credentials_dropped = false;
  HttpAnswer answer;
  answer.first_url = url.url;
  int redirects = 0;
  t.deadline = deadline;
  t.skip_error_body = opts.skip_error_body;
  char errbuf[CURL_ERROR_SIZE];

  for (;;) {
    CURL* e = easy.get();
    // Clears the options of the previous hop but not the cached connections, so the options below
    // have to be set again on each pass.
    curl_easy_reset(e);
    t.status = 0;
    t.head_done = t.status_line_seen = t.discard_body = t.too_big = t.deadline_hit = false;
    t.at_head_start = true;
    t.content_type.reset();
    t.location.reset();
    t.content_length.reset();
    t.bad_head = nullptr;
    t.body.clear();
    errbuf[0] = 0;
    TransferCtx hctx{&t, &method};

    // Set once and not taken back: after going from origin A to B and back to A, the credentials
    // still stay out.
    if (url.origin() != first_origin) credentials_dropped = true;
    std::unique_ptr<curl_slist, SlistDeleter> list;
    auto add = [&](const std::string& line) {
      curl_slist* n = curl_slist_append(list.get(), line.c_str());
      // Appending to a list returns the same head pointer. Ownership is released first, because
      // reset() would otherwise free the list it is about to keep.
      if (n) {
        (void)list.release();
        list.reset(n);
      }
    };
    for (const auto& [name, value] : headers) {
      if (credentials_dropped && is_credential_header(name)) continue;
      // A trailing semicolon is libcurl's notation for a header with an empty value. "Name:" with
      // nothing after it would suppress the header instead.
      add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!has_header("user-agent")) add(std::string("User-Agent: ") + kUserAgent);
    if (!has_header("accept")) add("Accept: */*");
    // A name with nothing after the colon removes a header libcurl would add by itself, here the
    // form content type it assumes for posted data. The Expect line below likewise stops the wait
    // for a 100 Continue before a larger body.
    if (body && !has_header("content-type")) add("Content-Type:");
    add("Expect:");

    curl_easy_setopt(e, CURLOPT_URL, url.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed by the loop, which has to check the target, drop credentials, change
    // the method and count hops.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for timeouts, which would not work in a process with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    // libcurl asks for gzip and also decodes it, so on_body receives the plain bytes.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_blob blob{};
    if (!ca_pem.empty()) {
      blob.data = ca_pem.data();
      blob.len = ca_pem.size();
      // libcurl keeps only the pointer, so ca_pem has to live until the last transfer is over.
      blob.flags = CURL_BLOB_NOCOPY;
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &hctx);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_prereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, on_close_socket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, &t);
    // Changes only the word in the request line. HEAD therefore also needs the no-body option, or
    // libcurl would wait for a body that does not come.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "HEAD") curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    if (body) {
      // The explicit size lets the body contain NUL bytes. libcurl does not copy the data, so
      // `body` must not change until the handle has been removed.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body->data());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());

    // The multi interface is driven step by step so that the loop can apply its own deadline
    // between steps.
    curl_multi_add_handle(multi.get(), e);
    CURLcode rc = CURLE_OK;
    bool done = false;
    while (!done) {
      int running = 0;
      curl_multi_perform(multi.get(), &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE) {
          rc = msg->data.result;
          done = true;
        }
      }
      if (done) break;
      auto now = SteadyClock::now();
      // The deadline does not cover setting up the TCP connection.
      if (now >= deadline && t.any_connected()) {
        t.deadline_hit = true;
        break;
      }
      // Waits at most 50 ms for socket activity. Near the deadline the wait shrinks: 12.7 ms left
      // is cut to 12 and raised to 13, so the next check falls after the deadline and not just
      // before it.
      long wait_ms = 50;
      if (now < deadline) {
        auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        wait_ms = std::min<long>(wait_ms, static_cast<long>(left_ms));
      }
      curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait_ms), nullptr);
    }
    curl_multi_remove_handle(multi.get(), e);
    // The header list is freed at the end of this pass while the easy handle lives on, so the
    // handle has to let go of it first.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);

    const bool head = t.head_done;
    // Our own abort reasons are tested before libcurl's code, because a callback that stops a
    // transfer leaves only a general code behind. A deadline hit while a wanted body was arriving
    // gives the short text; before that, the text names the URL.
    if (t.deadline_hit) {
      if (head && !t.discard_body) return HttpFailure{kTimedOut, true};
      return HttpFailure{url.url + ": Network Error: " + kTimedOut};
    }
    if (t.too_big) return HttpFailure{kTooBig, true};
    if (t.bad_head) return HttpFailure{url.url + ": Bad Header: " + t.bad_head};
    // A write error is the expected end when on_body refused a body that is not wanted. The head
    // is complete then, and the pass goes on as a success.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.discard_body)) {
      std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      if (head) {
        long os = 0;
        curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os);
        // For a receive error the system's own wording, such as a connection reset, is used in
        // place of libcurl's.
        if (rc == CURLE_RECV_ERROR && os != 0) detail = os_error_text(static_cast<int>(os));
        return HttpFailure{detail, true};
      }
      std::string kind = kind_text(rc);
      if (rc == CURLE_WEIRD_SERVER_REPLY && t.status_line_seen && t.status != 0) kind = "Bad Header";
      return HttpFailure{url.url + ": " + kind + ": " + detail};
    }

    if (wants_follow(t.status, method, t.location.has_value())) {
      // The fifth redirect in a row arrives with the counter at 4 and fails, with 5 in the text.
      if (redirects == kMaxRedirects)
        return HttpFailure{url.url + ": Too Many Redirects: reached max redirects (" +
                           to_dec(kMaxRedirects + 1) + ")"};
      // Resolved against the current URL, not the first one, so a relative location works after
      // earlier hops too. A target with another scheme is refused here.
      auto next = parse_url(*t.location, &url.url);
      if (auto* f = std::get_if<HttpFailure>(&next)) return *f;
      ++redirects;
      // After 301, 302 or 303 a POST becomes a GET and a HEAD stays a HEAD. The body is dropped
      // for all followed redirects.
      if (t.status != 307 && t.status != 308 && method != "HEAD") method = "GET";
      body.reset();
      url = std::get<UrlParts>(next);
      continue;
    }

    // A body cut short is a failure, also where the announced length is
    // beyond what libcurl takes (it then reads to the connection's end).
    const bool bodiless = method == "HEAD" || t.status == 204 || t.status == 304;
    if (t.content_length && !bodiless && !t.discard_body) {
      curl_off_t got = 0;
      // Content-Length counts bytes as sent, so libcurl's download counter is compared and not
      // body.size(), which is measured after decoding. With 1000 announced and 600 received, the
      // text says 400 bytes remain.
      curl_easy_getinfo(e, CURLINFO_SIZE_DOWNLOAD_T, &got);
      const auto received = static_cast<std::uint64_t>(std::max<curl_off_t>(got, 0));
      if (received < *t.content_length)
        return HttpFailure{"transfer closed with " + to_dec(*t.content_length - received) +
                               " bytes remaining to read",
                           true};
    }

    answer.status = static_cast<std::uint16_t>(t.status);
    answer.content_type = t.content_type;
    answer.body = std::move(t.body);
    answer.final_url = url.url;
    answer.redirected = redirects > 0;
    return answer;
  }
}

CmdResult native_http_request(const json& input) {
  auto in = decode_http_request_input(input);
  if (!in) return err(invalid_args_text("input", "native_http_request", in.error()));
  HttpCallOptions opts;
  const std::uint64_t ms = in->timeout_ms.value_or(kDefaultTimeoutMs);
  // Beyond the clock's range: the overflow check in perform_http answers it.
  opts.deadline_ms = ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                         ? std::numeric_limits<std::int64_t>::max()
                         : static_cast<std::int64_t>(ms);
  auto r = perform_http(*in, opts);
  // Only a transfer that failed becomes an error. A 404 or 500 answer is returned like any other,
  // with its status and body for the page to judge.
  if (auto* f = std::get_if<HttpFailure>(&r)) return err(f->text);
  auto& a = std::get<HttpAnswer>(r);
  ojson out = ojson::object();
  // Room for the three keys at once: growing the record moves its entries by
  // copy (their keys are const), and one of them is the body.
  out.get_ref<ojson::object_t&>().reserve(3);
  out["status"] = a.status;
  // The body may hold any bytes, while JSON text has to be valid UTF-8, so it is converted here.
  // Binary content therefore does not reach the page byte for byte.
  out["body"] = into_valid_utf8(std::move(a.body));
  ojson hs = ojson::object();
  // Of the answer's headers only the content type is passed on, and the object stays empty when
  // there was none.
  if (a.content_type) hs["content-type"] = lossy_utf8(*a.content_type);
  out["headers"] = std::move(hs);
  return out;
}

// Unlike native_http_request, this treats a status of 400 or more as a failure. On success the
// body is returned as a plain string, without trimming or checking that it is an address.
CmdResult check_public_ip() {
  HttpRequestInput in;
  in.method = "GET";
  {
    std::lock_guard<std::mutex> lock(seams().mu);
    in.url = seams().public_ip_url;
  }
  HttpCallOptions opts;
  opts.deadline_ms = kPublicIpTimeoutMs;
  // An error answer is reported by its status alone, so its body need not be downloaded.
  opts.skip_error_body = true;
  auto r = perform_http(in, opts);
  if (auto* f = std::get_if<HttpFailure>(&r)) {
    // A failure while the body was being read is passed on without the prefix; earlier failures
    // get it.
    if (f->body_phase) return err(f->text);
    return err("Failed to check IP: " + f->text);
  }
  auto& a = std::get<HttpAnswer>(r);
  if (a.status >= 400) {
    std::string t = a.final_url + ": status code " + to_dec(static_cast<unsigned>(a.status));
    if (a.redirected) t += " (redirected from " + a.first_url + ")";
    return err("Failed to check IP: " + t);
  }
  return ojson(into_valid_utf8(std::move(a.body)));
}

namespace {
struct HttpArgs {
  json input;  // the record, read by native_http_request
};

// A request's own overall limit, or its default. Only `timeout_ms` is read:
// this runs inside WebKit's message signal, and the record may hold 8 MiB of
// body, which the task decodes (and checks) on its own.
std::optional<std::chrono::milliseconds> http_request_bound(const json& args) {
  auto it = args.find("input");
  if (it == args.end()) return std::nullopt;
  // Stays null when an object has no timeout_ms, and the default of 15000 ms then applies. An
  // array needs all five elements, as the decoder would refuse any other length.
  const json* limit = nullptr;
  if (it->is_object()) {
    if (auto t = it->find("timeout_ms"); t != it->end()) limit = &*t;
  } else if (it->is_array() && it->size() == 5) {
    limit = &(*it)[4];
  } else {
    return std::nullopt;  // refused at once
  }
  HttpRequestInput in;
  if (limit && !read_timeout(*limit, in)) return std::nullopt;  // refused at once
  const std::uint64_t ms = in.timeout_ms.value_or(kDefaultTimeoutMs);
  // No limit, or one beyond any wait worth keeping: nothing to time.
  constexpr std::uint64_t kDay = 24ull * 3600 * 1000;
  // One day is 86400000 ms. A value of exactly that is still timed, one more is not.
  if (ms == 0 || ms > kDay) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}
}  // namespace

// Tasks: a request can take 15-30 s and the window must not freeze meanwhile.
void register_http_commands(CommandRegistry& reg) {
  reg.add(declare_command<HttpArgs>("native_http_request", Runs::Task, CallBound::read_from_args(http_request_bound),
                                    {arg("input", &HttpArgs::input)},
                                    [](HttpArgs& a, CallContext&) -> CmdResult {
                                      return native_http_request(a.input);
                                    }));
  // The command's bound equals the deadline that check_public_ip gives its request.
  reg.add(declare_command<NoArgs>("check_public_ip", Runs::Task, CallBound::fixed_at(std::chrono::milliseconds(kPublicIpTimeoutMs)), {},
                                  [](NoArgs&, CallContext&) -> CmdResult { return check_public_ip(); }));
}

namespace http_test {
// The settings reach perform_http as copies, so tests have to set them before starting the request
// they are meant for.
void set_extra_ca_pem(std::string pem) {
  std::lock_guard<std::mutex> lock(seams().mu);
  seams().ca_pem = std::move(pem);
}
void set_connect_timeout_ms(long ms) {
  std::lock_guard<std::mutex> lock(seams().mu);
  seams().connect_timeout_ms = ms;
}
void set_public_ip_url(std::string url) {
  std::lock_guard<std::mutex> lock(seams().mu);
  seams().public_ip_url = std::move(url);
}
}  // namespace http_test

}  // namespace velmora
