// The page <-> native bridge of one window, apart from WebKit: the host script
// put in the window's top document, the call ids, and the two ways an answer
// goes back (inside WebKit's message signal, or later by call id). The WebKit
// adapter feeds it messages and implements BridgeView; tests use a fake.
//
// Only the window's own top document reaches the commands. Every frame has
// the handler, and WebKit does not say which frame posted: the host script
// sends a key with each call, and a message without it (a sandboxed or
// foreign frame's, through its own handler) is treated as a page of another
// origin. A frame of our origin could use the top document's own wrapped
// handler, key and all, through `parent`, so the view has no frames: the host
// script removes a frame element as soon as it is put in the document (before
// its document can load), and the view's policy loads no frame's document
// (see navigation.cpp).
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host_core/bridge.h"

namespace velmora {

// What the bridge needs of the web view.
class BridgeView {
 public:
  virtual ~BridgeView() = default;
  // Hands `envelope` to the host script of the view's current document, for
  // the call `id` (the script's settle entry, see kBridgeSettleCall). The
  // text is the view's to keep: a large answer is not copied on its way.
  // `mark` is not empty for a large answer's body (see large_answer_body):
  // the script puts its long texts back under that mark. Such a body may be
  // cut into pieces by NUL bytes: each piece but the last goes first, in
  // order, to the script's piece entry (kBridgePieceCall), the last with the
  // settle.
  virtual void settle(const std::string& id, std::string envelope, const std::string& mark) = 0;
};

// Called with the arguments `id`, `envelope` and `mark` (all strings).
inline constexpr const char* kBridgeSettleCall =
    "window.__velmoraBridgeSettle?.(id, envelope, mark);";
// Called with the arguments `id` and `piece` (strings).
inline constexpr const char* kBridgePieceCall = "window.__velmoraBridgePiece?.(id, piece);";

// An envelope this long or longer is a large answer: it never goes in the
// message's own reply but always by id, with its long texts apart.
inline constexpr std::size_t kLargeAnswerBytes = 256 * 1024;
// A string value of this many bytes or more in it comes apart, as it
// is (see large_answer_body).
inline constexpr std::size_t kLongTextBytes = 64 * 1024;
// The largest piece a large answer's body is sent in.
inline constexpr std::size_t kAnswerPieceBytes = 512 * 1024;

// What the page is handed for the envelope of `value`: the envelope itself,
// or, when it holds string values of at least `long_text` bytes (valid
// UTF-8), those texts as they are (no JSON escapes for the page to parse)
// after the envelope with each of them named in its place by
// "\u0000" `mark` ":" index:
//   [units of the envelope, units of text 0, ...] "\n" envelope text0 ...
// (units: UTF-16 code units, as the page counts a text's length). A text
// holding NUL goes with each NUL as U+0001 "0" and each U+0001 as U+0001
// "1", its units negated. The whole, when longer than `piece`, is cut by
// NUL bytes into pieces of at most `piece` bytes that end where a
// character ends: WebKit hands a few smaller texts to the page much faster
// than one large one. No other NUL is in it.
std::string large_answer_body(const ojson& value, std::string_view mark, std::size_t long_text,
                              std::size_t piece = kAnswerPieceBytes);

// A request's texts of this many UTF-16 units or more leave its message's
// JSON text (see ArgsText). The host script sends a call's texts that long
// ahead of the call, in pieces of at most kArgPieceUnits units, as messages
// {piece: n, text, id, key}: n counts the call's long texts in the order its
// arguments' JSON writes them, their names in `args` being "\u0000" mark ":" n
// under a mark of the script's own. So no one message, and no one signal of
// WebKit's, holds the UI thread for a whole request body.
inline constexpr std::size_t kLongArgUnits = 64 * 1024;
inline constexpr std::size_t kArgPieceUnits = 256 * 1024;
// Calls whose pieces may wait for them at once (a call follows its pieces,
// so one waits at a time): the pieces of one more drop the oldest call's,
// and that call, if it still comes, names pieces that did not come.
inline constexpr std::size_t kMaxCallsWithPieces = 16;
std::string missing_pieces_text();
std::string bad_piece_text();

// Runs a function on the UI thread (at once when called there).
using UiPoster = std::function<void(std::function<void()>)>;

// How long the page waits for an answer by id: the command's bound and a
// margin, so that the native side's own time-out text comes first.
std::chrono::milliseconds late_answer_wait(std::chrono::milliseconds bound);
// The page's rejection once that wait has passed.
std::string no_late_answer_text(const std::string& cmd, std::chrono::milliseconds waited);

// The reply that says the answer comes later by id; with a bound, the page
// gives up after `wait` with `error`.
std::string pending_reply(std::optional<std::chrono::milliseconds> wait, const std::string& error);

// 128 random bits as hex, for the host script's key.
std::string random_bridge_key();

class PageBridge {
 public:
  // `routes` must outlive the bridge. A call answered within `quick_wait`
  // is answered in the signal itself, while the signals' waits of late have
  // not spent their budget (a burst of calls answers by id).
  PageBridge(const BridgeRoutes& routes, std::string window_label, BridgeView& view,
             UiPoster post_to_ui, std::string key = random_bridge_key(),
             std::chrono::milliseconds quick_wait = std::chrono::milliseconds(3));
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // The script to inject at document start into the top frame.
  const std::string& host_script() const;

  // One message, inside WebKit's signal (UI thread). `json_text` is the
  // message as JSON (none when it has no JSON form); `view_on_our_origin`:
  // the view's main frame shows our origin. Returns the text for the
  // message's own reply: an envelope, or the pending reply.
  std::string on_message(const std::optional<std::string>& json_text, bool view_on_our_origin);
  // The same for a message read apart: `head` is the JSON text of all of it
  // but its `args` member, which is `args` (none: it has none). Only the head
  // is parsed here; a task's arguments are parsed on its thread. The call's
  // bound reads `bound_args`, what the arguments hold for it.
  std::string on_split_message(const std::string& head, std::optional<ArgsText> args,
                               const json& bound_args, bool view_on_our_origin);

  // A piece of a call's long text, inside WebKit's signal (UI thread):
  // `head` is the JSON text of the piece message but its `text`, which is
  // `text`. Kept for the call only with the top document's key; the whole
  // the call's pieces would make is held to the message limit. Returns the
  // text for the piece's own reply.
  std::string on_piece(const std::string& head, ArgsText::Bytes text, bool view_on_our_origin);
  // How many calls have pieces waiting; for tests.
  std::size_t calls_with_pieces() const;

  // What makes an answer large and a text long, and the pieces it is sent
  // in (at least 4 bytes); for tests.
  void set_answer_limits(std::size_t large_from, std::size_t long_text,
                         std::size_t piece = kAnswerPieceBytes);

  // A new document was committed in the view: answers still due to the old
  // one are dropped (its waiting calls went with it).
  void document_changed();
  // The view is gone: nothing more is settled.
  void detach();

  struct Core;  // shared with the calls still out, which may outlive the bridge

 private:
  // Puts the call's waiting pieces (if any) into `args`; a refusal when the
  // call cannot take them.
  std::optional<std::string> take_pieces(const std::string& head, std::optional<ArgsText>& args,
                                         bool view_on_our_origin);
  // A parsed message's checks and route; `refuse` answers into `refusal`.
  // The bound reads `bound_args`, or the message's own when null.
  std::string answer(json message, std::optional<ArgsText> args, const json* bound_args,
                     bool view_on_our_origin, ReplyGuard refuse,
                     std::optional<std::string>& refusal);
  std::shared_ptr<Core> core_;
};

}  // namespace velmora
