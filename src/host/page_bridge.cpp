#include "host/page_bridge.h"

#include <sys/random.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "common/numfmt.h"
#include "common/utf8.h"

namespace velmora {
namespace {

// The reply's first characters that tell the host script "by id later"; an
// envelope always starts with {"ok":.
constexpr const char* kPendingMark = "{\"pending\":";
// The reply that names a parked answer: {"fetch":"token","error":"text"}.
constexpr const char* kFetchMark = "{\"fetch\":";

constexpr std::chrono::milliseconds kLateMargin{5000};
// The signals' waits for quick answers may use up to two full waits at once,
// and a twentieth of the time that passes: a lone call keeps its quick
// answer, while a burst of calls costs the UI thread a few ms more, not a
// quick wait per call.
constexpr int kQuickBudgetWaits = 2;
constexpr int kQuickBudgetShare = 20;

// The host script. It wraps postMessage before the page's own scripts run:
// every call gets an id and the key, and an answer that comes after the
// message's reply is awaited by id. The key and the pending mark are put in
// as JSON string literals; no function of the script holds the key in its
// own text (a function's source can be read back by the page).
std::string build_host_script(const std::string& key) {
  const std::string head = R"JS((() => {
  'use strict';
  const handler = window.webkit?.messageHandlers?.velmora;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const key = )JS";
  const std::string mark = R"JS(;
  const pendingMark = )JS";
  const std::string fetch_mark = R"JS(;
  const fetchMark = )JS";
  const std::string path = R"JS(;
  const answerPath = )JS";
  const std::string body = R"JS(;
  // Taken before the page's own scripts could wrap it.
  const fetchAnswer = window.fetch?.bind(window);
  // A large answer comes as a token: its envelope text is fetched once from
  // our origin; the page gets the same text as if it had come in the reply.
  // Long texts may come apart, as they are, after the envelope: it is then
  // parsed with each put back in its place, and the page gets the value.
  const assemble = (text, token) => {
    if (!text.startsWith('[')) return text;
    const nl = text.indexOf('\n');
    const units = JSON.parse(text.slice(0, nl));
    let at = nl + 1;
    const envelope = text.slice(at, at += units[0]);
    const texts = new Map();
    for (let i = 1; i < units.length; i += 1) texts.set(`\u0000${token}:${i - 1}`, text.slice(at, at += units[i]));
    return JSON.parse(envelope, (k, v) => (typeof v === 'string' && texts.has(v) ? texts.get(v) : v));
  };
  const fetched = (reply) => {
    if (typeof reply !== 'string' || !reply.startsWith(fetchMark)) return reply;
    const named = JSON.parse(reply);
    const failed = JSON.stringify({ ok: false, error: named.error });
    if (!fetchAnswer) return failed;
    return fetchAnswer(answerPath + named.fetch, { cache: 'no-store' })
      .then((r) => (r.ok ? r.text().then((t) => assemble(t, named.fetch)) : failed), () => failed);
  };
  const waiting = new Map();
  // Ids differ between documents, so an answer meant for a page that was
  // replaced finds nothing waiting in the new one.
  const words = crypto.getRandomValues(new Uint32Array(2));
  const prefix = words[0].toString(36) + words[1].toString(36);
  let next = 0;
  const settle = (id, envelope) => {
    const call = waiting.get(id);
    if (!call) return;
    waiting.delete(id);
    if (call.timer) clearTimeout(call.timer);
    call.resolve(fetched(envelope));
  };
  Object.defineProperty(window, '__velmoraBridgeSettle', { value: settle });
  handler.postMessage = (message) => {
    if (message === null || typeof message !== 'object' || Array.isArray(message)) return post(message);
    next += 1;
    const id = `${prefix}-${next}`;
    const call = { resolve: null, timer: 0 };
    const late = new Promise((resolve) => { call.resolve = resolve; });
    waiting.set(id, call);
    return post({ ...message, id, key }).then((reply) => {
      if (typeof reply !== 'string' || !reply.startsWith(pendingMark)) {
        waiting.delete(id);
        return fetched(reply);
      }
      const pending = JSON.parse(reply);
      // A bound known to the native side: past it, the answer is not coming.
      if (waiting.has(id) && pending.wait_ms > 0) {
        call.timer = setTimeout(() => settle(id, JSON.stringify({ ok: false, error: pending.error })),
          pending.wait_ms);
      }
      return late;
    }, (e) => {
      waiting.delete(id);
      throw e;
    });
  };
})();
)JS";
  return head + dump_compact(json(key)) + mark + dump_compact(json(kPendingMark)) + fetch_mark +
         dump_compact(json(kFetchMark)) + path +
         dump_compact(json("velmora://app" + std::string(kFetchedAnswerPath))) + body;
}

