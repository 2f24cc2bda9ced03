// How one unary gRPC response is judged, as a pure state machine over the
// HTTP/2 events of its stream; the socket loop of the daemon client feeds it,
// and the tests feed it recorded events without any socket.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/vpn/grpc_status.h"

namespace velmora::grpc_wire {

inline constexpr std::uint32_t kMaxReceiveMessage = 4194304;

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct H2Event {
  enum Kind {
    Headers,    // a header block of the stream (pseudo-headers included)
    Data,       // a chunk of DATA payload
    Reset,      // the stream was reset (by the peer, or by us on its fault)
    GoAway,     // the peer sent GOAWAY with `code`
    ConnError,  // the HTTP/2 layer failed the connection with `code`
    Eof,        // the peer closed the connection
    IoError,    // the socket failed; `text` says how
    Deadline,   // the call's deadline passed; `text` is the message
    Unresponsive,  // the daemon showed no sign of life in time; `text` is the message
  };
  Kind kind = Eof;
  HeaderFields fields;
  std::string data;
  bool end_stream = false;
  std::uint32_t code = 0;
  bool local = false;      // Reset: we reset the stream
  bool by_goaway = false;  // Reset: closed by a GOAWAY that refused the stream, not by RST_STREAM
  std::string text;

  static H2Event headers(HeaderFields f, bool end) {
    H2Event e;
    e.kind = Headers;
    e.fields = std::move(f);
    e.end_stream = end;
    return e;
  }
  static H2Event chunk(std::string d, bool end = false) {
    H2Event e;
    e.kind = Data;
    e.data = std::move(d);
    e.end_stream = end;
    return e;
  }
  static H2Event of(Kind k, std::uint32_t code = 0, std::string text = {}) {
    H2Event e;
    e.kind = k;
    e.code = code;
    e.text = std::move(text);
    return e;
  }
};

// Decodes one received message (`first` for the reply itself, otherwise a
// further message that is only checked); answers the decode failure text.
using DecodeFn = std::function<std::optional<std::string>(std::string_view payload, bool first)>;

struct Outcome {
  bool ok = false;
  GrpcStatus status;     // when !ok
  MetadataMap metadata;  // when ok: response headers with the trailers merged in
};

class ResponseJudge {
 public:
  explicit ResponseJudge(DecodeFn decode) : decode_(std::move(decode)) {}
  // Feeds one event; answers true once the outcome is settled. Events after
  // that are ignored.
  bool feed(const H2Event& e);
  bool done() const { return done_; }
  const Outcome& outcome() const { return out_; }

 private:
  void fail(GrpcStatus s, bool merge_headers);
  void succeed(MetadataMap trailers);
  void on_headers(const HeaderFields& f, bool end_stream);
  void on_data(const std::string& d, bool end_stream);
  void end_of_stream(const HeaderFields* trailers);
  void h2_failure(const H2Event& e);

  DecodeFn decode_;
  bool done_ = false;
  bool have_headers_ = false;
  bool headers_ok_status_ = false;  // the response began with grpc-status 0
  bool have_first_ = false;
  int http_status_ = 0;
  MetadataMap resp_headers_;
  std::string buf_;  // received message bytes; those before `pos_` are consumed
  std::size_t pos_ = 0;
  std::optional<std::uint32_t> goaway_code_;
  Outcome out_;
};

Outcome judge_events(const std::vector<H2Event>& events, DecodeFn decode);

// Helpers shared with the tests.
GrpcStatus status_from_block(const MetadataMap& block);
GrpcCode code_from_h2_error(std::uint32_t code);
const char* h2_error_name(std::uint32_t code);
GrpcCode code_from_http_status(int status);
std::string http_status_line(int status);  // "200 OK", "599 <unknown status code>"
std::string percent_decode(std::string_view s);
std::optional<std::string> base64_decode(std::string_view s);

}  // namespace velmora::grpc_wire
