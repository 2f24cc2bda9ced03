// The page bridge without a window: its host script runs in a bare JSC
// context whose postMessage hands each message to the bridge, and a fake view
// hands late answers back to the script's settle entry, as plain C strings
// (which is what WebKit's string arguments are).
#include "host_core/page_bridge.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <thread>

#include "app/run.h"
#include "common/utf8.h"
#include "host/app.h"
#include "host/bridge_message.h"
#include "host_core/permissions.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// The page side: window, crypto, timers and a WebKit handler whose replies
// the test gives by hand.
constexpr const char* kPrelude = R"JS(
globalThis.window = globalThis;
globalThis.crypto = { getRandomValues: (a) => { for (let i = 0; i < a.length; ++i) a[i] = (Math.random() * 4294967296) >>> 0; return a; } };
globalThis.timers = [];
globalThis.setTimeout = (f, ms) => { timers.push({ f, ms }); return timers.length; };
globalThis.clearTimeout = (t) => { if (t) timers[t - 1] = null; };
globalThis.fireTimers = () => { for (let i = 0; i < timers.length; ++i) if (timers[i]) { const t = timers[i]; timers[i] = null; t.f(); } };
globalThis.liveTimers = () => JSON.stringify(timers.filter(Boolean).map((t) => t.ms));
// WebKit's check of what it can send, as far as plain JavaScript can tell.
globalThis.structuredClone = (v) => {
  const walk = (x) => {
    if (typeof x === 'function' || typeof x === 'symbol') {
      const e = new Error('The object can not be cloned.');
      e.name = 'DataCloneError';
      throw e;
    }
    if (x === null || typeof x !== 'object') return x;
    if (Array.isArray(x)) return x.map(walk);
    const out = {};
    for (const k of Object.keys(x)) out[k] = walk(x[k]);
    return out;
  };
  return walk(v);
};
globalThis.posted = [];
globalThis.reply = (i, text) => posted[i].resolve(text);
window.webkit = { messageHandlers: { velmora: { postMessage(m) { return new Promise((resolve) => posted.push({ m, resolve })); } } } };
globalThis.results = {};
globalThis.call = (name, message) => window.webkit.messageHandlers.velmora.postMessage(message)
  .then((r) => { results[name] = typeof r === 'string' ? r : 'parsed ' + JSON.stringify(r); },
    (e) => { results[name] = 'threw: ' + e; });
)JS";

struct Page;

struct FakeView : BridgeView {
  Page* page = nullptr;
  bool drop = false;  // settles lost on the way
  struct Settled {
    std::string id, envelope, mark;
  };
  std::vector<Settled> settled;
  std::vector<std::string> pieces;  // as they went, of every answer
  void settle(const std::string& id, std::string envelope, const std::string& mark) override;
};

struct Page {
  CommandRegistry reg;
  BridgeRoutes routes;
  std::vector<std::function<void()>> lane_jobs;
  std::deque<std::function<void()>> ui_queue;
  std::atomic<int> runs{0};
  FakeView view;
  std::unique_ptr<PageBridge> bridge;
  JSCContext* js = nullptr;
  bool on_our_origin = true;
  ojson large;  // what get_large answers

  explicit Page(std::chrono::milliseconds quick_wait = 3ms, SpawnFn spawn = nullptr) {
    reg.add({{"open_url", Runs::Ui, {{"url", ArgType::Text}}},
             [this](const Args& a, const CallContext&) -> CmdResult {
               ++runs;
               return ojson(a.text("url"));
             }});
    reg.add({{"get_large", Runs::Ui, {}}, [this](const Args&, const CallContext&) -> CmdResult {
               return large;
             }});
    reg.add({{"vpn_status", Runs::DaemonLane, {}}, [this](const Args&, const CallContext&) -> CmdResult {
               ++runs;
               return ojson{{"state", "disconnected"}};
             }});
    reg.add({{"check_public_ip", Runs::Task, {}}, [this](const Args&, const CallContext&) -> CmdResult {
               ++runs;
               return ojson("203.0.113.9");
             }});
    routes.commands = &reg;
    routes.spawn_task = spawn ? spawn : [this](std::function<void()> t) { lane_jobs.push_back(std::move(t)); };
    routes.spawn_daemon = [this](std::function<void()> run, LaneExpiredFn) {
      lane_jobs.push_back(std::move(run));
    };
    routes.permitted = [](const std::string& op, const std::string& label, bool local) {
      return permission_granted(op, label, local);
    };
    routes.refusal_text = [](const std::string& op) { return acl_refusal_text(op); };
    routes.call_bound = [](const std::string& cmd, const json&) -> std::optional<std::chrono::milliseconds> {
      if (cmd == "vpn_status") return 1000ms;
      return std::nullopt;
    };
    view.page = this;
    bridge = std::make_unique<PageBridge>(
        routes, "main", view, [this](std::function<void()> fn) { ui_queue.push_back(std::move(fn)); },
        kKey, quick_wait);
    load();
  }
  ~Page() {
    bridge.reset();
    g_clear_object(&js);
  }

  // A fresh document with the host script.
  void load() {
    g_clear_object(&js);
    js = jsc_context_new();
    eval(kPrelude);
    eval(bridge->host_script());
  }

  std::string eval(const std::string& code) {
    JSCValue* v = jsc_context_evaluate(js, code.c_str(), static_cast<gssize>(code.size()));
    if (JSCException* e = jsc_context_get_exception(js)) {
      ADD_FAILURE() << "script: " << jsc_exception_get_message(e) << "\n" << code.substr(0, 200);
      jsc_context_clear_exception(js);
    }
    std::string out;
    if (v && jsc_value_is_string(v)) {
      char* s = jsc_value_to_string(v);
      out = s;
      g_free(s);
    } else if (v && !jsc_value_is_undefined(v)) {
      out = "<not a text>";
    }
    g_clear_object(&v);
    return out;
  }

  void reply_js(int i, const std::string& text) {
    JSCValue* f = jsc_context_get_value(js, "reply");
    JSCValue* r = jsc_value_function_call(f, G_TYPE_INT, i, G_TYPE_STRING, text.c_str(), G_TYPE_NONE);
    g_clear_object(&r);
    g_clear_object(&f);
  }
  void piece_js(const std::string& id, const std::string& piece) {
    JSCValue* f = jsc_context_get_value(js, "__velmoraBridgePiece");
    JSCValue* r = jsc_value_function_call(f, G_TYPE_STRING, id.c_str(), G_TYPE_STRING,
                                          piece.c_str(), G_TYPE_NONE);
    g_clear_object(&r);
    g_clear_object(&f);
  }
  void settle_js(const std::string& id, const std::string& envelope, const std::string& mark) {
    JSCValue* f = jsc_context_get_value(js, "__velmoraBridgeSettle");
    JSCValue* r = jsc_value_function_call(f, G_TYPE_STRING, id.c_str(), G_TYPE_STRING,
                                          envelope.c_str(), G_TYPE_STRING, mark.c_str(), G_TYPE_NONE);
    g_clear_object(&r);
    g_clear_object(&f);
  }