bool same_key(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::chrono::milliseconds late_answer_wait(std::chrono::milliseconds bound) {
  return bound + bound / 10 + kLateMargin;
}

std::string no_late_answer_text(const std::string& cmd, std::chrono::milliseconds waited) {
  return "no answer from the native side: " + cmd + " did not answer within " +
         to_dec(static_cast<long long>(waited.count())) + " ms";
}

std::string pending_reply(std::optional<std::chrono::milliseconds> wait, const std::string& error) {
  std::string out = std::string(kPendingMark) + "true";
  if (wait) {
    out += ",\"wait_ms\":" + to_dec(static_cast<long long>(wait->count()));
    out += ",\"error\":" + dump_compact(json(error));
  }
  return out + "}";
}

namespace {

// UTF-16 code units of valid UTF-8.
std::size_t utf16_units(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += ((c & 0xC0) != 0x80) + (c >= 0xF0);
  return n;
}

// The text of `v`, as the envelope writer makes it, but with each string
// value of at least `long_text` bytes of valid UTF-8 named by its place
// ("\u0000" mark ":" index) and kept in `texts` instead.
void write_apart(const ojson& v, std::string& out, std::vector<std::string_view>& texts,
                 std::string_view mark, std::size_t long_text) {
  switch (v.type()) {
    case ojson::value_t::string: {
      const std::string& s = v.get_ref<const std::string&>();
      if (s.size() < long_text || !is_valid_utf8(s)) return append_json_string(out, s);
      out += "\"\\u0000";
      out += mark;
      out += ':';
      out += to_dec(static_cast<unsigned long long>(texts.size()));
      out += '"';
      texts.push_back(s);
      return;
    }
    case ojson::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, it.key());
        out += ':';
        write_apart(it.value(), out, texts, mark, long_text);
      }
      out += '}';
      return;
    }
    case ojson::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        write_apart(e, out, texts, mark, long_text);
      }
      out += ']';
      return;
    }
    default:
      out += dump_compact(v);
  }
}

constexpr std::string_view kOkHead = R"({"ok":true,"value":)";

}  // namespace

std::string fetched_answer_body(const ojson& value, std::string_view mark, std::size_t long_text) {
  std::string envelope(kOkHead);
  std::vector<std::string_view> texts;
  write_apart(value, envelope, texts, mark, long_text);
  envelope += '}';
  if (texts.empty()) return envelope;
  std::string out = "[" + to_dec(static_cast<unsigned long long>(utf16_units(envelope)));
  std::size_t size = envelope.size();
  for (const auto t : texts) {
    out += ',' + to_dec(static_cast<unsigned long long>(utf16_units(t)));
    size += t.size();
  }
  out += "]\n";
  out.reserve(out.size() + size);
  out += envelope;
  for (const auto t : texts) out += t;
  return out;
}

std::string answer_not_fetched_text() {
  return "the native side's answer could not be fetched (the page was reloaded or waited too long)";
}

std::string random_bridge_key() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

struct PageBridge::Core {
  const BridgeRoutes& routes;
  std::string label;
  BridgeView* view;  // null once detached
  UiPoster post_to_ui;
  std::string key;
  std::string script;
  std::chrono::milliseconds quick_wait;
  std::uint64_t document = 0;  // UI thread only
  // What the signals may still spend waiting for quick answers (UI thread
  // only): calls posted in a burst answer by id once it is spent, so they
  // cannot hold the UI thread a quick wait each.
  SteadyTime::duration quick_budget;
  SteadyTime refilled_at = SteadyTime::clock::now();

