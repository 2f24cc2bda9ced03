/*
 * Sends requests through native_http_request and check_public_ip to a local fixture and compares
 * results and error texts, mostly word for word. Requests go in as JSON, answers come back as a
 * CmdResult, and what really went over the wire is read from the /echo answer or from the
 * fixture's request log. One fixture serves the whole process, so that log has to be cleared
 * before requests are counted. Trust, connect time-out and public IP address are process-wide
 * settings changed through http_test; SetUp puts the first two back before each fixture-based
 * test. Where a peer has to stall or refuse at the TCP level, a raw listening socket replaces the
 * fixture.
 */
#include "commands/system/http_bridge.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fakes/http/fixture.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;
using testing::HttpFixture;

// Built on first use and shared by every later caller, so its request log carries over from one
// test to the next. The argument-reading tests do not call it and start no server when run alone.
HttpFixture& fx() {
  static HttpFixture f;
  return f;
}

class HttpBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    http_test::set_extra_ca_pem(fx().ca_pem());
    // Some tests shorten this time-out and leave it so; setting it here again keeps their value
    // from reaching the next test.
    http_test::set_connect_timeout_ms(30000);
    fx().clear_requests();
  }
  void TearDown() override { http_test::set_extra_ca_pem(""); }

  static CmdResult call(const json& input) { return native_http_request(input); }
  static json get(const std::string& url) { return json{{"method", "GET"}, {"url", url}}; }
  // Flattens success and failure into one string, so a single comparison covers the whole result;
  // the ERR prefix marks which of the two it was. The expected texts also fix the member order
  // status, body, headers, so reordering them in the answer breaks many tests here.
  static std::string dump(const CmdResult& r) { return r ? dump_compact(*r) : "ERR " + r.error(); }
  // The request the fixture's /echo saw, from the answer body.
  static json echoed(const CmdResult& r) {
    // A failed call is recorded without ending the test, and an empty object stands for the echo.
    // On success the body is itself JSON text inside the JSON answer, hence the second parse.
    EXPECT_TRUE(r.ok()) << r.error();
    if (!r) return json::object();
    return json::parse((*r)["body"].get<std::string>());
  }
  // The echo lists headers as name and value pairs, so repeated names stay visible; this returns
  // the first match, ignoring case. An absent header gives nullopt, which differs from a header
  // sent with an empty value.
  static std::optional<std::string> header(const json& echo, const std::string& name) {
    for (const auto& h : echo["headers"]) {
      std::string n = h[0];
      // The sizes are compared first because this form of std::equal takes its length from n alone
      // and would read past the end of a shorter name.
      if (n.size() == name.size() &&
          std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return h[1].get<std::string>();
    }
    return std::nullopt;
  }
};

// ---- argument reading ----