  // WebKit's part: every message posted so far goes through the bridge's
  // signal handler and gets its reply. Returns the calls' replies' texts
  // (the pieces' go to `piece_replies`).
  std::vector<std::string> deliver() {
    std::vector<std::string> replies;
    // Until no more come: a call's pieces go one after the other's reply.
    for (int i = delivered; i < std::stoi(eval("String(posted.length)")); ++i) {
      const std::string message = "posted[" + std::to_string(i) + "].m";
      const bool piece = eval("(m => typeof m === 'object' && m !== null && 'piece' in m)(" + message + ") ? 'y' : 'n'") == "y";
      if (!piece) sent.push_back(eval("JSON.stringify(" + message + ")"));
      std::string reply = read(message, on_our_origin);
      reply_js(i, reply);
      (piece ? piece_replies : replies).push_back(std::move(reply));
      delivered = i + 1;
    }
    return replies;
  }
  // WebKit's signal handler on the value of `expr`, as WebKit hands it over.
  std::string read(const std::string& expr, bool origin) {
    JSCValue* v = jsc_context_evaluate(js, expr.c_str(), static_cast<gssize>(expr.size()));
    std::string out = read_bridge_message(*bridge, js, v, origin);
    g_clear_object(&v);
    return out;
  }
  void run_lane() {
    auto jobs = std::move(lane_jobs);
    lane_jobs.clear();
    for (auto& j : jobs) j();
  }
  void run_ui() {
    while (!ui_queue.empty()) {
      auto fn = std::move(ui_queue.front());
      ui_queue.pop_front();
      fn();
    }
  }
  std::string result(const std::string& name) {
    return eval("results[" + dump_compact(json(name)) + "] ?? '<none>'");
  }

  int delivered = 0;
  std::vector<std::string> sent;  // the calls as the bridge got them
  std::vector<std::string> piece_replies;
};

void FakeView::settle(const std::string& id, std::string envelope, const std::string& mark) {
  settled.push_back({id, envelope, mark});
  if (drop) return;
  // A large answer's pieces, cut at its NULs, go first; WebKit's string
  // arguments end at a NUL, so no other text may hold one.
  std::size_t at = 0;
  for (std::size_t nul; !mark.empty() && (nul = envelope.find('\0', at)) != std::string::npos;
       at = nul + 1) {
    pieces.push_back(envelope.substr(at, nul - at));
    page->piece_js(id, pieces.back());
  }
  EXPECT_EQ(envelope.find('\0', at), std::string::npos) << id;
  page->settle_js(id, envelope.substr(at), mark);
}

TEST(PageBridge, QuickAnswerGoesBackInTheMessagesOwnReply) {
  Page p;
  p.eval("call('a', { cmd: 'open_url', args: { url: 'https://example.com/' } })");
  const auto replies = p.deliver();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], R"({"ok":true,"value":"https://example.com/"})");
  EXPECT_EQ(p.result("a"), R"({"ok":true,"value":"https://example.com/"})");
  EXPECT_TRUE(p.view.settled.empty());
  EXPECT_EQ(p.eval("liveTimers()"), "[]");
  // The script gave the call its id and the key.
  const json sent = json::parse(p.sent.at(0));
  EXPECT_EQ(sent["key"], kKey);
  EXPECT_TRUE(is_bridge_call_id(sent["id"].get<std::string>())) << sent["id"];
}

TEST(PageBridge, LargeQuickAnswerGoesByIdWithItsMark) {
  Page p;
  const std::string url = "https://example.com/?" + std::string(kLargeAnswerBytes, 'q');
  const std::string envelope = ok_envelope(ojson(url));
  p.eval("call('big', { cmd: 'open_url', args: { url: " + dump_compact(json(url)) + " } })");
  const auto replies = p.deliver();
  // The reply itself is small and says the answer comes by id.
  EXPECT_EQ(replies.at(0), R"({"pending":true})");
  ASSERT_EQ(p.view.settled.size(), 1u);
  EXPECT_EQ(p.view.settled[0].mark.size(), 32u);
  // The long text after the envelope, as it is.
  EXPECT_TRUE(p.view.settled[0].envelope.ends_with("}" + url));
  // The page gets the envelope the reply would have held, parsed: its long
  // text came apart.
  EXPECT_EQ(p.result("big"), "parsed " + envelope);
  EXPECT_EQ(p.eval("liveTimers()"), "[]");
}

