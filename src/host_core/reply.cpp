#include "host_core/reply.h"

#include <memory>
#include <mutex>

namespace velmora {

// Written around the value rather than by putting it into an envelope object:
// that would copy the value (a 10 MiB body) once more before it is written.
std::string ok_envelope(const ojson& value) {
  return json_text_between(R"({"ok":true,"value":)", value, "}");
}

std::string error_envelope(const std::string& text) {
  std::string out = R"({"ok":false,"error":)";
  append_json_string(out, text);
  out += '}';
  return out;
}

std::string envelope_for(const CmdResult& result) {
  return result.ok() ? ok_envelope(result.value()) : error_envelope(result.error());
}

ReplyGuard& ReplyGuard::operator=(ReplyGuard&& o) noexcept {
  if (this != &o) {
    if (send_) reject(kDroppedReplyText);
    send_ = std::move(o.send_);
    write_ = std::move(o.write_);
    o.send_ = nullptr;
  }
  return *this;
}

ReplyGuard::~ReplyGuard() {
  if (send_) {
    try {
      reject(kDroppedReplyText);
    } catch (...) {
    }
  }
}

void ReplyGuard::send(std::string envelope) {
  if (!send_) return;  // answered already: later answers are dropped
  Sender s = std::move(send_);
  send_ = nullptr;
  s(std::move(envelope));
}

namespace {
struct SharedGuard {
  std::mutex mu;
  ReplyGuard guard;
};
}  // namespace

ReplyFn shared_reply(ReplyGuard guard) {
  auto shared = std::make_shared<SharedGuard>();
  shared->guard = std::move(guard);
  return [shared](CmdResult r) {
    std::lock_guard lk(shared->mu);
    shared->guard.answer(r);
  };
}

}  // namespace velmora