  SteadyTime::duration budget_cap() const { return quick_wait * kQuickBudgetWaits; }
  // Whether the next signal may wait, the budget refilled for the time passed
  // since the last one. A call waits its whole quick wait or not at all: a
  // sliver of a wait costs a trip through the scheduler, which on a busy
  // machine takes longer than the sliver.
  bool take_quick_wait() {
    const auto now = SteadyTime::clock::now();
    quick_budget = std::min(budget_cap(), quick_budget + (now - refilled_at) / kQuickBudgetShare);
    refilled_at = now;
    return quick_budget >= quick_wait;
  }
  void spent_waiting(SteadyTime::duration d) {
    quick_budget = d < quick_budget ? quick_budget - d : SteadyTime::duration::zero();
  }

  // Large answers waiting for their fetch, by token (UI thread only).
  struct Parked {
    std::string envelope;
    std::chrono::steady_clock::time_point until;
  };
  std::map<std::string, Parked, std::less<>> parked;
  std::size_t fetched_from = kFetchedAnswerBytes;
  std::size_t long_text = kFetchedLongText;
  std::chrono::milliseconds keep = kFetchedAnswerKeep;
  Clock clock = [] { return std::chrono::steady_clock::now(); };

  // The text that leaves for the page: the envelope, or, with a token, the
  // reply naming the body the page fetches with it.
  std::string outgoing(std::string envelope, std::string token) {
    if (token.empty()) return envelope;
    drop_stale();
    std::string reply = std::string(kFetchMark) + dump_compact(json(token)) + ",\"error\":" +
                        dump_compact(json(answer_not_fetched_text())) + "}";
    parked.emplace(std::move(token), Parked{std::move(envelope), clock() + keep});
    if (view) view->answer_parked(keep);
    return reply;
  }
  void drop_stale() {
    const auto now = clock();
    std::erase_if(parked, [&](const auto& p) { return p.second.until <= now; });
  }

  Core(const BridgeRoutes& r, std::string l, BridgeView* v, UiPoster p, std::string k,
       std::chrono::milliseconds q)
      : routes(r), label(std::move(l)), view(v), post_to_ui(std::move(p)), key(std::move(k)),
        script(build_host_script(key)), quick_wait(q), quick_budget(budget_cap()) {}
};

namespace {

// One call with an id. While the signal waits for a quick answer, the
// answering thread leaves the envelope here instead of sending it by id.
struct PendingCall {
  std::weak_ptr<PageBridge::Core> core;
  std::uint64_t document = 0;
  std::string id;
  std::mutex mu;
  std::condition_variable answered;
  bool in_signal = true;
  std::optional<std::string> quick;
  std::string quick_token;  // set with `quick` when it is to be fetched
  std::string written_token;  // the writer's, for its sender (the answering thread)
  // Set at the start, read by the answering thread.
  std::size_t fetched_from = kFetchedAnswerBytes;
  std::size_t long_text = kFetchedLongText;
};

// The point where a late answer leaves for the page (UI thread).
void settle_by_id(const PendingCall& call, std::string envelope, std::string token) {
  auto core = call.core.lock();
  if (!core || !core->view || core->document != call.document) return;
  core->view->settle(call.id, core->outgoing(std::move(envelope), std::move(token)));
}

ReplyGuard reply_guard(const std::shared_ptr<PendingCall>& call, UiPoster post_to_ui) {
  // A large answer is made ready for its fetch by the answering thread, off
  // the UI thread when the command ran off it.
  auto write = [call](const ojson& value) {
    if (kOkHead.size() + json_text_size(value) + 1 < call->fetched_from) return ok_envelope(value);
    call->written_token = random_bridge_key();
    return fetched_answer_body(value, call->written_token, call->long_text);
  };
  auto send = [call, post = std::move(post_to_ui)](std::string envelope) {
    std::string token = std::move(call->written_token);
    if (token.empty() && envelope.size() >= call->fetched_from) token = random_bridge_key();
    {
      std::lock_guard lk(call->mu);
      if (call->in_signal) {
        call->quick = std::move(envelope);
        call->quick_token = std::move(token);
        call->answered.notify_one();
        return;
      }
    }
    post([call, env = std::move(envelope), token = std::move(token)]() mutable {
      settle_by_id(*call, std::move(env), std::move(token));
    });
  };
  return ReplyGuard(std::move(send), std::move(write));
}

}  // namespace