TEST(HttpInput, DecodeCausesInBothForms) {
  // The first cause met while reading wins. In the array form, elements are read in order before
  // the length is judged: ["GET",5] complains about the 5, not about having two elements, and a -3
  // in fifth place is reported although a sixth element follows. Four good elements fail as length
  // 4, six as too many.
  struct Case {
    const char* input;
    const char* result;  // "ok" or the cause
  } cases[] = {
      {R"({"method":"GET","url":"http://x/"})", "ok"},
      {R"({"method":"GET","url":"http://x/","headers":null,"body":null,"timeout_ms":null,"extra":[1]})", "ok"},
      {R"({"url":"http://x/"})", "missing field `method`"},
      {R"({"method":"GET"})", "missing field `url`"},
      {R"({})", "missing field `method`"},
      {R"({"url":5,"method":7})", "invalid type: integer `7`, expected a string"},
      {R"({"method":null,"url":"u"})", "invalid type: null, expected a string"},
      {R"({"method":"GET","url":"u","headers":[]})", "invalid type: sequence, expected a map"},
      {R"({"method":"GET","url":"u","headers":{"a":"1","b":2}})", "invalid type: integer `2`, expected a string"},
      {R"({"method":"GET","url":"u","body":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"method":"GET","url":"u","timeout_ms":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"method":"GET","url":"u","timeout_ms":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"method":"GET","url":"u","timeout_ms":"5"})", "invalid type: string \"5\", expected u64"},
      {R"({"method":"GET","url":"u","timeout_ms":18446744073709551615})", "ok"},
      // keys are visited in ascending order: body before method
      {R"({"method":1,"body":2})", "invalid type: integer `2`, expected a string"},
      {R"(["GET","http://x/",null,null,null])", "ok"},
      {R"(["GET","http://x/",{"a":"b"},"",5])", "ok"},
      {R"(["GET","http://x/",null,null])", "invalid length 4, expected struct HttpRequestInput with 5 elements"},
      {R"([])", "invalid length 0, expected struct HttpRequestInput with 5 elements"},
      {R"(["GET","http://x/",null,null,null,null])", "invalid length 6, expected fewer elements in array"},
      {R"(["GET",5])", "invalid type: integer `5`, expected a string"},
      {R"(["GET","u",null,null,-3,1])", "invalid value: integer `-3`, expected u64"},
      {R"("GET")", "invalid type: string \"GET\", expected struct HttpRequestInput"},
      {R"(7)", "invalid type: integer `7`, expected struct HttpRequestInput"},
  };
  for (const auto& c : cases) {
    auto r = decode_http_request_input(json::parse(c.input));
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.result) << c.input;
  }
  // The array form is positional: method, url, headers, body, timeout_ms. The method stays "get"
  // here, so changing its case is no part of decoding; it happens later, when the request is made.
  auto r = decode_http_request_input(json::parse(R"(["get","u",{"A":"1"},"b",7])"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "get");
  EXPECT_EQ(r->body, "b");
  EXPECT_EQ(r->timeout_ms, 7u);
  ASSERT_TRUE(r->headers);
  EXPECT_EQ(r->headers->at(0).first, "A");
}

TEST(HttpInput, CommandWrapsTheCause) {
  // The missing method is found before the URL is used, so nothing has to listen there. The
  // command puts its own prefix before the decoder's cause; the dispatcher test at the end pins
  // the other text, for a call without the input key.
  auto r = native_http_request(json::parse(R"({"url":"http://127.0.0.1:9/"})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `input` for command `native_http_request`: missing field `method`");
}

// ---- answers ----

TEST_F(HttpBridge, ErrorStatusIsAResultWithItsContentType) {
  // A status such as 404 or 503 is a successful result for this command, while check_public_ip
  // turns one into an error. Of the answer's headers the expected texts hold just content-type,
  // and when the server sends none the headers member is an empty object, not null.
  EXPECT_EQ(dump(call(get(fx().http("/nowhere")))),
            R"({"status":404,"body":"{\"error\":\"not found\"}","headers":{"content-type":"application/json"}})");
  EXPECT_EQ(dump(call(get(fx().http("/status/503?body=down")))), R"({"status":503,"body":"down","headers":{}})");
  EXPECT_EQ(dump(call(get(fx().http("/noct")))), R"({"status":200,"body":"plain","headers":{}})");
  EXPECT_EQ(dump(call(get(fx().http("/ctcase")))), R"({"status":200,"body":"x","headers":{"content-type":"text/x-case"}})");
  // A 3xx that is not followed is the final answer.
  EXPECT_EQ(dump(call(get(fx().http("/status/304")))), R"({"status":304,"body":"","headers":{}})");
  // This redirect names a target and is still handed back, so 300 does not count among the codes
  // that are followed.
  auto r = call(get(fx().http("/redirect/300?to=/echo")));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["status"], 300);
}

TEST_F(HttpBridge, MethodsHeadersAndBodies) {
  json e = echoed(call(get(fx().http("/echo"))));
  EXPECT_EQ(e["method"], "GET");
  // Without a body no length is announced at all; further down, an empty string as body does send
  // a length of 0. The two cases must stay distinct.
  EXPECT_FALSE(e["has_content_length"].get<bool>());
  EXPECT_EQ(header(e, "accept"), "*/*");
  EXPECT_EQ(header(e, "accept-encoding"), "gzip");
  EXPECT_TRUE(header(e, "user-agent").has_value());
  EXPECT_FALSE(header(e, "expect").has_value());

  // The first four names are upper-cased whatever their spelling, but "Patch" goes out unchanged.
  // Upper-casing every method would break that row.
  struct M {
    const char* given;
    const char* sent;
  } methods[] = {{"get", "GET"}, {"pOsT", "POST"}, {"put", "PUT"}, {"delete", "DELETE"},
                 {"Patch", "Patch"}, {"PATCH", "PATCH"}, {"OPTIONS", "OPTIONS"}};
  for (const auto& m : methods) {
    json in = {{"method", m.given}, {"url", fx().http("/echo")}};
    EXPECT_EQ(echoed(call(in))["method"], m.sent) << m.given;
  }

  // An empty body is a body of length 0; GET may carry a body.
  json in = {{"method", "POST"}, {"url", fx().http("/echo")}, {"body", ""}};
  e = echoed(call(in));
  EXPECT_EQ(header(e, "content-length"), "0");
  in = {{"method", "GET"}, {"url", fx().http("/echo")}, {"body", "hello"}};
  e = echoed(call(in));
  EXPECT_EQ(e["body"], "hello");

  // 2 MiB: no Expect, and no Content-Type the page did not ask for.
  in = {{"method", "PUT"}, {"url", fx().http("/echo")}, {"body", std::string(2 << 20, 'q')}};
  // libcurl may add Expect: 100-continue to a large upload and a form Content-Type to a POST by
  // itself. The size is chosen to bring out the first, and both must be absent from what the
  // fixture received.
  e = echoed(call(in));
  EXPECT_EQ(e["body"].get<std::string>().size(), size_t(2 << 20));
  EXPECT_FALSE(header(e, "expect").has_value());
  EXPECT_FALSE(header(e, "content-type").has_value());

  // Page headers: names differing only in case send one; own values replace defaults.
  in = {{"method", "POST"},
        {"url", fx().http("/echo")},
        {"headers", {{"X-Dup", "1"}, {"x-dup", "2"}, {"Accept", "application/json"},
                     {"Content-Type", "application/json"}, {"User-Agent", "mine"}}},
        {"body", "{}"}};
  e = echoed(call(in));
  // Both spellings are counted because the test does not fix which of the two survives, just that
  // one header is sent.
  int dups = 0;
  for (const auto& h : e["headers"])
    if (h[0].get<std::string>() == "X-Dup" || h[0].get<std::string>() == "x-dup") ++dups;
  EXPECT_EQ(dups, 1);
  EXPECT_EQ(header(e, "accept"), "application/json");
  EXPECT_EQ(header(e, "content-type"), "application/json");
  EXPECT_EQ(header(e, "user-agent"), "mine");

  // HEAD answers no body.
  auto r = call(json{{"method", "HEAD"}, {"url", fx().http("/size/100")}});
  EXPECT_EQ(dump(r), R"({"status":200,"body":"","headers":{"content-type":"text/plain"}})");
}

TEST_F(HttpBridge, RedirectMatrix) {
  // The rows amount to two rules. 301, 302 and 303 turn the method into GET, except that HEAD
  // stays HEAD. 307 and 308 keep the method but are followed for GET, HEAD and OPTIONS alone;
  // POST, PUT and DELETE get the redirect itself back. The method decides, not the body: 308 GET
  // with a body is followed, 307 DELETE without one is not.
  struct Case {
    int code;
    const char* method;
    bool body;
    // expected at the target, or followed=false: the redirect itself is the answer
    bool followed;
    const char* target_method;
  } cases[] = {
      {301, "POST", true, true, "GET"},   {302, "POST", true, true, "GET"},
      {303, "POST", true, true, "GET"},   {303, "PUT", true, true, "GET"},
      {301, "DELETE", false, true, "GET"}, {302, "HEAD", false, true, "HEAD"},
      {303, "HEAD", false, true, "HEAD"},  {307, "GET", false, true, "GET"},
      {308, "GET", true, true, "GET"},     {307, "OPTIONS", false, true, "OPTIONS"},
      {308, "HEAD", false, true, "HEAD"},  {307, "POST", true, false, nullptr},
      {308, "PUT", true, false, nullptr},  {307, "DELETE", false, false, nullptr},
  };
  for (const auto& c : cases) {
    // SetUp clears the log once per test, while this loop counts requests per row.
    fx().clear_requests();
    json in = {{"method", c.method},
               {"url", fx().http("/redirect/" + std::to_string(c.code) + "?to=/echo")}};
    if (c.body) in["body"] = "payload";
    auto r = call(in);
    ASSERT_TRUE(r) << c.code << c.method << r.error();
    // The target is judged from the log and not from the /echo answer, because a HEAD answer has
    // no body to parse.
    auto reqs = fx().requests();
    std::string label = std::to_string(c.code) + " " + c.method;
    if (!c.followed) {
      EXPECT_EQ((*r)["status"], c.code) << label;
      // One logged request shows that the target was not contacted, which the status alone would
      // not prove.
      EXPECT_EQ(reqs.size(), 1u) << label;
      continue;
    }
    EXPECT_EQ((*r)["status"], 200) << label;
    ASSERT_EQ(reqs.size(), 2u) << label;
    EXPECT_EQ(reqs[0]["method"], c.method) << label;
    EXPECT_EQ(reqs[0]["body"], c.body ? "payload" : "") << label;
    EXPECT_EQ(reqs[1]["method"], c.target_method) << label;
    EXPECT_EQ(reqs[1]["body"], "") << label;  // never resent
    EXPECT_FALSE(reqs[1]["has_content_length"].get<bool>()) << label;
  }
  // A redirect without Location is the final answer.
  auto r = call(get(fx().http("/status/302")));
  EXPECT_EQ((*r)["status"], 302);
  // Relative and absolute targets, across to the TLS listener.
  r = call(get(fx().http("/redirect/302?to=" + fx().https("/echo"))));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(echoed(r)["tls"].get<bool>());
}

TEST_F(HttpBridge, AtMostFourRedirects) {
  // Four redirects are followed and the fifth is refused, although the message speaks of 5.
  // Starting at /chain/5, four hops lead to /chain/1, whose own redirect is one too many; the
  // error names that address, not the one asked for.
  auto r = call(get(fx().http("/chain/4")));
  EXPECT_EQ(dump(r), R"({"status":200,"body":"done","headers":{"content-type":"text/plain"}})");
  r = call(get(fx().http("/chain/5")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fx().http("/chain/1") + ": Too Many Redirects: reached max redirects (5)");
}

TEST_F(HttpBridge, CredentialsDroppedOnlyAcrossOrigins) {
  json hs = {{"Authorization", "Bearer secret"}, {"Cookie", "sid=1"},
             {"Proxy-Authorization", "Basic cHJveHk6c2VjcmV0"}, {"X-Keep", "k"}};
  // This redirect stays on the same host, port and scheme, so the credentials have to arrive
  // unchanged.
  json in = {{"method", "GET"}, {"url", fx().http("/redirect/302?to=/echo")}, {"headers", hs}};
  json e = echoed(call(in));
  EXPECT_EQ(header(e, "authorization"), "Bearer secret");
  EXPECT_EQ(header(e, "cookie"), "sid=1");
  EXPECT_EQ(header(e, "proxy-authorization"), "Basic cHJveHk6c2VjcmV0");

  // The first pass goes to the second port and back to the first one: the credentials are dropped
  // on the way out and stay dropped, though the last hop is the original origin again. The second
  // pass keeps the host but moves to the TLS listener.
  for (const std::string& target : {fx().http2("/echo"), fx().https("/echo")}) {
    // Another port (or scheme) is another origin; going back does not restore them.
    in["url"] = fx().http("/redirect/307?to=" + fx().http2("/redirect/302?to=" + fx().http("/echo")));
    if (target == fx().https("/echo")) in["url"] = fx().http("/redirect/301?to=" + target);
    e = echoed(call(in));
    EXPECT_FALSE(header(e, "authorization").has_value()) << target;
    EXPECT_FALSE(header(e, "cookie").has_value()) << target;
    EXPECT_FALSE(header(e, "proxy-authorization").has_value()) << target;
    // An ordinary header survives the change of origin, so the client must remove the named
    // credentials and not the page's headers as a whole.
    EXPECT_EQ(header(e, "x-keep"), "k") << target;
  }
}

TEST_F(HttpBridge, DeadlineCoversHeadAndBody) {
  json in = {{"method", "GET"}, {"url", fx().http("/slowhead?ms=3000")}, {"timeout_ms", 300}};
  auto t0 = Clock::now();
  auto r = call(in);
  auto took = Clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fx().http("/slowhead?ms=3000") + ": Network Error: timed out reading response");
  // The server waits 3000 ms, so staying under 1500 shows that the 300 ms deadline ended the call.
  // The lower bound is 290 and not 300 to leave room for timer rounding.
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_GE(took, std::chrono::milliseconds(290));

  // The 300 ms deadline is still in the input. Now the head arrives in time and the body does not,
  // and the error comes without the URL and "Network Error" prefix that a failure before the head
  // carries.
  in["url"] = fx().http("/slowbody?ms=3000");
  r = call(in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "timed out reading response");

  // 0 leaves no time: nothing is even sent.
  fx().clear_requests();
  in = {{"method", "GET"}, {"url", fx().http("/echo")}, {"timeout_ms", 0}};
  r = call(in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fx().http("/echo") + ": Network Error: timed out reading response");
  EXPECT_TRUE(fx().requests().empty());

  // A deadline beyond the clock's range.
  in["timeout_ms"] = 18446744073709551615ull;
  // The decoder accepts this largest u64 value, as the table above shows, so the overflow has to
  // be caught when the deadline is computed, before anything is sent.
  r = call(in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fx().http("/echo") + ": Network Error: Request deadline overflowed");
}

// A listener whose accept queue is full: SYNs are dropped, connecting hangs.
struct StuckListener {
  int fd = -1;
  // Client sockets that occupy the accept queue; they must stay open for as long as connecting is
  // meant to hang.
  std::vector<int> fillers;
  int port = 0;
  StuckListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 0);
    // The socket was bound to port 0, so the kernel picked the port. Reading the address back
    // gives the tests their URL and the fillers below their destination.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // On Linux a backlog of 0 still lets one connection into the queue, so a single filler might
    // not be enough to block the next one.
    for (int i = 0; i < 3; ++i) {
      // Non-blocking, because a filler whose SYN is dropped would otherwise hang the constructor
      // itself.
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers.push_back(c);
    }
    // Gives the loopback handshakes time to finish, so that the queue is full before a test
    // connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Empties the queue so the next SYN retry gets through.
  void drain() {
    for (int c : fillers) ::close(c);
    fillers.clear();
    pollfd p{fd, POLLIN, 0};
    // A zero time-out takes what is already queued and returns at once, so drain can be called
    // repeatedly without blocking.
    while (::poll(&p, 1, 0) > 0) {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) break;
      // Accepted sockets are kept until the destructor. Closing them here would let the client see
      // the connection end, when the test wants a peer that stays silent.
      accepted.push_back(c);
    }
  }
  std::vector<int> accepted;
  ~StuckListener() {
    for (int c : fillers) ::close(c);
    for (int c : accepted) ::close(c);
    ::close(fd);
  }
};

TEST_F(HttpBridge, ConnectTimeOutIsNotTheDeadline) {
  StuckListener l;
  // The connect time-out is set well above the 100 ms deadline: a client that counted connecting
  // against the deadline would fail near 100 ms and miss the lower bound of 1400.
  http_test::set_connect_timeout_ms(1500);
  const std::string url = "http://127.0.0.1:" + std::to_string(l.port) + "/";
  json in = {{"method", "GET"}, {"url", url}, {"timeout_ms", 100}};
  auto t0 = Clock::now();
  auto r = call(in);
  auto took = Clock::now() - t0;
  ASSERT_FALSE(r);
  // Bounded by the connect time-out, not by the 100 ms deadline.
  EXPECT_EQ(r.error().rfind(url + ": Connection Failed: ", 0), 0u) << r.error();
  EXPECT_GE(took, std::chrono::milliseconds(1400));
  EXPECT_LT(took, std::chrono::milliseconds(4000));
}

TEST_F(HttpBridge, ConnectionEstablishedAfterTheDeadlineFailsAtOnce) {
  StuckListener l;
  // Long enough not to end the attempt first: the connection is meant to succeed late, after the
  // 200 ms deadline has passed, and only then fail.
  http_test::set_connect_timeout_ms(10000);
  const std::string url = "http://127.0.0.1:" + std::to_string(l.port) + "/";
  std::thread drainer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    l.drain();
    // Accept the client's connection once its SYN retry arrives.
    for (int i = 0; i < 100; ++i) {
      // Freeing the queue does not wake the client; it gets through when its kernel resends the
      // SYN, on Linux after about one second and then at growing intervals. A hundred rounds of 50
      // ms cover about five seconds of such retries.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      l.drain();
    }
  });
  json in = {{"method", "GET"}, {"url", url}, {"timeout_ms", 200}};
  auto t0 = Clock::now();
  auto r = call(in);
  auto took = Clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), url + ": Network Error: timed out reading response");
  // Draining starts at 400 ms, so a shorter time would mean that the call gave up at its 200 ms
  // deadline while still connecting.
  EXPECT_GE(took, std::chrono::milliseconds(400));
  EXPECT_LT(took, std::chrono::milliseconds(8000));
  // The thread works on l through a reference, so it has to end before l is destroyed.
  drainer.join();
}

TEST_F(HttpBridge, TenMebibyteBoundary) {
  // 10 x 1024 x 1024 = 10485760 bytes are still accepted. One byte more fails the whole request;
  // the body is not cut to fit.
  auto r = call(get(fx().http("/size/10485760")));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["body"].get<std::string>().size(), 10485760u);
  r = call(get(fx().http("/size/10485761")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "response too big for into_string");
  // The limit is on the decoded text.
  r = call(get(fx().http("/gzip/10485761")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "response too big for into_string");
}

TEST_F(HttpBridge, GzipAndInvalidUtf8) {
  auto r = call(get(fx().http("/gzip/5000")));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["body"], std::string(5000, 'z'));
  // The bytes are a, an invalid ff, b, and the first two bytes of a three-byte sequence. The ff
  // becomes one U+FFFD, and the unfinished e2 82 becomes one as well, not two.
  r = call(get(fx().http("/hex/61ff62e282")));
  ASSERT_TRUE(r) << r.error();
  // The literal is split before the b, which would otherwise be read as a further hex digit of
  // \xBD.
  EXPECT_EQ((*r)["body"], "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST_F(HttpBridge, TlsVerifiedAgainstTheTrustStore) {
  auto r = call(get(fx().https("/echo")));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(echoed(r)["tls"].get<bool>());
  // Without the test CA the built-in roots do not know the fixture.
  http_test::set_extra_ca_pem("");
  // The same URL was fetched successfully a moment ago, so nothing verified for that call may
  // carry over once the CA is withdrawn.
  r = call(get(fx().https("/echo")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind(fx().https("/echo") + ": Connection Failed: ", 0), 0u) << r.error();
}

TEST_F(HttpBridge, OnlyHttpAndHttps) {
  // The file really exists, so the refusal cannot be put down to a missing file.
  char tmpl[] = "/tmp/velmora-secret.XXXXXX";
  int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string file_url = std::string("file://") + tmpl;
  // The last two rows reach the foreign scheme through a redirect. The check therefore has to run
  // on every hop, and the error names the target, not the address first asked for.
  struct Case {
    std::string url, error;
  } cases[] = {
      {file_url, file_url + ": Unknown Scheme: unknown scheme 'file'"},
      {"ftp://127.0.0.1/x", "ftp://127.0.0.1/x: Unknown Scheme: unknown scheme 'ftp'"},
      {fx().http("/redirect/302?to=") + file_url, file_url + ": Unknown Scheme: unknown scheme 'file'"},
      {fx().http("/redirect/301?to=gopher://127.0.0.1/"), "gopher://127.0.0.1/: Unknown Scheme: unknown scheme 'gopher'"},
  };
  for (const auto& c : cases) {
    auto r = call(get(c.url));
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.error);
  }
  // A NUL anywhere would cut the URL short in the C library.
  fx().clear_requests();
  // The explicit lengths are needed because a string built from a plain literal would stop at the
  // NUL: one NUL plus 14 characters make 15 here, one plus 5 make 6 below.
  const std::string nul_host = fx().http("") + std::string("\0.evil.example/", 15);
  const std::string nul_path = fx().http("/echo") + std::string("\0/more", 6);
  for (const std::string& bad : {std::string("not a url"), std::string(), std::string("http://"),
                                 std::string("/relative"), nul_host, nul_path}) {
    auto r = call(get(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().rfind("Bad URL: ", 0), 0u) << bad << " -> " << r.error();
  }
  EXPECT_EQ(call(get(nul_host)).error(), "Bad URL: failed to parse URL: the URL holds a NUL character");
  EXPECT_TRUE(fx().requests().empty()) << "a NUL URL reached the fixture";
  ::unlink(tmpl);
}

TEST_F(HttpBridge, InjectionRefusedBeforeSending) {
  const std::string url = fx().http("/echo");
  struct Case {
    json input;
    std::string error;
  } cases[] = {
      {{{"method", "GET"}, {"url", url}, {"headers", {{"X-A", "v\r\nX-Evil: 1"}}}}, url + ": Bad Header: invalid header value"},
      {{{"method", "GET"}, {"url", url}, {"headers", {{"X-A", "v\nb"}}}}, url + ": Bad Header: invalid header value"},
      {{{"method", "GET"}, {"url", url}, {"headers", {{"X-A", std::string("v\0b", 3)}}}}, url + ": Bad Header: invalid header value"},
      {{{"method", "GET"}, {"url", url}, {"headers", {{"X-A\r\nX-Evil", "1"}}}}, url + ": Bad Header: invalid header name"},
      {{{"method", "GET"}, {"url", url}, {"headers", {{"Bad Name", "1"}}}}, url + ": Bad Header: invalid header name"},
      {{{"method", "GET"}, {"url", url}, {"headers", {{"", "1"}}}}, url + ": Bad Header: invalid header name"},
      {{{"method", "GET / HTTP/1.1\r\nX-Evil: 1\r\n\r\nGET"}, {"url", url}}, url + ": Bad Header: invalid HTTP method"},
      {{{"method", std::string("GE\0T", 4)}, {"url", url}}, url + ": Bad Header: invalid HTTP method"},
  };
  // The log is not cleared between rows, so the one check after the loop covers all eight.
  for (const auto& c : cases) {
    auto r = call(c.input);
    ASSERT_FALSE(r) << c.input.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(fx().requests().empty()) << "the fixture saw a request";
}

// The framing of the request is the client's own: page values for these
// headers are dropped, so a body cannot be made to look like a second request.
TEST_F(HttpBridge, FramingHeadersAreTheClientsOwn) {
  const json hs = {{"Content-Length", "0"}, {"Transfer-Encoding", "chunked"},
                   {"Host", "evil.example"}, {"Connection", "close"},
                   {"Expect", "100-continue"}, {"X-Keep", "k"}};
  // If the page's Content-Length of 0 were sent, the server would end the first request before the
  // body and read these bytes as a second one.
  const std::string smuggled = "GET /echo?smuggled=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  json e = echoed(call({{"method", "POST"}, {"url", fx().http("/echo")}, {"headers", hs}, {"body", smuggled}}));
  EXPECT_EQ(e["body"], smuggled);
  EXPECT_EQ(header(e, "content-length"), std::to_string(smuggled.size()));
  EXPECT_FALSE(header(e, "transfer-encoding").has_value());
  EXPECT_FALSE(header(e, "connection").has_value());
  EXPECT_FALSE(header(e, "expect").has_value());
  EXPECT_EQ(header(e, "host"), fx().http("").substr(7));
  EXPECT_EQ(header(e, "x-keep"), "k");
  // A second request would be handled after the first answer, so it gets time to show up in the
  // log before the count.
  usleep(200000);
  EXPECT_EQ(fx().requests().size(), 1u) << "the fixture saw a second request";
}

// The announced length holds the answer to its end: a body cut short (also
// under a length beyond libcurl's range) and two different lengths are
// failures, never a complete-looking answer.
TEST_F(HttpBridge, AnnouncedLengthIsKept) {
  // Encodes a complete answer, line ends included, as hex so that it fits into a URL path; "HT"
  // becomes 4854.
  auto raw = [](const std::string& head_and_body) {
    std::string hex;
    static const char* d = "0123456789abcdef";
    // Unsigned, because a byte of 0x80 or more in a signed char would give a negative index after
    // the shift.
    for (unsigned char c : head_and_body) {
      hex.push_back(d[c >> 4]);
      hex.push_back(d[c & 15]);
    }
    return fx().http("/raw/" + hex);
  };
  // The remaining count is the announced length less the 3 bytes received: 10 - 3 = 7, and
  // 18446744073709551615 - 3 ends in 612, which shows that the full 64-bit value is kept. A cut
  // body is reported without the URL, a bad length in the head with it.
  struct Case {
    const char* what;
    std::string answer;
    std::string want;  // the dumped result; a %s stands for the URL
  } cases[] = {
      {"length beyond libcurl's range, 3 bytes then close",
       "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\nabc",
       "ERR transfer closed with 18446744073709551612 bytes remaining to read"},
      {"an ordinary cut body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
       "ERR transfer closed with 7 bytes remaining to read"},
      {"two different lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde",
       "ERR %s: Bad Header: conflicting Content-Length"},
      {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: 3x\r\n\r\nabc",
       "ERR %s: Bad Header: invalid Content-Length"},
      {"the same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc",
       R"({"status":200,"body":"abc","headers":{}})"},
      {"no body owed by a 204", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n",
       R"({"status":204,"body":"","headers":{}})"},
  };
  for (const auto& c : cases) {
    const std::string url = raw(c.answer);
    std::string want = c.want;
    if (auto p = want.find("%s"); p != std::string::npos) want.replace(p, 2, url);
    EXPECT_EQ(dump(call(get(url))), want) << c.what;
  }
  // A gzip answer's length counts the bytes on the wire, not the decoded ones.
  auto r = call(get(fx().http("/gzip/100000")));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["body"].get<std::string>().size(), 100000u);
}

// Only the first line of an answer head is its status line.
TEST_F(HttpBridge, HeaderLineThatLooksLikeAStatusLine) {
  EXPECT_EQ(dump(call(get(fx().http("/httpline")))),
            R"({"status":200,"body":"ok","headers":{"content-type":"text/plain"}})");
}

TEST_F(HttpBridge, ProxyEnvironmentIgnored) {
  StuckListener proxy;  // would hang the request if it were used
  // Takes the fillers' connections out of the queue. Left there, they would make the socket
  // readable and look like a contact in the poll at the end.
  proxy.drain();
  const std::string p = "http://127.0.0.1:" + std::to_string(proxy.port);
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    ::setenv(v, p.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto r = call(get(fx().http("/echo")));
  auto r2 = call(get(fx().https("/echo")));
  // The variables are removed before the assertions, because a failing ASSERT returns at once and
  // would leave them set for later tests.
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    ::unsetenv(v);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r2) << r2.error();
  pollfd pf{proxy.fd, POLLIN, 0};
  EXPECT_EQ(::poll(&pf, 1, 0), 0) << "the proxy was contacted";
}

TEST_F(HttpBridge, MalformedStatusLine) {
  auto r = call(get(fx().http("/badstatus")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind(fx().http("/badstatus") + ": Bad Status: ", 0), 0u) << r.error();
}

TEST_F(HttpBridge, UnreachableHost) {
  StuckListener l;
  l.drain();
  ::close(l.fd);
  // The destructor closes l.fd, so it is given a descriptor of its own again in place of the one
  // already closed.
  l.fd = ::socket(AF_INET, SOCK_STREAM, 0);  // port now closed
  const std::string url = "http://127.0.0.1:" + std::to_string(l.port) + "/";
  auto r = call(get(url));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind(url + ": Connection Failed: ", 0), 0u) << r.error();
  // The .invalid domain is reserved and does not resolve, so this reaches the separate DNS cause.
  r = call(get("http://no-such-host.invalid/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("http://no-such-host.invalid/: Dns Failed: ", 0), 0u) << r.error();
}

TEST_F(HttpBridge, PublicIpTexts) {
  http_test::set_public_ip_url(fx().https("/ip"));
  auto r = check_public_ip();
  EXPECT_EQ(dump(r), R"("203.0.113.7\n")");

  http_test::set_public_ip_url(fx().https("/status/503?body=x"));
  r = check_public_ip();
  // Unlike native_http_request, this command turns an error status into a failure.
  EXPECT_EQ(dump(r), "ERR Failed to check IP: " + fx().https("/status/503?body=x") + ": status code 503");

  // After a redirect the error names both the address that answered and the one first asked for.
  const std::string first = fx().https("/redirect/302?to=/status/404");
  http_test::set_public_ip_url(first);
  r = check_public_ip();
  EXPECT_EQ(dump(r), "ERR Failed to check IP: " + fx().https("/status/404") +
                         ": status code 404 (redirected from " + first + ")");

  // An error answer's body is not read, even a huge one; a good answer's is.
  http_test::set_public_ip_url(fx().https("/size/10485761"));
  // Failures while the body is read come without the "Failed to check IP" prefix that the status
  // and DNS failures carry.
  EXPECT_EQ(dump(check_public_ip()), "ERR response too big for into_string");

  // No time-out is passed in here, so the command must have a deadline of its own that ends before
  // the 8 seconds.
  http_test::set_public_ip_url(fx().http("/slowbody?ms=8000"));
  EXPECT_EQ(dump(check_public_ip()), "ERR timed out reading response");

  http_test::set_public_ip_url("https://no-such-host.invalid/");
  r = check_public_ip();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to check IP: https://no-such-host.invalid/: Dns Failed: ", 0), 0u) << r.error();
}

TEST(HttpCommands, RunAsTasksThroughTheDispatcher) {
  CommandRegistry reg;
  register_http_commands(reg);
  ManagedState st;
  CallContext base;
  base.state = &st;
  for (const char* name : {"native_http_request", "check_public_ip"}) {
    int spawned = 0;
    std::optional<CmdResult> answer;
    // The empty arguments lack the required input, yet the call is known, one task is spawned and
    // no answer comes: arguments are checked inside the task, not while dispatching.
    bool known = dispatch(reg, base, name, json::parse(R"({})"), false,
                          [&](CmdResult r) { answer = std::move(r); },
                          [&](std::function<void()> fn) {
                            ++spawned;
                            (void)fn;  // not run: no network in this test
                          });
    EXPECT_TRUE(known) << name;
    EXPECT_EQ(spawned, 1) << name;
    EXPECT_FALSE(answer.has_value()) << name;
  }
  std::optional<CmdResult> answer;
  // This time the task runs inline, so the answer is set before dispatch returns and can be
  // checked without waiting.
  dispatch(reg, base, "native_http_request", json::object(), false,
           [&](CmdResult r) { answer = std::move(r); }, [](std::function<void()> fn) { fn(); });
  ASSERT_TRUE(answer && !answer->ok());
  EXPECT_EQ(answer->error(),
            "invalid args `input` for command `native_http_request`: command native_http_request missing required key input");
}

}  // namespace
}  // namespace velmora
