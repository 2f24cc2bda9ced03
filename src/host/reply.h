// The answer side of one bridge call. Move-only: exactly one owner can answer,
// and a guard destroyed without an answer rejects the call, so the page's
// promise never hangs or resolves to undefined.
#pragma once
#include <functional>
#include <string>

#include "common/json.h"
#include "dispatch/commands.h"

namespace velmora {

// {"ok":true,"value":v} / {"ok":false,"error":"text"}, compact, never throws
// (invalid UTF-8 replaced).
std::string ok_envelope(const ojson& value);
std::string error_envelope(const std::string& text);
std::string envelope_for(const CmdResult& result);

// Text used when a call is dropped without an answer.
inline constexpr const char* kDroppedReplyText = "the command ended without an answer";

class ReplyGuard {
 public:
  // `send` receives the envelope text; it is called at most once, from the
  // thread that answers (the host marshals it to the UI thread).
  using Sender = std::function<void(std::string envelope)>;

  ReplyGuard() = default;
  explicit ReplyGuard(Sender send) : send_(std::move(send)) {}
  ReplyGuard(ReplyGuard&& o) noexcept : send_(std::move(o.send_)) { o.send_ = nullptr; }
  ReplyGuard& operator=(ReplyGuard&& o) noexcept;
  ReplyGuard(const ReplyGuard&) = delete;
  ReplyGuard& operator=(const ReplyGuard&) = delete;
  ~ReplyGuard();

  bool pending() const { return static_cast<bool>(send_); }
  void resolve(const ojson& value) { send(ok_envelope(value)); }
  void reject(const std::string& text) { send(error_envelope(text)); }
  void answer(const CmdResult& r) { send(envelope_for(r)); }

 private:
  void send(std::string envelope);
  Sender send_;
};

// Shares one guard between copies of a std::function (the dispatcher's reply
// callback is copyable); the last copy dropped unanswered rejects.
ReplyFn shared_reply(ReplyGuard guard);

}  // namespace velmora