TEST(PageBridge, LargeLateAnswerGoesByIdAndSmallOnesStayInline) {
  Page p;
  const std::string status = R"({"ok":true,"value":{"state":"disconnected"}})";
  // An envelope of exactly the limit is large, one byte shorter is not.
  p.bridge->set_answer_limits(status.size(), kLongTextBytes);
  p.eval("call('late', { cmd: 'vpn_status', args: {} }); call('url', { cmd: 'open_url', args: { url: 'https://e.com/x' } })");
  const auto replies = p.deliver();
  EXPECT_EQ(replies.at(1), R"({"ok":true,"value":"https://e.com/x"})");
  EXPECT_EQ(p.result("url"), replies[1]);
  p.run_lane();
  p.run_ui();
  ASSERT_EQ(p.view.settled.size(), 1u);
  // Large, but nothing in it long: the envelope as ever, under a mark.
  EXPECT_EQ(p.view.settled[0].envelope, status);
  EXPECT_EQ(p.view.settled[0].mark.size(), 32u);
  EXPECT_EQ(p.result("late"), status);
  // Settled: the page's wait for the late answer is over.
  EXPECT_EQ(p.eval("liveTimers()"), "[]");

  // The same answer one byte under the limit goes by id without a mark.
  p.bridge->set_answer_limits(status.size() + 1, kLongTextBytes);
  p.eval("call('small', { cmd: 'vpn_status', args: {} })");
  p.deliver();
  p.run_lane();
  p.run_ui();
  ASSERT_EQ(p.view.settled.size(), 2u);
  EXPECT_EQ(p.view.settled[1].envelope, status);
  EXPECT_EQ(p.view.settled[1].mark, "");
  EXPECT_EQ(p.result("small"), status);
}

TEST(PageBridge, AnswerIsLargeByItsTextsOrByItsEscapes) {
  // With a limit of 60 bytes of envelope, 20 of them {"ok":true,"value":...}.
  struct Case {
    const char* what;
    ojson value;
    bool large;
  } cases[] = {
      {"short", ojson{{"a", "b"}}, false},
      {"just under", ojson(std::string(37, 'x')), false},
      {"at the limit", ojson(std::string(38, 'x')), true},
      {"texts over it", ojson{{"a", std::string(30, 'x')}, {"b", std::string(30, 'y')}}, true},
      {"keys over it", ojson{{std::string(70, 'k'), 1}}, true},
      {"escapes over it", ojson(std::string(10, '\x01')), true},
      {"numbers over it", ojson::array({1234567890, 1234567890, 1234567890, 1234567890}), true},
  };
  for (const auto& c : cases) {
    Page p;
    p.bridge->set_answer_limits(60, 1000);
    p.large = c.value;
    p.eval("call('v', { cmd: 'get_large', args: {} })");
    const std::string reply = p.deliver().at(0);
    EXPECT_EQ(!p.view.settled.empty(), c.large) << c.what << ": " << reply;
    EXPECT_EQ(p.result("v"), ok_envelope(c.value)) << c.what;
  }
}

TEST(PageBridge, LargeAnswerForAReplacedDocumentIsDropped) {
  Page p;
  p.bridge->set_answer_limits(10, 8);
  p.eval("call('old', { cmd: 'vpn_status', args: {} })");
  p.deliver();
  p.bridge->document_changed();
  p.load();
  p.delivered = 0;
  p.run_lane();
  p.run_ui();
  EXPECT_TRUE(p.view.settled.empty());
}

TEST(PageBridge, LongTextsComeApartAndArePutBackInTheirPlaces) {
  // Each value as the page gets it back; texts of 8 characters or more
  // (as JSON) come apart.
  const std::string nul("a\0b\0\0c\0\0\0d\0e", 12);
  const ojson cases[] = {
      ojson{{"status", 200}, {"body", std::string(40, '\x01')}, {"headers", {{"content-type", "x/y"}}}},
      ojson{{"body", nul}},
      // SOH is the escape of NUL apart: each stays itself, whatever follows.
      ojson{{"body", std::string("\x01" "0\0" "1\x01\x01\0\0" "0\x01" "1x", 13)}},
      ojson{{"body", std::string(20, '\0')}, {"tail", std::string(9, '\x01')}},
      ojson{{"a", "\"quoted\" \\ back\\slash\n\t"}, {"b", "short"}},
      ojson{{"two", "жжжжжжжж"}, {"four", "\xf0\x9f\x98\x80 \xf0\x9f\x98\x80 emoji"}},
      ojson{{std::string(20, 'k'), "a long key stays"}},
      ojson::array({"first long text", ojson{{"nested", "second long text"}}, "x"}),
      ojson("a whole value that is one long text"),
  };
  for (const ojson& value : cases) {
    Page p;
    // Pieces of five bytes: every text and character boundary is met.
    p.bridge->set_answer_limits(10, 8, 5);
    p.large = value;
    p.eval("call('v', { cmd: 'get_large', args: {} })");
    EXPECT_EQ(p.deliver().at(0), R"({"pending":true})");
    ASSERT_EQ(p.view.settled.size(), 1u) << value.dump();
    const std::string& got = p.result("v");
    // Parsed when something came apart.
    const std::string want = ok_envelope(value);
    EXPECT_TRUE(got == "parsed " + want || got == want) << value.dump() << "\n" << got;
  }
}

TEST(PageBridge, LargeAnswerBodyHoldsTheTextsAsTheyAre) {
  // The envelope with its long string values named in their places, then the
  // texts as they are; lengths in UTF-16 units. Keys, short texts and
  // invalid UTF-8 stay in the envelope, written as ever; a text with a NUL
  // goes with its NULs and SOHs escaped, its length negated.
  const ojson value{{"short", "\x01\"\xc3\xa9"},
                    {std::string(6, 'k'), "\x01\x02\"x\\"},
                    {"bad", "\xff\xfe\xfd\xfc\xfb"},
                    {"nul", std::string("ab\0cd", 5)},
                    {"wide", "\xf0\x9f\x98\x80\xd0\xb6"}};
  const std::string envelope =
      "{\"ok\":true,\"value\":{\"short\":\"\\u0001\\\"\xc3\xa9\",\"kkkkkk\":\"\\u0000T:0\","
      "\"bad\":\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\",\"nul\":\"\\u0000T:1\","
      "\"wide\":\"\\u0000T:2\"}}";
  const std::string body = large_answer_body(value, "T", 5);
  EXPECT_EQ(body, "[" + std::to_string(envelope.size() - 1 - 5 * 2) + ",5,-6,3]\n" + envelope +
                      "\x01\x02\"x\\" "ab\x01" "0cd" "\xf0\x9f\x98\x80\xd0\xb6");
  EXPECT_EQ(body.find('\0'), std::string::npos);
  // Nothing long: the envelope as ok_envelope writes it.
  EXPECT_EQ(large_answer_body(value, "T", 100), ok_envelope(value));
}

TEST(PageBridge, LargeAnswerBodyIsCutIntoWholeCharacters) {
  // Texts of one-, two-, three- and four-byte characters, and the envelope's
  // own escapes, cut into pieces of 4 to 9 bytes.
  const ojson value{{"a", std::string(23, 'a')},
                    {"two", "\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6\xd0\xb6"},
                    {"three", "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"},
                    {"four", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80"},
                    {"short", "\x01\"\xc3\xa9"}};
  const std::string whole = large_answer_body(value, "T", 8);
  ASSERT_EQ(whole.find('\0'), std::string::npos) << "no piece is larger than the default";
  for (std::size_t piece = 4; piece <= 9; ++piece) {
    const std::string cut = large_answer_body(value, "T", 8, piece);
    std::string joined;
    std::size_t at = 0;
    for (;;) {
      const std::size_t nul = std::min(cut.find('\0', at), cut.size());
      const std::string_view part(cut.data() + at, nul - at);
      EXPECT_GE(part.size(), 1u) << piece;
      EXPECT_LE(part.size(), piece) << piece;
      EXPECT_TRUE(is_valid_utf8(part)) << piece << " at " << at;
      joined += part;
      if (nul == cut.size()) break;
      at = nul + 1;
    }
    EXPECT_EQ(joined, whole) << piece;
  }
}

TEST(PageBridge, TaskAnsweringWhileTheSignalWaitsIsAnsweredInTheSignal) {
  // A worker that answers at once, and a signal that would wait long for it.
  std::vector<std::thread> threads;
  {
    Page p(30s, [&](std::function<void()> t) { threads.emplace_back(std::move(t)); });
    p.eval("call('ip', { cmd: 'check_public_ip', args: {} })");
    const auto replies = p.deliver();
    for (auto& t : threads) t.join();
    EXPECT_EQ(replies.at(0), R"({"ok":true,"value":"203.0.113.9"})");
    EXPECT_EQ(p.result("ip"), R"({"ok":true,"value":"203.0.113.9"})");
    EXPECT_TRUE(p.ui_queue.empty());
  }
}

TEST(PageBridge, ABurstOfCallsDoesNotHoldTheSignalAQuickWaitEach) {
  // Answers that never come in the signal: each call could wait its full
  // 200 ms, 4 s for the burst, were the waits not bounded together.
  Page p(200ms);
  for (int i = 0; i < 20; ++i) p.eval("call('s" + std::to_string(i) + "', { cmd: 'vpn_status', args: {} })");
  p.eval("call('ui', { cmd: 'open_url', args: { url: 'https://example.com/' } })");
  const auto t0 = std::chrono::steady_clock::now();
  const auto replies = p.deliver();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, 2s);
  // The first call had its quick wait.
  EXPECT_GE(took, 190ms);
  ASSERT_EQ(replies.size(), 21u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(replies[i].rfind(R"({"pending":true)", 0), 0u) << i << replies[i];
  // A command of the UI thread still answers in its own signal.
  EXPECT_EQ(replies[20], R"({"ok":true,"value":"https://example.com/"})");
  // The others answer by id.
  p.run_lane();
  p.run_ui();
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(p.result("s" + std::to_string(i)), R"({"ok":true,"value":{"state":"disconnected"}})") << i;
}

TEST(PageBridge, LateAnswerGoesByIdToTheCallThatWaits) {
  Page p;
  p.eval("call('first', { cmd: 'vpn_status', args: {} }); call('second', { cmd: 'vpn_status', args: {} })");
  const auto replies = p.deliver();
  ASSERT_EQ(replies.size(), 2u);
  const std::string wait = std::to_string(late_answer_wait(1000ms).count());
  EXPECT_EQ(replies[0], R"({"pending":true,"wait_ms":)" + wait +
                            R"(,"error":"no answer from the native side: vpn_status did not answer within )" +
                            wait + R"( ms"})");
  EXPECT_EQ(p.result("first"), "<none>");
  EXPECT_EQ(p.eval("liveTimers()"), "[" + wait + "," + wait + "]");

  p.run_lane();  // both answer, after their signals ended
  EXPECT_EQ(p.result("first"), "<none>") << "nothing reaches the page off the UI thread";
  p.run_ui();
  ASSERT_EQ(p.view.settled.size(), 2u);
  EXPECT_NE(p.view.settled[0].id, p.view.settled[1].id);
  EXPECT_EQ(p.result("first"), R"({"ok":true,"value":{"state":"disconnected"}})");
  EXPECT_EQ(p.result("second"), R"({"ok":true,"value":{"state":"disconnected"}})");
  // Answered: the page's timers are gone, and firing old ones changes nothing.
  EXPECT_EQ(p.eval("liveTimers()"), "[]");
}

TEST(PageBridge, AnswerForAReplacedDocumentIsDropped) {
  Page p;
  p.eval("call('old', { cmd: 'vpn_status', args: {} })");
  p.deliver();
  // The page is reloaded while the call runs.
  p.bridge->document_changed();
  p.load();
  p.delivered = 0;
  p.run_lane();
  p.run_ui();
  EXPECT_TRUE(p.view.settled.empty());

  // The new document's own calls are answered as usual.
  p.eval("call('new', { cmd: 'vpn_status', args: {} })");
  p.deliver();
  p.run_lane();
  p.run_ui();
  ASSERT_EQ(p.view.settled.size(), 1u);
  EXPECT_EQ(p.result("new"), R"({"ok":true,"value":{"state":"disconnected"}})");
}

TEST(PageBridge, DroppedAnswerRejectsOnceTheBoundHasPassed) {
  Page p;
  p.view.drop = true;
  p.eval("call('lost', { cmd: 'vpn_status', args: {} }); call('unbounded', { cmd: 'check_public_ip', args: {} })");
  p.deliver();
  const auto wait = late_answer_wait(1000ms);
  EXPECT_GT(wait, 1000ms);
  // Only the call whose bound is known is timed.
  EXPECT_EQ(p.eval("liveTimers()"), "[" + std::to_string(wait.count()) + "]");
  p.run_lane();
  p.run_ui();
  EXPECT_EQ(p.result("lost"), "<none>");
  p.eval("fireTimers()");
  EXPECT_EQ(p.result("lost"), error_envelope(no_late_answer_text("vpn_status", wait)));
  EXPECT_EQ(p.result("unbounded"), "<none>");
  // An answer that comes after the page gave up finds nothing waiting.
  p.view.drop = false;
  p.settle_js(p.view.settled.at(0).id, ok_envelope(ojson("late")), "");
  EXPECT_EQ(p.result("lost"), error_envelope(no_late_answer_text("vpn_status", wait)));
}

// A backend call's answer lost on its way: the page gives up after the
// call's own time limit and the margin, as start-up declares the bounds.
// Looked up without the call's arguments, every such call would wait for good.
TEST(PageBridge, LostHttpAnswerRejectsAfterTheCallsOwnLimit) {
  AppBuilder builder;
  configure_commands(builder, RunOptions{});
  Page p;
  for (const auto& c : builder.commands.commands())
    if (std::string(c.spec.name) == "native_http_request") p.reg.add(c);
  p.routes.call_bound = builder.call_bound;
  p.view.drop = true;
  p.eval(R"JS(
    const request = (timeout_ms) => ({ cmd: 'native_http_request',
      args: { input: { method: 'GET', url: 'http://127.0.0.1:9/', headers: null, body: 'x'.repeat(4096), timeout_ms } } });
    call('own', request(2500));
    call('default', request(null));
  )JS");
  p.deliver();
  const auto own = late_answer_wait(2500ms);
  const auto fallback = late_answer_wait(15000ms);
  EXPECT_EQ(p.eval("liveTimers()"),
            "[" + std::to_string(own.count()) + "," + std::to_string(fallback.count()) + "]");
  // The tasks never ran: both answers are lost.
  EXPECT_EQ(p.lane_jobs.size(), 2u);
  p.eval("fireTimers()");
  EXPECT_EQ(p.result("own"), error_envelope(no_late_answer_text("native_http_request", own)));
  EXPECT_EQ(p.result("default"), error_envelope(no_late_answer_text("native_http_request", fallback)));
  // Dropped unrun, the tasks' replies reject into a queue nobody runs.
  p.lane_jobs.clear();
  p.ui_queue.clear();
}

TEST(PageBridge, MessagesWithoutTheTopDocumentsKeyAreRefusedAsAnotherOrigin) {
  // What a sandboxed frame posts through its own, unwrapped handler: it may
  // add an id itself, but it cannot read the key.
  Page p;
  const std::string refused = error_envelope(acl_refusal_text("open_url"));
  struct Case {
    const char* what;
    std::string message;
    bool on_our_origin;
  } cases[] = {
      {"an id of its own", R"({"cmd":"open_url","args":{"url":"x"},"id":"abc-1"})", true},
      {"a wrong key", R"({"cmd":"open_url","args":{"url":"x"},"id":"abc-1","key":"0123456789abcdef0123456789abcdee"})", true},
      {"a key cut short", R"({"cmd":"open_url","args":{"url":"x"},"id":"abc-1","key":"0123456789abcdef"})", true},
      {"a key that is no text", R"({"cmd":"open_url","args":{"url":"x"},"id":"abc-1","key":1})", true},
      {"the key, but the view left our origin",
       std::string(R"({"cmd":"open_url","args":{"url":"x"},"id":"abc-1","key":")") + kKey + "\"}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p.bridge->on_message(c.message, c.on_our_origin), refused) << c.what;
  }
  // Without an id at all it could not be answered later either.
  EXPECT_EQ(p.bridge->on_message(std::string(R"({"cmd":"open_url","args":{"url":"x"}})"), true),
            error_envelope(no_call_id_text()));
  EXPECT_EQ(p.bridge->on_message(std::string(R"({"cmd":"plugin:autostart|is_enabled","id":"abc-1"})"), true),
            error_envelope(acl_refusal_text("plugin:autostart|is_enabled")));
  EXPECT_EQ(p.runs.load(), 0);
  EXPECT_TRUE(p.lane_jobs.empty());
  // The key is in no function's source the page can read back.
  EXPECT_EQ(p.eval("String(window.webkit.messageHandlers.velmora.postMessage).includes('" +
                   std::string(kKey) + "') ? 'leaks' : 'no'"),
            "no");
}

TEST(PageBridge, CallIdIsCheckedWhole) {
  Page p;
  const std::string key = std::string(",\"key\":\"") + kKey + "\"";
  const std::string bad = error_envelope(bad_call_id_text());
  struct Case {
    const char* what;
    std::string id_field;  // JSON, with its leading comma
    std::string want;
  } cases[] = {
      {"a NUL inside", R"(,"id":"abc-1\u0000x")", bad},
      {"a NUL at the end", R"(,"id":"abc-1\u0000")", bad},
      {"empty", R"(,"id":"")", bad},
      {"too long", ",\"id\":\"" + std::string(65, 'a') + "\"", bad},
      {"a blank", R"(,"id":"abc 1")", bad},
      {"not a text", R"(,"id":7)", bad},
      {"none", "", error_envelope(no_call_id_text())},
  };
  for (const auto& c : cases) {
    const std::string m = R"({"cmd":"open_url","args":{"url":"x"})" + key + c.id_field + "}";
    EXPECT_EQ(p.bridge->on_message(m, true), c.want) << c.what;
  }
  EXPECT_EQ(p.runs.load(), 0);
  // The longest id of the script's form still passes.
  const std::string ok = R"({"cmd":"open_url","args":{"url":"x"})" + key + ",\"id\":\"" +
                         std::string(64, 'a') + "\"}";
  EXPECT_EQ(p.bridge->on_message(ok, true), R"({"ok":true,"value":"x"})");
}

TEST(PageBridge, MalformedMessagesAreAnsweredAtOnce) {
  Page p;
  EXPECT_EQ(p.bridge->on_message(std::nullopt, true), error_envelope(bad_message_text()));
  EXPECT_EQ(p.bridge->on_message(std::string("[1]"), true), error_envelope(bad_message_text()));
  EXPECT_EQ(p.bridge->on_message(std::string("{\"key\":\"") + kKey + "\",\"id\":\"a-1\"}", true),
            error_envelope(bad_cmd_text()));
  // Not an object: the script passes it through without an id.
  p.eval("call('n', 42)");
  p.deliver();
  EXPECT_EQ(p.result("n"), error_envelope(bad_message_text()));
}

TEST(PageBridge, WhatCannotBeSentIsAnsweredAtOnce) {
  Page p;
  p.eval(R"JS(
    call('function', { cmd: 'open_url', args: { url: () => 1 } });
    call('symbol', { cmd: 'open_url', args: { url: Symbol('s') } });
    call('getter', { cmd: 'open_url', get args() { throw new TypeError('no args today'); } });
    call('thrown symbol', { cmd: 'open_url', get args() { throw Symbol('odd'); } });
    call('bare function', () => 1);
  )JS");
  const std::string clone = error_envelope(unsendable_message_text("DataCloneError: The object can not be cloned."));
  EXPECT_EQ(p.result("function"), clone);
  EXPECT_EQ(p.result("symbol"), clone);
  EXPECT_EQ(p.result("bare function"), clone);
  EXPECT_EQ(p.result("getter"), error_envelope(unsendable_message_text("TypeError: no args today")));
  EXPECT_EQ(p.result("thrown symbol"), error_envelope(unsendable_message_text("Symbol(odd)")));
  // None reached WebKit, and the next call goes as ever.
  EXPECT_EQ(p.eval("String(posted.length)"), "0");
  p.eval("call('next', { cmd: 'open_url', args: { url: 'x' } })");
  p.deliver();
  EXPECT_EQ(p.result("next"), R"({"ok":true,"value":"x"})");
}

TEST(PageBridge, LoneSurrogateIsRefusedForWhatItIs) {
  Page p;
  p.eval(R"JS(
    call('high', { cmd: 'open_url', args: { url: 'a\ud800' } });
    call('low in a key', { cmd: 'open_url', args: { url: 'x', ['\udc00']: 1 } });
    call('pair', { cmd: 'open_url', args: { url: '\ud83d\ude00' } });
  )JS");
  p.deliver();
  EXPECT_EQ(p.result("high"), error_envelope(lone_surrogate_text()));
  EXPECT_EQ(p.result("low in a key"), error_envelope(lone_surrogate_text()));
  EXPECT_EQ(p.result("pair"), std::string(R"({"ok":true,"value":")") + "\xF0\x9F\x98\x80\"}");
  EXPECT_EQ(p.runs.load(), 1);
}

TEST(PageBridge, TaskArgumentsAreParsedOnTheTasksThreadNotInTheSignal) {
  Page p;
  std::vector<json> bound_reads;
  p.routes.call_bound = [&](const std::string& cmd, const json& args)
      -> std::optional<std::chrono::milliseconds> {
    if (cmd != "send") return std::nullopt;
    bound_reads.push_back(args);
    return 2000ms;
  };
  std::atomic<std::thread::id> parsed_on{};
  p.reg.add({{"send", Runs::Task, {{"input", ArgType::Record}}},
             [&](const Args& a, const CallContext&) -> CmdResult {
               parsed_on = std::this_thread::get_id();
               const json& in = a.record("input");
               const json& body = in.is_array() ? in[3] : in["body"];
               return ojson(body.get_ref<const std::string&>().size());
             }});
  const std::string pending = pending_reply(late_answer_wait(2000ms),
                                            no_late_answer_text("send", late_answer_wait(2000ms)));
  p.eval(R"JS(
    const big = 'b'.repeat(4 << 20);
    call('record', { cmd: 'send', args: { input: { method: 'POST', body: big, timeout_ms: 2500 } } });
    call('list', { cmd: 'send', args: { input: ['POST', 'u', [['a', 'b']], big, 7] } });
    // Faults only a parse finds: the signal does not see them.
    call('surrogate', { cmd: 'send', args: { input: { body: big + '\ud800' } } });
    let deep = big;
    for (let i = 0; i < 600; ++i) deep = [deep];
    call('deep', { cmd: 'send', args: { input: deep } });
    call('missing', { cmd: 'send', args: { body: big } });
  )JS");
  const auto replies = p.deliver();
  ASSERT_EQ(replies.size(), 5u);
  for (const auto& r : replies) EXPECT_EQ(r, pending);
  // The bound read the request's limit, but none of its body.
  ASSERT_EQ(bound_reads.size(), 5u);
  EXPECT_EQ(bound_reads[0], json::parse(R"({"input":{"method":"","body":"","timeout_ms":2500}})"));
  EXPECT_EQ(bound_reads[1], json::parse(R"({"input":["","",[],"",7]})"));
  EXPECT_EQ(bound_reads[4], json::parse(R"({"body":""})"));
  EXPECT_EQ(parsed_on.load(), std::thread::id{});

  std::thread([&] { p.run_lane(); }).join();
  p.run_ui();
  EXPECT_NE(parsed_on.load(), std::this_thread::get_id());
  EXPECT_EQ(p.result("record"), R"({"ok":true,"value":4194304})");
  EXPECT_EQ(p.result("list"), R"({"ok":true,"value":4194304})");
  // The same texts as when the signal parsed them.
  EXPECT_EQ(p.result("surrogate"), error_envelope(lone_surrogate_text()));
  EXPECT_EQ(p.result("deep"), error_envelope(too_deep_text()));
  EXPECT_EQ(p.result("missing"),
            error_envelope(invalid_args_text("input", "send", "command send missing required key input")));
}

TEST(PageBridge, MessageReadApartIsAnsweredAsWhenReadWhole) {
  // Messages refused in the signal: the one read apart gets the answer the
  // same message read whole gets, the first fault of the whole first. (A
  // task's own arguments' faults are its to answer, as above.)
  Page p;
  p.reg.add({{"send", Runs::Task, {{"input", ArgType::Record}}},
             [](const Args&, const CallContext&) -> CmdResult { return ojson(1); }});
  const std::string key = std::string("'") + kKey + "'";
  p.eval("globalThis.deep = 1; for (let i = 0; i < 520; ++i) deep = [deep];");
  const struct Case {
    const char* what;
    std::string message;  // a JavaScript expression
    bool on_our_origin;
  } cases[] = {
      {"too large", "({ cmd: 'send', args: { input: 'x'.repeat(8 << 20) }, id: 'a-1', key: " + key + " })", true},
      {"too deep beside args", "({ cmd: 'send', args: {}, extra: deep, id: 'a-1', key: " + key + " })", true},
      {"deep args, surrogate beside", "({ cmd: 'send', args: { input: deep }, extra: '\\ud800', id: 'a-1', key: " + key + " })", true},
      {"surrogate in the cmd", "({ cmd: 'send\\udc00', args: {}, id: 'a-1', key: " + key + " })", true},
      {"args not a record", "({ cmd: 'send', args: [1], id: 'a-1', key: " + key + " })", true},
      {"args a text", "({ cmd: 'send', args: 'x', id: 'a-1', key: " + key + " })", true},
      {"no cmd, surrogate args", "({ args: { a: '\\ud800' }, id: 'a-1', key: " + key + " })", true},
      {"no id, surrogate args", "({ cmd: 'send', args: { a: '\\ud800' }, key: " + key + " })", true},
      {"bad id, deep args", "({ cmd: 'send', args: { a: deep }, id: 'a 1', key: " + key + " })", true},
      {"no key, surrogate args", "({ cmd: 'send', args: { a: '\\ud800' }, id: 'a-1' })", true},
      {"no key", "({ cmd: 'send', args: { a: 1 }, id: 'a-1' })", true},
      {"other origin", "({ cmd: 'send', args: { a: 1 }, id: 'a-1', key: " + key + " })", false},
      {"unknown command, surrogate args", "({ cmd: 'nope', args: { a: '\\ud800' }, id: 'a-1', key: " + key + " })", true},
      {"unknown command", "({ cmd: 'nope', args: { a: 1 }, id: 'a-1', key: " + key + " })", true},
      {"plugin refused, deep args", "({ cmd: 'plugin:x|y', args: { a: deep }, id: 'a-1', key: " + key + " })", true},
      {"UI command, surrogate args", "({ cmd: 'open_url', args: { url: '\\ud800' }, id: 'a-1', key: " + key + " })", true},
      {"UI command, bad args", "({ cmd: 'open_url', args: { url: 5 }, id: 'a-1', key: " + key + " })", true},
      // Faults beside a long text, which the signal takes apart.
      {"no id, long body, surrogate args", "({ cmd: 'send', args: { body: 'x'.repeat(1 << 17), a: '\\ud800' }, key: " + key + " })", true},
      {"bad id, long body, deep args", "({ cmd: 'send', args: { input: ['y'.repeat(1 << 17), deep] }, id: 'a 1', key: " + key + " })", true},
      {"too deep beside args, long body", "({ cmd: 'send', args: { body: 'x'.repeat(1 << 17) }, extra: deep, id: 'a-1', key: " + key + " })", true},
      {"no cmd, long body", "({ args: { body: 'x'.repeat(1 << 17) }, id: 'a-1', key: " + key + " })", true},
      {"other origin, long body, surrogate", "({ cmd: 'send', args: { body: '\\u00e9'.repeat(1 << 17), b: '\\udc00' }, id: 'a-1', key: " + key + " })", false},
  };
  for (const auto& c : cases) {
    const std::string whole = p.eval("JSON.stringify(" + c.message + ")");
    const std::string want = p.bridge->on_message(whole, c.on_our_origin);
    EXPECT_EQ(p.read(c.message, c.on_our_origin), want) << c.what;
    EXPECT_TRUE(want.starts_with(R"({"ok":false)")) << c.what << ": " << want;
  }
  EXPECT_TRUE(p.lane_jobs.empty());
  EXPECT_EQ(p.runs.load(), 0);
}

// A call's long texts go ahead of it in pieces; what the task gets is what
// the same message read whole gives it, or the same refusal.
struct PiecesPage : Page {
  std::vector<std::string> got;  // what echo was handed, each as its JSON text
  PiecesPage() {
    reg.add({{"echo", Runs::Task, {{"input", ArgType::Record}}},
             [this](const Args& a, const CallContext&) -> CmdResult {
               got.push_back(a.record("input").dump());
               return ojson("got");
             }});
  }
  int pieces_sent() { return std::stoi(eval("String(window.__velmoraBridgePiecesSent)")); }
  // The answer to `message` (a JavaScript expression) through the host
  // script, then read whole by the bridge; and what echo got either way.
  struct Both {
    std::string pieces, whole, got_pieces, got_whole;
    int sent = 0;
  };
  Both both(const std::string& message) {
    Both b;
    const int before = pieces_sent();
    const std::size_t runs_before = got.size();
    eval("call('c', " + message + ")");
    b.sent = pieces_sent() - before;
    const auto replies = deliver();
    run_lane();
    run_ui();
    b.pieces = result("c");
    if (got.size() > runs_before) b.got_pieces = got.back();
    // The same id: the sizes the limit refuses are the same.
    const std::string id = eval("posted[posted.length - 1].m.id");
    const std::string whole =
        eval("JSON.stringify({ ..." + message + ", id: '" + id + "', key: '" + kKey + "' })");
    const std::size_t settled = view.settled.size();
    b.whole = bridge->on_message(whole, true);
    run_lane();
    run_ui();
    if (view.settled.size() > settled) b.whole = view.settled.back().envelope;
    if (got.size() > runs_before + !b.got_pieces.empty()) b.got_whole = got.back();
    return b;
  }
};

TEST(ArgPieces, CallGetsWhatTheWholeMessageGives) {
  PiecesPage p;
  // Slices are kArgPieceUnits long: the borders fall at multiples of it.
  const std::string slice = std::to_string(kArgPieceUnits);
  const struct Case {
    const char* what;
    std::string input;  // a JavaScript expression
    bool pieces;        // goes in pieces
    bool runs = true;   // reaches the command
  } cases[] = {
      {"a pair across a slice's border", "'x'.repeat(" + slice + " - 1) + '\\ud83d\\ude00'.repeat(" + slice + ")", true},
      {"a pair just before a border", "'x'.repeat(" + slice + " - 2) + '\\ud83d\\ude00' + 'y'.repeat(70000)", true},
      {"NUL bytes", "'a\\0b'.repeat(1 << 18)", true},
      {"U+0001 with what its escape uses", "'\\u0001\\u00010\\u00011\\0'.repeat(1 << 17)", true},
      {"quotes, backslashes, control characters", "'\"\\\\\\n\\t\\b\\u001f\\u007f</script>'.repeat(1 << 16)", true},
      {"two-byte", "'\\u0436'.repeat(600000)", true},
      {"astral", "'x\\ud83d\\ude00'.repeat(300000)", true},
      {"several, in order", "{ a: 'A'.repeat(70000), b: ['B'.repeat(600000), 'short', 'C'.repeat(65536)], c: { d: 'D'.repeat(65535), e: 'E'.repeat(1 << 16) } }", true},
      {"a long key", "{ ['K'.repeat(70000)]: 'V'.repeat(70000), k: 1, ['L'.repeat(1 << 17)]: [1] }", true},
      {"a member left undefined", "{ ['K'.repeat(70000)]: undefined, v: 'V'.repeat(70000) }", true},
      {"a page text shaped as a name", "{ a: '\\u0000' + '0'.repeat(32) + ':0', b: 'x'.repeat(70000) }", true},
      {"just short of long", "'x'.repeat(65535)", false},
      {"a lone surrogate stays in the call", "'x'.repeat(1 << 17) + '\\ud800'", false, false},
      {"a lone surrogate beside a long text", "{ body: 'x'.repeat(1 << 17), b: '\\udc00' }", true, false},
      {"deep beside a long text", "(() => { let d = 1; for (let i = 0; i < 600; ++i) d = [d]; return { d, b: 'x'.repeat(1 << 17) }; })()", true, false},
      {"too large in its pieces", "'x'.repeat(8 << 20)", true, false},
      {"too large only as a whole", "'x'.repeat((8 << 20) - 40)", true, false},
  };
  for (const auto& c : cases) {
    const auto b = p.both("{ cmd: 'echo', args: { input: " + c.input + " } }");
    EXPECT_EQ(b.sent > 0, c.pieces) << c.what;
    EXPECT_EQ(b.pieces, b.whole) << c.what;
    EXPECT_EQ(b.got_pieces, b.got_whole) << c.what;
    EXPECT_EQ(!b.got_pieces.empty(), c.runs) << c.what << ": " << b.pieces;
    EXPECT_EQ(p.bridge->calls_with_pieces(), 0u) << c.what;
  }
  // Each piece's reply says it was kept, but for those past the limit.
  for (const auto& r : p.piece_replies)
    EXPECT_TRUE(r == R"({"ok":true,"value":null})" || r.find("exceed the limit") != std::string::npos) << r;
}

TEST(ArgPieces, PiecesAreKeptOnlyWithTheKeyAndWithinTheirBounds) {
  PiecesPage p;
  const std::string key = std::string("'") + kKey + "'";
  const std::string refused = error_envelope(acl_refusal_text("piece"));
  const auto piece = [&](const std::string& fields, bool origin = true) {
    return p.read("({ piece: 0, text: 'x'.repeat(100), " + fields + " })", origin);
  };
  EXPECT_EQ(piece("id: 'a-1'"), refused);
  EXPECT_EQ(piece("id: 'a-1', key: '0123456789abcdef0123456789abcdee'"), refused);
  EXPECT_EQ(piece("id: 'a-1', key: " + key, false), refused);
  EXPECT_EQ(piece("id: 'a 1', key: " + key), error_envelope(bad_call_id_text()));
  EXPECT_EQ(p.read("({ piece: -1, text: 'x', id: 'a-1', key: " + key + " })", true), error_envelope(bad_piece_text()));
  EXPECT_EQ(p.bridge->calls_with_pieces(), 0u);
  // Out of order: the call's pieces go.
  EXPECT_EQ(piece("id: 'a-1', key: " + key), R"({"ok":true,"value":null})");
  EXPECT_EQ(p.read("({ piece: 2, text: 'x', id: 'a-1', key: " + key + " })", true), error_envelope(bad_piece_text()));
  EXPECT_EQ(p.bridge->calls_with_pieces(), 0u);
  // Past the bound the oldest call's pieces go.
  for (std::size_t i = 0; i <= kMaxCallsWithPieces; ++i)
    EXPECT_EQ(piece("id: 'b-" + std::to_string(i) + "', key: " + key), R"({"ok":true,"value":null})");
  EXPECT_EQ(p.bridge->calls_with_pieces(), kMaxCallsWithPieces);
  // A new document drops them all.
  p.bridge->document_changed();
  EXPECT_EQ(p.bridge->calls_with_pieces(), 0u);
}

TEST(ArgPieces, CallWhosePiecesDidNotComeIsRefusedSaying) {
  PiecesPage p;
  const std::string missing = error_envelope(missing_pieces_text());
  // The host script's posts, delivered but for the pieces `skip` names
  // (each still gets its reply).
  const auto post = [&](const std::function<bool(int)>& skip,
                        const std::function<void()>& before_call = [] {}) {
    p.eval("call('c', { cmd: 'echo', args: { input: ['a'.repeat(1 << 17), 'b'.repeat(1 << 17)] } })");
    std::string reply;
    int piece = 0;
    for (int i = p.delivered; i < std::stoi(p.eval("String(posted.length)")); ++i) {
      const std::string m = "posted[" + std::to_string(i) + "].m";
      std::string r = R"({"ok":true,"value":null})";
      if (p.eval("'piece' in " + m + " ? 'y' : 'n'") == "n") {
        before_call();
        r = reply = p.read(m, true);
      } else if (!skip(piece++)) {
        r = p.read(m, true);
      }
      p.reply_js(i, r);
      p.delivered = i + 1;
    }
    return reply;
  };
  EXPECT_EQ(post([](int) { return true; }), missing) << "none came";
  EXPECT_EQ(post([](int i) { return i == 1; }), missing) << "the last text's piece";
  EXPECT_EQ(post([](int) { return false; }, [&] { p.bridge->document_changed(); }), missing)
      << "a new document between pieces and call";
  EXPECT_EQ(p.bridge->calls_with_pieces(), 0u);
  EXPECT_TRUE(p.lane_jobs.empty());
  // Whole, it goes.
  EXPECT_EQ(post([](int) { return false; }), pending_reply(std::nullopt, ""));
  p.run_lane();
  EXPECT_EQ(p.got.back(), json::array({std::string(1 << 17, 'a'), std::string(1 << 17, 'b')}).dump());
}

// The arguments' texts taken apart in the signal and put back on the task's
// thread come out as JavaScriptCore's JSON text of them, byte for byte, and
// parse to what it parses to (a lone surrogate refused by name).
TEST(ArgsApart, SplicedTextIsJsonOfTheArgumentsWhole) {
  constexpr std::size_t kLong = 48;  // UTF-16 units
  JSCContext* js = jsc_context_new();
  const struct Case {
    const char* what;
    const char* args;  // a JavaScript expression
    std::size_t apart;
  } cases[] = {
      {"NUL bytes", "({ body: 'a\\0b\\0'.repeat(16) })", 1},
      {"U+0001 and a NUL", "({ body: '\\u0001\\u00010\\u00011\\0'.repeat(8) })", 1},
      {"quotes, backslashes, control characters", "({ body: '\"\\\\\\n\\t\\b\\f\\r\\u001f\\u007f/'.repeat(5) })", 1},
      {"non-ASCII and astral", "({ body: '\\u00e9\\u0436\\u20ac\\ud83d\\ude00'.repeat(10) })", 1},
      {"a lone surrogate stays", "({ body: 'x'.repeat(50) + '\\ud800', other: 'y'.repeat(50) })", 1},
      {"a lone low surrogate", "({ body: '\\udc00' + 'x'.repeat(50) })", 0},
      {"several, in order", "({ a: 'A'.repeat(50), b: ['B'.repeat(49), 'short', 'C'.repeat(60)], c: { d: 'D'.repeat(48) } })", 4},
      {"as a key", "({ ['K'.repeat(60)]: 'V'.repeat(60), k: 1 })", 1},
      {"nested in a list", "({ input: ['POST', 'u', [['h', 'H'.repeat(50)]], 'B'.repeat(50), 7] })", 2},
      {"at the bound's two levels", "({ body: 'x'.repeat(50), input: { body: 'y'.repeat(50), timeout_ms: 2500 } })", 2},
      {"numbers and flags as JSON writes them", "({ n: [1e21, 0.1, -0, 2 ** 53 + 1, 1e-7], t: true, z: null, body: 'x'.repeat(48) })", 1},
      {"one unit short", "({ body: 'x'.repeat(47) })", 0},
      {"the arguments a long text", "'x'.repeat(50)", 1},
      {"a page text shaped as a name", "({ a: '\\u0000' + '0'.repeat(32) + ':0', b: 'x'.repeat(50) })", 1},
      {"deep", "(() => { let d = 'x'.repeat(50); for (let i = 0; i < 600; ++i) d = [d]; return { d }; })()", 1},
  };
  for (const auto& c : cases) {
    JSCValue* v = jsc_context_evaluate(js, c.args, -1);
    ASSERT_FALSE(jsc_context_get_exception(js)) << c.what;
    char* whole = jsc_value_to_json(v, 0);
    const std::optional<ArgsText> apart = read_args_text(js, v, kLong);
    ASSERT_TRUE(apart) << c.what;
    EXPECT_EQ(apart->apart.size(), c.apart) << c.what;
    EXPECT_EQ(apart->json_size(), std::strlen(whole)) << c.what;
    EXPECT_EQ(spliced_args_text(*apart), std::optional<std::string>(whole)) << c.what;
    const Result<json> want = parse_args_text(std::string_view(whole));
    const Result<json> got = parse_args_text(*apart);
    ASSERT_EQ(bool(got), bool(want)) << c.what;
    if (want) EXPECT_EQ(*got, *want) << c.what;
    else EXPECT_EQ(got.error(), want.error()) << c.what;
    g_free(whole);
    g_clear_object(&v);
  }
  JSCValue* lone = jsc_context_evaluate(js, "({ b: 'x'.repeat(50) + '\\udfff' })", -1);
  EXPECT_EQ(parse_args_text(*read_args_text(js, lone, kLong)).error(), lone_surrogate_text());
  g_clear_object(&lone);
  g_clear_object(&js);
}

// A skeleton that does not name each text once and in order is refused, not
// spliced wrong.
TEST(ArgsApart, SkeletonMustNameEachTextOnceInOrder) {
  const std::string mark = "m";
  const auto bytes = [](const char* s) {
    return ArgsText::Bytes{std::shared_ptr<const char>(s, [](const char*) {}), std::strlen(s), {}};
  };
  const auto args = [&](const char* skeleton, std::size_t n) {
    std::vector<ArgsText::Bytes> texts;
    for (std::size_t i = 0; i < n; ++i) texts.push_back(bytes(i ? "second" : "first\n"));
    return args_apart(std::shared_ptr<const char>(skeleton, [](const char*) {}), std::strlen(skeleton),
                      mark, std::move(texts));
  };
  EXPECT_EQ(spliced_args_text(args(R"({"a":"\u0000m:0","b":["\u0000m:1"]})", 2)),
            std::optional<std::string>(R"({"a":"first\n","b":["second"]})"));
  EXPECT_EQ(args(R"({"a":"\u0000m:0","b":["\u0000m:1"]})", 2).json_size(),
            std::string_view(R"({"a":"first\n","b":["second"]})").size());
  for (const auto& [skeleton, n] : std::vector<std::pair<const char*, std::size_t>>{
           {R"({"a":"\u0000m:1","b":"\u0000m:0"})", 2},
           {R"({"a":"\u0000m:0"})", 2},
           {R"({"a":"\u0000m:0","b":"\u0000m:0"})", 1},
           {R"({"a":"\u0000m:01"})", 1},
       }) {
    EXPECT_EQ(spliced_args_text(args(skeleton, n)), std::nullopt) << skeleton;
    EXPECT_EQ(parse_args_text(args(skeleton, n)).error(), bad_message_text()) << skeleton;
  }
}

TEST(PageBridge, AnswerAfterTheBridgeIsGoneIsDropped) {
  std::vector<std::function<void()>> jobs;
  std::deque<std::function<void()>> ui;
  CommandRegistry reg;
  reg.add({{"vpn_status", Runs::DaemonLane, {}},
           [](const Args&, const CallContext&) -> CmdResult { return ojson(1); }});
  BridgeRoutes routes;
  routes.commands = &reg;
  routes.spawn_daemon = [&](std::function<void()> run, LaneExpiredFn) { jobs.push_back(std::move(run)); };
  FakeView view;
  {
    PageBridge b(routes, "main", view, [&](std::function<void()> f) { ui.push_back(std::move(f)); }, kKey);
    EXPECT_EQ(b.on_message(std::string(R"({"cmd":"vpn_status","key":")") + kKey + R"(","id":"a-1"})", true),
              pending_reply(std::nullopt, ""));
  }
  for (auto& j : jobs) j();
  for (auto& f : ui) f();
  EXPECT_TRUE(view.settled.empty());
}

}  // namespace
}  // namespace velmora
