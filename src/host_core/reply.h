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

  // Writes the envelope of a value the call answers (ok_envelope when none
  // is given); called on the answering thread just before `send`.
  using Writer = std::function<std::string(const ojson& value)>;

  ReplyGuard() = default;
  explicit ReplyGuard(Sender send, Writer write = nullptr)
      : send_(std::move(send)), write_(std::move(write)) {}
  ReplyGuard(ReplyGuard&& o) noexcept : send_(std::move(o.send_)), write_(std::move(o.write_)) {
    o.send_ = nullptr;
  }
  ReplyGuard& operator=(ReplyGuard&& o) noexcept;
  ReplyGuard(const ReplyGuard&) = delete;
  ReplyGuard& operator=(const ReplyGuard&) = delete;
  ~ReplyGuard();

  bool pending() const { return static_cast<bool>(send_); }
  void resolve(const ojson& value) {
    if (send_) send(write_ ? write_(value) : ok_envelope(value));
  }
  void reject(const std::string& text) { send(error_envelope(text)); }
  void answer(const CmdResult& r) { r.ok() ? resolve(r.value()) : reject(r.error()); }

 private:
  void send(std::string envelope);
  Sender send_;
  Writer write_;
};

// Shares one guard between copies of a std::function (the dispatcher's reply
// callback is copyable); the last copy dropped unanswered rejects.
ReplyFn shared_reply(ReplyGuard guard);

}  // namespace velmora