PageBridge::PageBridge(const BridgeRoutes& routes, std::string window_label, BridgeView& view,
                       UiPoster post_to_ui, std::string key, std::chrono::milliseconds quick_wait)
    : core_(std::make_shared<Core>(routes, std::move(window_label), &view, std::move(post_to_ui),
                                   std::move(key), quick_wait)) {}

PageBridge::~PageBridge() { detach(); }

const std::string& PageBridge::host_script() const { return core_->script; }

void PageBridge::document_changed() {
  ++core_->document;
  // Their tokens were the old document's.
  core_->parked.clear();
}

std::optional<std::string> PageBridge::serve_answer(std::string_view token) {
  core_->drop_stale();
  auto it = core_->parked.find(token);
  if (it == core_->parked.end()) return std::nullopt;
  std::string envelope = std::move(it->second.envelope);
  core_->parked.erase(it);
  return envelope;
}

std::size_t PageBridge::drop_stale_answers() {
  core_->drop_stale();
  return core_->parked.size();
}

void PageBridge::set_answer_limits(std::size_t fetched_from, std::size_t long_text,
                                   std::chrono::milliseconds keep, Clock clock) {
  core_->fetched_from = fetched_from;
  core_->long_text = long_text;
  core_->keep = keep;
  core_->clock = std::move(clock);
}

void PageBridge::detach() { core_->view = nullptr; }

std::string PageBridge::on_message(const std::optional<std::string>& json_text,
                                   bool view_on_our_origin) {
  // Rejections of the message itself are answered before anything runs.
  std::optional<std::string> refusal;
  ReplyGuard refuse([&](std::string envelope) { refusal = std::move(envelope); });
  std::optional<json> m = parse_bridge_message(BridgeMessage{json_text, false, core_->label}, refuse);
  if (!m) return refusal.value_or(error_envelope(bad_message_text()));

  // An object without an id could not be answered after the signal: refused
  // before anything runs for it.
  if (view_on_our_origin && !m->contains("id")) return error_envelope(no_call_id_text());

  // Ours: our origin in the view and the key of its top document's script.
  bool ours = false;
  if (auto k = m->find("key"); k != m->end() && k->is_string())
    ours = view_on_our_origin && same_key(k->get_ref<const std::string&>(), core_->key);
  m->erase("key");
  if (!ours) {
    // Answered as a page of another origin: at once, with the refusal.
    route_bridge_message(core_->routes, std::move(*m), false, core_->label, std::move(refuse));
    return refusal.value_or(error_envelope(bad_message_text()));
  }

  // The id is taken whole: a NUL or anything else not of the script's
  // making refuses the call rather than being cut to a valid prefix.
  auto id_it = m->find("id");
  if (!id_it->is_string() || !is_bridge_call_id(id_it->get_ref<const std::string&>()))
    return error_envelope(bad_call_id_text());
  auto call = std::make_shared<PendingCall>();
  call->core = core_;
  call->document = core_->document;
  call->id = id_it->get<std::string>();
  call->fetched_from = core_->fetched_from;
  call->long_text = core_->long_text;
  m->erase(id_it);

  std::string cmd;
  std::optional<std::chrono::milliseconds> bound;
  if (auto c = m->find("cmd"); c != m->end() && c->is_string()) {
    cmd = c->get<std::string>();
    if (core_->routes.call_bound) {
      static const json kNoArgs = json::object();
      auto a = m->find("args");
      bound = core_->routes.call_bound(cmd, a != m->end() ? *a : kNoArgs);
    }
  }

  route_bridge_message(core_->routes, std::move(*m), true, core_->label,
                       reply_guard(call, core_->post_to_ui));
  std::optional<std::string> quick;
  {
    const bool may_wait = core_->take_quick_wait();
    const auto t0 = SteadyTime::clock::now();
    std::unique_lock lk(call->mu);
    if (may_wait) {
      call->answered.wait_for(lk, core_->quick_wait, [&] { return call->quick.has_value(); });
      core_->spent_waiting(SteadyTime::clock::now() - t0);
    }
    quick = std::move(call->quick);
    call->in_signal = false;
  }
  if (quick) return core_->outgoing(std::move(*quick), std::move(call->quick_token));
  std::optional<std::chrono::milliseconds> wait;
  if (bound) wait = late_answer_wait(*bound);
  return pending_reply(wait, wait ? no_late_answer_text(cmd, *wait) : std::string());
}

}  // namespace velmora
