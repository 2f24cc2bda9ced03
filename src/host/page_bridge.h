// The page <-> native bridge of one window, apart from WebKit: the host script
// put in the window's top document, the call ids, and the two ways an answer
// goes back (inside WebKit's message signal, or later by call id). The WebKit
// adapter feeds it messages and implements BridgeView; tests use a fake.
//
// Only the window's own top document reaches the commands: its host script
// holds a key that no other frame can read, and a message without it is
// treated as a page of another origin.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/bridge.h"

namespace velmora {

// What the bridge needs of the web view.
class BridgeView {
 public:
  virtual ~BridgeView() = default;
  // Hands `envelope` to the host script of the view's current document, for
  // the call `id` (the script's settle entry, see kBridgeSettleCall). The
  // text is the view's to keep: a large answer is not copied on its way.
  virtual void settle(const std::string& id, std::string envelope) = 0;
};

// Called with the arguments `id` and `envelope` (both strings).
inline constexpr const char* kBridgeSettleCall = "window.__velmoraBridgeSettle?.(id, envelope);";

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

  // A new document was committed in the view: answers still due to the old
  // one are dropped (its waiting calls went with it).
  void document_changed();
  // The view is gone: nothing more is settled.
  void detach();

  struct Core;  // shared with the calls still out, which may outlive the bridge

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace velmora
