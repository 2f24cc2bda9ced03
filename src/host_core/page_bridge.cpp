#include "host_core/page_bridge.h"

#include <sys/random.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "common/numfmt.h"
#include "common/utf8.h"
#include "os/huge_pages.h"

namespace velmora {
namespace {

// The reply's first characters that tell the host script "by id later"; an
// envelope always starts with {"ok":.
constexpr const char* kPendingMark = "{\"pending\":";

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
std::string build_host_script(const std::string& key, const std::string& piece_mark) {
  const std::string head = R"JS((() => {
  'use strict';
  const handler = window.webkit?.messageHandlers?.velmora;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
)JS";
  const auto constant = [](const char* name, const json& value) {
    return std::string("  const ") + name + " = " + dump_compact(value) + ";\n";
  };
  const std::string constants =
      constant("key", key) + constant("pendingMark", kPendingMark) +
      constant("unsendableText", unsendable_message_text("")) + constant("pieceMark", piece_mark) +
      constant("longUnits", kLongArgUnits) + constant("sliceUnits", kArgPieceUnits);
  const std::string body = R"JS(  // What WebKit cannot send (a function, a Symbol, a Proxy, a DOM node, a
  // getter that throws) is answered at once: WebKit left such a call
  // unsettled. structuredClone is the check WebKit's own sending makes.
  const clone = typeof structuredClone === 'function' ? structuredClone : (m) => m;
  const why = (e) => {
    try {
      return e instanceof Error ? `${e.name}: ${e.message}` : String(e);
    } catch {
      return 'unknown error';
    }
  };
  const unsendable = (e) => Promise.resolve(JSON.stringify({ ok: false, error: unsendableText + why(e) }));
  // A large answer comes in pieces, its long texts apart, as they are,
  // after the envelope: the envelope is parsed with each put back in its
  // place, and the page gets the value. The pieces are not joined first: a
  // text is made of slices of them, which JavaScriptCore joins only when the
  // page reads it.
  const assemble = (parts, mark) => {
    if (!parts[0].startsWith('[')) return parts.join('');
    let p = 0;
    let at = 0;
    const next = () => {
      if (at === parts[p].length) {
        p += 1;
        at = 0;
      }
    };
    const take = (units) => {
      let out = '';
      while (units > 0 && p < parts.length) {
        const n = Math.min(units, parts[p].length - at);
        out += parts[p].slice(at, at + n);
        at += n;
        units -= n;
        next();
      }
      return out;
    };
    let head = '';
    while (p < parts.length) {
      const nl = parts[p].indexOf('\n', at);
      head += parts[p].slice(at, nl < 0 ? undefined : nl);
      at = nl < 0 ? parts[p].length : nl + 1;
      next();
      if (nl >= 0) break;
    }
    const units = JSON.parse(head);
    const envelope = take(units[0]);
    const texts = new Map();
    for (let i = 1; i < units.length; i += 1) {
      const n = units[i];
      const t = take(Math.abs(n));
      // Escaped: its NULs came as SOH "0", its SOHs as SOH "1".
      texts.set(`\u0000${mark}:${i - 1}`,
        n < 0 ? t.replaceAll('\u00010', '\u0000').replaceAll('\u00011', '\u0001') : t);
    }
    return JSON.parse(envelope, (k, v) => (typeof v === 'string' && texts.has(v) ? texts.get(v) : v));
  };
  // A call's long texts go ahead of it in pieces, so that no one message
  // holds the UI process long; the call names each in its place, in the
  // order its arguments' JSON writes them (Object.keys' order). A text with
  // a lone surrogate stays: it has no UTF-8 form, and the call is refused
  // for it by name.
  const isLong = (s) => s.length >= longUnits && s.isWellFormed?.() === true;
  const apart = (args, texts) => {
    const name = (s) => {
      texts.push(s);
      return `\u0000${pieceMark}:${texts.length - 1}`;
    };
    const walk = (v) => {
      if (typeof v === 'string') return isLong(v) ? name(v) : v;
      if (v === null || typeof v !== 'object') return v;
      if (Array.isArray(v)) {
        const out = [];
        for (let i = 0; i < v.length; i += 1) out.push(walk(v[i]));
        return out;
      }
      const proto = Object.getPrototypeOf(v);
      if (proto !== Object.prototype && proto !== null) return v;
      const out = {};
      for (const k of Object.keys(v)) {
        // JSON leaves such a member out: so does the call, its name too.
        if (v[k] === undefined) continue;
        // Defined, not set: a key "__proto__" stays a member.
        Object.defineProperty(out, isLong(k) ? name(k) : k,
          { value: walk(v[k]), enumerable: true, writable: true, configurable: true });
      }
      return out;
    };
    return walk(args);
  };
  let piecesSent = 0;
  let queue = null;  // the posting of calls whose pieces are still going
  // One piece at a time, the next after the last one's reply: the UI
  // process gets a break between them rather than all of them in a row. A
  // refused piece refuses its call, which still goes (and says so).
  const sendPieces = async (id, texts) => {
    for (const [n, t] of texts.entries()) {
      for (let at = 0; at < t.length;) {
        let end = Math.min(at + sliceUnits, t.length);
        // Never between the halves of a pair: a half alone has no UTF-8 form.
        const c = t.charCodeAt(end - 1);
        if (end < t.length && c >= 0xd800 && c <= 0xdbff) end -= 1;
        piecesSent += 1;
        await post({ piece: n, text: t.slice(at, end), id, key });
        at = end;
      }
    }
  };
  const waiting = new Map();
  // Ids differ between documents, so an answer meant for a page that was
  // replaced finds nothing waiting in the new one.
  const words = crypto.getRandomValues(new Uint32Array(2));
  const prefix = words[0].toString(36) + words[1].toString(36);
  let next = 0;
  // A large answer's first pieces, by id: the last comes with its settle.
  const pieces = new Map();
  const settle = (id, envelope, mark) => {
    const before = pieces.get(id);
    pieces.delete(id);
    const call = waiting.get(id);
    if (!call) return;
    waiting.delete(id);
    if (call.timer) clearTimeout(call.timer);
    call.resolve(mark ? assemble(before ? [...before, envelope] : [envelope], mark) : envelope);
  };
  const piece = (id, text) => {
    if (!waiting.has(id)) return;
    const got = pieces.get(id);
    if (got) got.push(text);
    else pieces.set(id, [text]);
  };
  // The page has no frames, and a frame of our origin could call the commands
  // through its parent's handler (it can reach anything of ours): one put in
  // the document goes before its own document can load and run.
  const frames = 'iframe,frame,object,embed';
  if (typeof MutationObserver === 'function') {
    new MutationObserver((changes) => {
      for (const change of changes) {
        for (const node of change.addedNodes) {
          if (node.nodeType !== 1) continue;
          if (node.matches(frames)) node.remove();
          else for (const inner of node.querySelectorAll(frames)) inner.remove();
        }
      }
    }).observe(document, { childList: true, subtree: true });
  }
  Object.defineProperty(window, '__velmoraBridgeSettle', { value: settle });
  Object.defineProperty(window, '__velmoraBridgePiece', { value: piece });
  // For tests: how many pieces of long texts went ahead of their calls.
  Object.defineProperty(window, '__velmoraBridgePiecesSent', { get: () => piecesSent });
  handler.postMessage = (message) => {
    let copy;
    try {
      copy = clone(message);
    } catch (e) {
      return unsendable(e);
    }
    if (copy === null || typeof copy !== 'object' || Array.isArray(copy)) {
      try {
        return post(copy);
      } catch (e) {
        return unsendable(e);
      }
    }
    next += 1;
    const id = `${prefix}-${next}`;
    const call = { resolve: null, timer: 0 };
    const late = new Promise((resolve) => { call.resolve = resolve; });
    waiting.set(id, call);
    let posted;
    try {
      let texts = [];
      let args;
      try {
        args = apart(copy.args, texts);
      } catch {
        // Too deep for the walk: the call goes whole, and the native side
        // answers for its depth.
        texts = [];
      }
      if (texts.length === 0 && !queue) {
        posted = post({ ...copy, id, key });
      } else {
        // Behind the calls whose pieces are still going: calls go in the
        // order they were made.
        let reply;
        const sent = (queue ?? Promise.resolve())
          .then(() => sendPieces(id, texts))
          .then(() => { reply = post(texts.length > 0 ? { ...copy, args, id, key } : { ...copy, id, key }); });
        const done = sent.catch(() => {});
        queue = done;
        done.then(() => { if (queue === done) queue = null; });
        posted = sent.then(() => reply);
      }
    } catch (e) {
      waiting.delete(id);
      return unsendable(e);
    }
    return posted.then((reply) => {
      if (typeof reply !== 'string' || !reply.startsWith(pendingMark)) {
        waiting.delete(id);
        return reply;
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
  return head + constants + body;
}

bool same_key(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string missing_pieces_text() {
  return "invalid bridge message: the call names pieces of its texts that did not come";
}

std::string bad_piece_text() {
  return "invalid bridge message: a piece of a call's text must be {piece: its text's number, "
         "text, id, key}, in order";
}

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

struct ApartText {
  const char* value;      // the string value it stands for
  std::string_view text;  // what goes to the page
  std::size_t units;
  bool escaped;  // its NULs and SOHs (U+0001) escaped, see escape_nul
};

// A text with NUL bytes cannot go to the page as it is (GLib strings end
// there), and in JSON each NUL is six bytes for WebKit to carry and the page
// to parse. Apart, each NUL becomes SOH "0" and each SOH becomes SOH "1":
// ASCII both, which the page turns back with two replaceAll.
std::string escape_nul(std::string_view s) {
  std::size_t extra = 0;
  for (char c : s) extra += (c == '\0' || c == '\1');
  std::string out;
  out.reserve(s.size() + extra);
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c != '\0' && c != '\1') continue;
    out.append(s.data() + run, i - run);
    out += '\1';
    out += c == '\0' ? '0' : '1';
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
  return out;
}

// The envelope writer's strings, but each string value of at least
// `long_text` bytes that can go apart is named by its place ("\u0000" mark
// ":" index) and kept in `texts` instead. Sizing picks the texts; writing
// meets the same strings in the same order and puts their names down.
struct LongTextsApart {
  std::string_view mark;
  std::size_t long_text;
  std::vector<ApartText> texts;
  std::vector<std::unique_ptr<std::string>> escaped;  // the escaped texts' own bytes
  std::size_t written = 0;

  static constexpr std::string_view kNameHead = "\"\\u0000";
  std::string name_tail(std::size_t index) const {
    return std::string(mark) + ':' + to_dec(static_cast<unsigned long long>(index)) + '"';
  }
  std::size_t size(std::string_view s) {
    // Valid UTF-8 (the page gets it as text) without a NUL (GLib strings end
    // there) goes apart.
    if (s.size() < long_text) return json_string_size(s);
    if (const auto units = utf16_units_if_plain(s)) {
      texts.push_back({s.data(), s, *units, false});
    } else if (std::memchr(s.data(), '\0', s.size()) && is_valid_utf8(s)) {
      escaped.push_back(std::make_unique<std::string>(escape_nul(s)));
      const std::string& e = *escaped.back();
      texts.push_back({s.data(), e, *utf16_units_if_plain(e), true});
    } else {
      return json_string_size(s);
    }
    return kNameHead.size() + name_tail(texts.size() - 1).size();
  }
  char* write(char* at, std::string_view s) {
    if (written == texts.size() || texts[written].value != s.data())
      return write_json_string(at, s);
    std::memcpy(at, kNameHead.data(), kNameHead.size());
    at += kNameHead.size();
    const std::string tail = name_tail(written++);
    std::memcpy(at, tail.data(), tail.size());
    return at + tail.size();
  }
};

constexpr std::string_view kOkHead = R"({"ok":true,"value":)";

// The bytes of the strings and keys in `v`, counted until `enough`: no more
// than its text's length, which only adds quotes, escapes and the rest.
std::size_t text_bytes_up_to(const ojson& v, std::size_t enough) {
  std::size_t n = 0;
  const auto walk = [&](const auto& self, const ojson& x) -> void {
    if (n >= enough) return;
    switch (x.type()) {
      case ojson::value_t::string:
        n += x.get_ref<const std::string&>().size();
        return;
      case ojson::value_t::object:
        for (auto it = x.begin(); it != x.end() && n < enough; ++it) {
          n += it.key().size();
          self(self, it.value());
        }
        return;
      case ojson::value_t::array:
        for (const auto& e : x) {
          if (n >= enough) return;
          self(self, e);
        }
        return;
      default:
        return;
    }
  };
  walk(walk, v);
  return n;
}

// Appends `s` to `out`, which is cut by a NUL into pieces of at most `piece`
// bytes, each ending where a character ends: the pieces go to the page one
// by one, each as a text of its own. `filled`: the bytes of out's last piece.
void append_in_pieces(std::string& out, std::string_view s, std::size_t piece,
                      std::size_t& filled) {
  while (!s.empty()) {
    if (filled >= piece) {
      out += '\0';
      filled = 0;
    }
    std::size_t n = std::min(piece - filled, s.size());
    if (n < s.size())
      while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    if (n == 0) {
      if (filled > 0) {
        filled = piece;  // the next character starts the next piece
        continue;
      }
      n = std::min(piece, s.size());  // a piece shorter than one character
    }
    out.append(s.data(), n);
    filled += n;
    s.remove_prefix(n);
  }
}

}  // namespace

std::string large_answer_body(const ojson& value, std::string_view mark, std::size_t long_text,
                              std::size_t piece) {
  LongTextsApart apart{mark, long_text, {}, {}};
  const std::size_t value_size = json_text_size(value, apart);
  const std::string envelope = json_text_between(kOkHead, value, "}", value_size, apart);
  const std::vector<ApartText>& texts = apart.texts;
  if (texts.empty() && envelope.size() <= piece) return envelope;
  // The writer's text is valid UTF-8, its NULs escaped.
  std::string head;
  if (!texts.empty())
    head = "[" + to_dec(static_cast<unsigned long long>(*utf16_units_if_plain(envelope)));
  std::size_t size = head.size() + 2 + envelope.size();
  for (const auto& t : texts) {
    // An escaped text's count goes negative: the page turns it back.
    head += t.escaped ? ",-" : ",";
    head += to_dec(static_cast<unsigned long long>(t.units));
    size += t.text.size();
  }
  if (!texts.empty()) head += "]\n";
  std::string out;
  out.reserve(size + size / std::max<std::size_t>(piece, 1) + 1);
  const HugePageAdvice advice(out.data(), out.capacity());  // while it is written
  std::size_t filled = 0;
  // Without texts apart the envelope alone still goes in pieces.
  append_in_pieces(out, head, piece, filled);
  append_in_pieces(out, envelope, piece, filled);
  for (const auto& t : texts) append_in_pieces(out, t.text, piece, filled);
  return out;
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

namespace {

// A call's long texts come before it, piece by piece (UI thread only).
struct WaitingPieces {
  std::uint64_t arrived = 0;  // which call's pieces came first
  std::vector<ArgsText::Bytes> texts;
  std::vector<std::size_t> sizes;  // each text's JSON size so far
  std::size_t size = 0;            // their sum
  bool dropped = false;            // past the message limit: only counted
};

}  // namespace

struct PageBridge::Core {
  const BridgeRoutes& routes;
  std::string label;
  BridgeView* view;  // null once detached
  UiPoster post_to_ui;
  std::string key;
  std::string piece_mark;  // the host script's, for its calls' long texts
  std::string script;
  std::chrono::milliseconds quick_wait;
  std::uint64_t document = 0;  // UI thread only
  // What the signals may still spend waiting for quick answers (UI thread
  // only): calls posted in a burst answer by id once it is spent, so they
  // cannot hold the UI thread a quick wait each.
  SteadyTime::duration quick_budget;
  SteadyTime refilled_at = SteadyTime::clock::now();
  std::size_t large_from = kLargeAnswerBytes;
  std::size_t long_text = kLongTextBytes;
  std::size_t piece = kAnswerPieceBytes;
  std::map<std::string, WaitingPieces> waiting_pieces;  // by call id
  std::uint64_t pieces_arrived = 0;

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

  Core(const BridgeRoutes& r, std::string l, BridgeView* v, UiPoster p, std::string k,
       std::chrono::milliseconds q)
      : routes(r), label(std::move(l)), view(v), post_to_ui(std::move(p)), key(std::move(k)),
        piece_mark(random_bridge_key()), script(build_host_script(key, piece_mark)), quick_wait(q), quick_budget(budget_cap()) {}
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
  bool quick_large = false;  // set with `quick`: it goes by id all the same
  std::string quick_mark;    // set with `quick` for a large answer's body
  std::string written_mark;  // the writer's, for its sender (the answering thread)
  // Set at the start, read by the answering thread.
  std::size_t large_from = kLargeAnswerBytes;
  std::size_t long_text = kLongTextBytes;
  std::size_t piece = kAnswerPieceBytes;
};

// The point where a late answer leaves for the page (UI thread).
void settle_by_id(const PendingCall& call, std::string envelope, const std::string& mark) {
  auto core = call.core.lock();
  if (!core || !core->view || core->document != call.document) return;
  core->view->settle(call.id, std::move(envelope), mark);
}

ReplyGuard reply_guard(const std::shared_ptr<PendingCall>& call, UiPoster post_to_ui) {
  // A large answer's body is written by the answering thread, off the UI
  // thread when the command ran off it. Its texts' bytes alone can tell a
  // large answer, without sizing a body's escapes; a small one is sized once,
  // for its envelope.
  auto write = [call](const ojson& value) {
    const std::size_t limit = call->large_from;
    bool large = kOkHead.size() + text_bytes_up_to(value, limit) + 1 >= limit;
    std::size_t size = 0;
    if (!large) {
      size = json_text_size(value);
      large = kOkHead.size() + size + 1 >= limit;
    }
    if (!large) return json_text_between(kOkHead, value, "}", size);
    call->written_mark = random_bridge_key();
    return large_answer_body(value, call->written_mark, call->long_text, call->piece);
  };
  auto send = [call, post = std::move(post_to_ui)](std::string envelope) {
    std::string mark = std::move(call->written_mark);
    const bool large = !mark.empty() || envelope.size() >= call->large_from;
    {
      std::lock_guard lk(call->mu);
      if (call->in_signal) {
        call->quick = std::move(envelope);
        call->quick_large = large;
        call->quick_mark = std::move(mark);
        call->answered.notify_one();
        return;
      }
    }
    post([call, env = std::move(envelope), mark = std::move(mark)]() mutable {
      settle_by_id(*call, std::move(env), mark);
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
  // The pieces' calls went with the old document.
  core_->waiting_pieces.clear();
}

std::size_t PageBridge::calls_with_pieces() const { return core_->waiting_pieces.size(); }

namespace {

bool carries_key(const json& m, const std::string& key, bool view_on_our_origin) {
  auto k = m.find("key");
  return view_on_our_origin && k != m.end() && k->is_string() &&
         same_key(k->get_ref<const std::string&>(), key);
}

// The call names a text of its pieces beyond those that came.
bool names_missing_pieces(const ArgsText& a, const std::string& mark) {
  const std::size_t came = a.mark == mark ? a.apart.size() : 0;
  return a.view().find(apart_name_head(mark) + to_dec(static_cast<unsigned long long>(came)) +
                       "\"") != std::string_view::npos;
}

}  // namespace

std::string PageBridge::on_piece(const std::string& head, ArgsText::Bytes text,
                                 bool view_on_our_origin) {
  Core& c = *core_;
  const json h = json_nesting_exceeds(head, kMaxJsonNesting)
                     ? json()
                     : json::parse(head, nullptr, /*allow_exceptions=*/false);
  if (!h.is_object()) return error_envelope(bad_piece_text());
  // Refused as any message without the key: as a page of another origin.
  if (!carries_key(h, c.key, view_on_our_origin))
    return error_envelope(c.routes.refusal_text ? c.routes.refusal_text("piece")
                                                : "Command piece not allowed by ACL");
  auto id = h.find("id");
  if (id == h.end() || !id->is_string() || !is_bridge_call_id(id->get_ref<const std::string&>()))
    return error_envelope(bad_call_id_text());
  auto number = h.find("piece");
  if (number == h.end() || !number->is_number_unsigned()) return error_envelope(bad_piece_text());

  auto it = c.waiting_pieces.find(id->get_ref<const std::string&>());
  if (it == c.waiting_pieces.end()) {
    if (c.waiting_pieces.size() >= kMaxCallsWithPieces) {
      auto oldest = std::min_element(c.waiting_pieces.begin(), c.waiting_pieces.end(),
                                     [](const auto& a, const auto& b) {
                                       return a.second.arrived < b.second.arrived;
                                     });
      c.waiting_pieces.erase(oldest);
    }
    it = c.waiting_pieces.emplace(id->get<std::string>(), WaitingPieces{}).first;
    it->second.arrived = ++c.pieces_arrived;
  }
  WaitingPieces& w = it->second;
  const std::size_t n = number->get<std::size_t>();
  const std::size_t size = json_string_size(text.view());
  if (n == w.sizes.size()) {
    w.sizes.push_back(size);
    w.size += size;
    if (!w.dropped) w.texts.push_back(std::move(text));
  } else if (n + 1 == w.sizes.size()) {
    const std::size_t more = text.size > 0 ? size - 2 : 0;  // one text: its quotes once
    w.sizes.back() += more;
    w.size += more;
    if (!w.dropped) w.texts.back().more.push_back(std::move(text));
  } else {
    c.waiting_pieces.erase(it);
    return error_envelope(bad_piece_text());
  }
  if (!w.dropped && w.size > kMaxBridgeMessage) {
    // Never held past the limit; still counted, so that the call is
    // refused with the size its whole message would have.
    w.dropped = true;
    w.texts.clear();
  }
  if (w.dropped) return error_envelope(too_large_text(w.size));
  return R"({"ok":true,"value":null})";
}

std::optional<std::string> PageBridge::take_pieces(const std::string& head,
                                                   std::optional<ArgsText>& args,
                                                   bool view_on_our_origin) {
  Core& c = *core_;
  if (c.waiting_pieces.empty() || json_nesting_exceeds(head, kMaxJsonNesting)) return std::nullopt;
  const json h = json::parse(head, nullptr, /*allow_exceptions=*/false);
  if (!h.is_object()) return std::nullopt;
  auto id = h.find("id");
  if (id == h.end() || !id->is_string()) return std::nullopt;
  auto it = c.waiting_pieces.find(id->get_ref<const std::string&>());
  if (it == c.waiting_pieces.end()) return std::nullopt;
  WaitingPieces w = std::move(it->second);
  c.waiting_pieces.erase(it);
  // A call without the key is refused as ever; its pieces go with it.
  if (!args || !carries_key(h, c.key, view_on_our_origin)) return std::nullopt;
  if (w.dropped) {
    std::size_t size = args->json_size() + w.size;
    for (std::size_t i = 0; i < w.sizes.size(); ++i)
      size -= std::min(size, apart_name_size(c.piece_mark, i));
    return error_envelope(too_large_text(split_message_size(head, size)));
  }
  std::shared_ptr<const char> skeleton = args->data;
  std::size_t size = args->size;
  if (!args->apart.empty()) {
    // Texts the signal took apart itself (not sent in pieces) go back first.
    std::optional<std::string> whole = spliced_args_text(*args);
    if (!whole) return std::nullopt;
    auto kept = std::make_shared<const std::string>(std::move(*whole));
    size = kept->size();
    skeleton = std::shared_ptr<const char>(kept, kept->data());
  }
  args = args_apart(std::move(skeleton), size, c.piece_mark, std::move(w.texts), w.sizes);
  return std::nullopt;
}

void PageBridge::set_answer_limits(std::size_t large_from, std::size_t long_text,
                                   std::size_t piece) {
  core_->large_from = large_from;
  core_->long_text = long_text;
  core_->piece = std::max<std::size_t>(piece, 4);
}

void PageBridge::detach() { core_->view = nullptr; }

std::string PageBridge::on_message(const std::optional<std::string>& json_text,
                                   bool view_on_our_origin) {
  // Rejections of the message itself are answered before anything runs.
  std::optional<std::string> refusal;
  ReplyGuard refuse([&](std::string envelope) { refusal = std::move(envelope); });
  std::optional<json> m = parse_bridge_message(BridgeMessage{json_text, false, core_->label}, refuse);
  if (!m) return refusal.value_or(error_envelope(bad_message_text()));
  return answer(std::move(*m), std::nullopt, nullptr, view_on_our_origin, std::move(refuse),
                refusal);
}

std::string PageBridge::on_split_message(const std::string& head, std::optional<ArgsText> args,
                                         const json& bound_args, bool view_on_our_origin) {
  if (auto refused = take_pieces(head, args, view_on_our_origin)) return std::move(*refused);
  std::optional<std::string> refusal;
  ReplyGuard refuse([&](std::string envelope) { refusal = std::move(envelope); });
  std::optional<json> m = parse_split_bridge_message(head, args, refuse);
  if (!m) return refusal.value_or(error_envelope(bad_message_text()));
  return answer(std::move(*m), std::move(args), &bound_args, view_on_our_origin,
                std::move(refuse), refusal);
}

std::string PageBridge::answer(json message, std::optional<ArgsText> args, const json* bound_args,
                               bool view_on_our_origin, ReplyGuard refuse,
                               std::optional<std::string>& refusal) {
  json* m = &message;
  // An object without an id could not be answered after the signal: refused
  // before anything runs for it.
  if (view_on_our_origin && !m->contains("id"))
    return error_envelope(args_fault_or(args, no_call_id_text()));

  // Ours: our origin in the view and the key of its top document's script.
  const bool ours = carries_key(*m, core_->key, view_on_our_origin);
  m->erase("key");
  if (!ours) {
    // Answered as a page of another origin: at once, with the refusal.
    route_bridge_message(core_->routes, std::move(*m), false, core_->label, std::move(refuse),
                         std::move(args));
    return refusal.value_or(error_envelope(bad_message_text()));
  }

  // The id is taken whole: a NUL or anything else not of the script's
  // making refuses the call rather than being cut to a valid prefix.
  auto id_it = m->find("id");
  if (!id_it->is_string() || !is_bridge_call_id(id_it->get_ref<const std::string&>()))
    return error_envelope(args_fault_or(args, bad_call_id_text()));
  auto call = std::make_shared<PendingCall>();
  call->core = core_;
  call->document = core_->document;
  call->id = id_it->get<std::string>();
  call->large_from = core_->large_from;
  call->piece = core_->piece;
  call->long_text = core_->long_text;
  m->erase(id_it);
  // Pieces come before their call: any still waiting for it did not make it
  // into its arguments.
  core_->waiting_pieces.erase(call->id);
  if (args && names_missing_pieces(*args, core_->piece_mark))
    return error_envelope(missing_pieces_text());

  std::string cmd;
  std::optional<std::chrono::milliseconds> bound;
  if (auto c = m->find("cmd"); c != m->end() && c->is_string()) {
    cmd = c->get<std::string>();
    if (core_->routes.call_bound) {
      static const json kNoArgs = json::object();
      if (!bound_args) {
        auto a = m->find("args");
        bound_args = a != m->end() ? &*a : &kNoArgs;
      }
      bound = core_->routes.call_bound(cmd, *bound_args);
    }
  }

  route_bridge_message(core_->routes, std::move(*m), true, core_->label,
                       reply_guard(call, core_->post_to_ui), std::move(args));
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
  std::optional<std::chrono::milliseconds> wait;
  if (bound) wait = late_answer_wait(*bound);
  if (quick && !call->quick_large) return std::move(*quick);
  // A large answer goes by id even when it came in time: the settle carries
  // its mark, so its long texts come apart; the reply is one text.
  if (quick) core_->view->settle(call->id, std::move(*quick), call->quick_mark);
  return pending_reply(wait, wait ? no_late_answer_text(cmd, *wait) : std::string());
}

}  // namespace velmora
