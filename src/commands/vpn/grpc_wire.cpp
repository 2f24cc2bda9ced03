/*
 * Decides how a unary gRPC call ended from the HTTP/2 events of its stream. ResponseJudge::feed
 * sends each event to a handler: header blocks give the HTTP status and metadata, data chunks are
 * cut into length-prefixed messages for the decode callback, and end_of_stream or h2_failure
 * settles what is left. The handlers share the have_headers_, have_first_ and headers_ok_status_
 * flags, so events must arrive in stream order. Every ending goes through succeed or fail, which
 * fill the outcome and set done_. The free functions translate status headers, HTTP/2 error codes
 * and HTTP statuses into a GrpcStatus.
 */
#include "commands/vpn/grpc_wire.h"

#include <algorithm>
#include <charconv>

#include "common/numfmt.h"
#include "common/utf8.h"

namespace velmora::grpc_wire {
namespace {

// Drops the pseudo-headers, whose names start with a colon, and keeps order and repeated names.
MetadataMap regular_fields(const HeaderFields& f) {
  MetadataMap m;
  for (const auto& [n, v] : f)
    if (n.empty() || n[0] != ':') m.add(n, v);
  return m;
}

const std::string* pseudo(const HeaderFields& f, const char* name) {
  for (const auto& [n, v] : f)
    if (n == name) return &v;
  return nullptr;
}

std::string bytes_list(std::string_view s) {
  std::string out = "[";
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i) out += ", ";
    out += to_dec(static_cast<unsigned>(static_cast<unsigned char>(s[i])));
  }
  return out + "]";
}

// Offset of the first byte that does not start a well-formed UTF-8 sequence.
std::size_t utf8_error_offset(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length; 0 marks bytes that cannot start one, such as
    // continuation bytes, 0xC0, 0xC1 and those above 0xF4.
    std::size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                  : (c >= 0xF0 && c <= 0xF4)   ? 4
                                                               : 0;
    // The length test comes first so that a cut-off sequence is reported at its lead byte: for "a"
    // followed by a lone 0xC3, i is 1, n is 2, 3 exceeds the size 2, and the answer is 1.
    if (n == 0 || i + n > s.size() || !is_valid_utf8(s.substr(i, n))) return i;
    i += n;
  }
  return i;
}

GrpcStatus missing_message() { return grpc_status(GrpcCode::Internal, "Missing response message."); }

}  // namespace

// Never fails: a percent sign without two hex digits after it is copied as it stands. "a%20b"
// becomes "a b", while "100%" and "%zz" stay unchanged.
std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hex(s[i + 1]);
      int l = hex(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Accepts padded and unpadded input alike. For "TQ==" the padding goes, T=19 and Q=16 give
// 19*64+16 = 1232 in 12 bits, and dropping the low 4 leaves 77, the letter M. The leftover bits
// are not checked.
std::optional<std::string> base64_decode(std::string_view s) {
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // One character left over after the groups of four carries only 6 bits, too few for a byte.
  if (s.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = val(c);
    if (v < 0) return std::nullopt;
    // Old bits may shift out at the top without harm, because fewer than 8 bits are still waiting
    // when the next 6 come in.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

// Builds a status from a header or trailer block. The code stays Unknown unless grpc-status is
// present and valid, so a missing or odd value can never read as Ok.
GrpcStatus status_from_block(const MetadataMap& block) {
  GrpcStatus st;
  st.code = GrpcCode::Unknown;
  if (const std::string* v = block.find("grpc-status")) {
    int n = -1;
    const char* b = v->data();
    const char* e = b + v->size();
    // Only the plain texts "0" to "16" name a code: digits alone, no sign,
    // no leading zero, no blanks.
    bool canonical = !v->empty() && v->size() <= 2 && !(v->size() == 2 && (*v)[0] == '0') &&
                     std::all_of(v->begin(), v->end(), [](char c) { return c >= '0' && c <= '9'; });
    auto r = std::from_chars(b, e, n);
    // The text check and the range check are both needed: "07" parses as 7 but is not canonical,
    // and "17" is canonical but out of range.
    if (canonical && r.ec == std::errc() && r.ptr == e && n >= 0 && n <= 16)
      st.code = static_cast<GrpcCode>(n);
  }
  if (const std::string* m = block.find("grpc-message")) {
    std::string msg = percent_decode(*m);
    if (is_valid_utf8(msg)) {
      st.message = std::move(msg);
    } else {
      // Overrides the code parsed above, so a block with grpc-status 0 and an undecodable message
      // still counts as a failure.
      st.code = GrpcCode::Unknown;
      st.message = "Error deserializing status message header: invalid UTF-8 at byte " +
                   to_dec(static_cast<unsigned long long>(utf8_error_offset(msg)));
    }
  }
  if (const std::string* d = block.find("grpc-status-details-bin")) {
    // A value that is not base64 leaves the details empty.
    if (auto bytes = base64_decode(*d)) st.details = std::move(*bytes);
  }
  // The three fields already unpacked into the status are left out, so the metadata holds just the
  // remaining headers.
  for (const auto& e : block.headers)
    if (e.name != "grpc-status" && e.name != "grpc-message" && e.name != "grpc-status-details-bin")
      st.metadata.headers.push_back(e);
  return st;
}

const char* h2_error_name(std::uint32_t code) {
  // Indexed by the HTTP/2 error code, so the order is fixed and the bound below must match the
  // number of names.
  static const char* names[] = {"NO_ERROR",           "PROTOCOL_ERROR",     "INTERNAL_ERROR",
                                "FLOW_CONTROL_ERROR", "SETTINGS_TIMEOUT",   "STREAM_CLOSED",
                                "FRAME_SIZE_ERROR",   "REFUSED_STREAM",     "CANCEL",
                                "COMPRESSION_ERROR",  "CONNECT_ERROR",      "ENHANCE_YOUR_CALM",
                                "INADEQUATE_SECURITY", "HTTP_1_1_REQUIRED"};
  return code < 14 ? names[code] : "unknown error code";
}

GrpcCode code_from_h2_error(std::uint32_t code) {
  switch (code) {
    case 0x0:  // NO_ERROR
    case 0x1:  // PROTOCOL_ERROR
    case 0x2:  // INTERNAL_ERROR
    case 0x3:  // FLOW_CONTROL_ERROR
    case 0x4:  // SETTINGS_TIMEOUT
    case 0x9:  // COMPRESSION_ERROR
    case 0xa:  // CONNECT_ERROR
      return GrpcCode::Internal;
    case 0x7: return GrpcCode::Unavailable;         // REFUSED_STREAM
    case 0x8: return GrpcCode::Cancelled;           // CANCEL
    case 0xb: return GrpcCode::ResourceExhausted;   // ENHANCE_YOUR_CALM
    case 0xc: return GrpcCode::PermissionDenied;    // INADEQUATE_SECURITY
    default: return GrpcCode::Unknown;              // STREAM_CLOSED, FRAME_SIZE_ERROR, others
  }
}

// Used by end_of_stream when no grpc-status arrived in the trailers and the HTTP status is not
// 200. An absent or unreadable status is 0 there and ends up as Unknown.
GrpcCode code_from_http_status(int status) {
  switch (status) {
    case 400: return GrpcCode::Internal;
    case 401: return GrpcCode::Unauthenticated;
    case 403: return GrpcCode::PermissionDenied;
    case 404: return GrpcCode::Unimplemented;
    case 429:
    case 502:
    case 503:
    case 504: return GrpcCode::Unavailable;
    default: return GrpcCode::Unknown;
  }
}

std::string http_status_line(int status) {
  static const std::pair<int, const char*> reasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
      {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
      {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"},
      {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
      {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
      {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
      {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
      {511, "Network Authentication Required"}};
  for (const auto& [n, r] : reasons)
    if (n == status) return to_dec(status) + " " + r;
  return to_dec(status) + " <unknown status code>";
}

// ---- the judge ----------------------------------------------------------------

void ResponseJudge::fail(GrpcStatus s, bool merge_headers) {
  // The response headers replace entries of the same name in the status's own metadata. This has
  // to happen before the status is moved into the outcome.
  if (merge_headers) s.metadata.merge(resp_headers_);
  out_.ok = false;
  out_.status = std::move(s);
  done_ = true;
}

// Trailer values win over response headers of the same name, because they are merged in second.
void ResponseJudge::succeed(MetadataMap trailers) {
  out_.ok = true;
  out_.metadata = resp_headers_;
  out_.metadata.merge(trailers);
  done_ = true;
}

bool ResponseJudge::feed(const H2Event& e) {
  // The first settled outcome stands; without this check a later Eof or reset would overwrite a
  // success.
  if (done_) return true;
  switch (e.kind) {
    case H2Event::Headers:
      // The first non-informational block is the response header; the next one is taken as
      // trailers and ends the response, whatever its end_stream flag says.
      if (!have_headers_)
        on_headers(e.fields, e.end_stream);
      else
        end_of_stream(&e.fields);  // trailers
      break;
    case H2Event::Data:
      on_data(e.data, e.end_stream);
      break;
    case H2Event::GoAway:
      // A GOAWAY does not settle anything, since the stream may still finish normally. The code is
      // kept for h2_failure, which uses it if the stream is refused or the connection closes.
      goaway_code_ = e.code;
      break;
    case H2Event::Reset:
    case H2Event::ConnError:
    case H2Event::Eof:
    case H2Event::IoError:
    case H2Event::Deadline:
    case H2Event::Unresponsive:
      h2_failure(e);
      break;
  }
  return done_;
}

void ResponseJudge::on_headers(const HeaderFields& f, bool end_stream) {
  int status = 0;
  if (const std::string* s = pseudo(f, ":status")) {
    auto r = std::from_chars(s->data(), s->data() + s->size(), status);
    if (r.ec != std::errc()) status = 0;
  }
  // Returns before have_headers_ is set, so the block after a 1xx one is still read as the
  // response header and not as trailers.
  if (status >= 100 && status < 200 && !end_stream) return;  // informational
  have_headers_ = true;
  http_status_ = status;
  resp_headers_ = regular_fields(f);

  // Checked ahead of grpc-status, so an unsupported encoding is the reported failure even if the
  // block also carries an error status.
  if (const std::string* enc = resp_headers_.find("grpc-encoding"); enc && *enc != "identity") {
    std::string shown = is_valid_utf8(*enc) ? *enc : bytes_list(*enc);
    GrpcStatus s = grpc_status(GrpcCode::Unimplemented,
                               "Content is compressed with `" + shown + "` which isn't supported");
    s.metadata.add("grpc-accept-encoding", "identity");
    fail(std::move(s), false);
    return;
  }
  // The status may already stand in the response header. An error settles the call at once; an Ok
  // is only remembered, because a message is still needed for success.
  if (resp_headers_.find("grpc-status")) {
    GrpcStatus s = status_from_block(resp_headers_);
    if (s.code != GrpcCode::Ok) {
      fail(std::move(s), false);
      return;
    }
    headers_ok_status_ = true;
  }
  if (end_stream) end_of_stream(nullptr);
}

void ResponseJudge::on_data(const std::string& d, bool end_stream) {
  if (!have_headers_) {
    fail(grpc_status(GrpcCode::Internal, "protocol error: data before the response headers"), false);
    return;
  }
  // Consumed bytes are dropped once per chunk, not once per message: a chunk
  // of many small messages costs its own length, not its square.
  if (pos_ > 0) {
    // Views and pointers into buf_ do not outlive a call to on_data, since both this erase and the
    // append below can move the bytes.
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  buf_ += d;
  // Each message has a 5-byte prefix, one flag byte and a four-byte length. A chunk may hold
  // several messages or part of one: 00 00 00 00 03 plus three payload bytes moves pos_ by 8.
  while (buf_.size() - pos_ >= 5) {
    // Failures before the first decoded message carry the response headers in their metadata,
    // later ones do not. It is read per message, as have_first_ changes inside the loop.
    const bool merge = !have_first_;
    const char* m = buf_.data() + pos_;
    const auto flag = static_cast<unsigned char>(m[0]);
    if (flag == 1) {
      fail(grpc_status(GrpcCode::Internal,
                       "protocol error: received message with compressed-flag but no "
                       "grpc-encoding was specified"),
           merge);
      return;
    }
    if (flag > 1) {
      fail(grpc_status(GrpcCode::Internal,
                       "protocol error: received message with invalid compression flag: " +
                           to_dec(static_cast<unsigned>(flag)) +
                           " (valid flags are 0 and 1) while receiving response with status: " +
                           http_status_line(http_status_)),
           merge);
      return;
    }
    // The length is big-endian: bytes 00 00 01 02 give 258. The unsigned char casts stop a byte
    // such as 0xff from being sign-extended into the higher bits.
    const std::uint32_t len = (static_cast<std::uint32_t>(static_cast<unsigned char>(m[1])) << 24) |
                              (static_cast<std::uint32_t>(static_cast<unsigned char>(m[2])) << 16) |
                              (static_cast<std::uint32_t>(static_cast<unsigned char>(m[3])) << 8) |
                              static_cast<std::uint32_t>(static_cast<unsigned char>(m[4]));
    // Tested before the payload is complete, so an oversized message fails on its prefix instead
    // of being buffered. A length of exactly the limit passes.
    if (len > kMaxReceiveMessage) {
      fail(grpc_status(GrpcCode::OutOfRange,
                       "Error, decoded message length too large: found " + to_dec(len) +
                           " bytes, the limit is: " + to_dec(kMaxReceiveMessage) + " bytes"),
           merge);
      return;
    }
    // pos_ stays on the prefix, so the next chunk reads the same prefix again with more bytes
    // behind it. The subtraction cannot wrap, as the loop condition guarantees 5 bytes.
    if (buf_.size() - pos_ - 5 < len) break;
    std::string_view payload(m + 5, len);
    if (auto e = decode_(payload, !have_first_)) {
      fail(grpc_status(GrpcCode::Internal, *e), merge);
      return;
    }
    // Set only after a successful decode, so a reply that fails to decode does not count as
    // received.
    have_first_ = true;
    pos_ += 5 + static_cast<std::size_t>(len);
  }
  // Comes after the loop so that complete messages in the last chunk are consumed first; whatever
  // remains is then a truncated message.
  if (end_stream) end_of_stream(nullptr);
}

// Settles the call once the peer has finished. Leftover bytes are checked first, then an Ok from
// the response header, then grpc-status in the trailers, and last the HTTP status. Null `trailers`
// means the stream ended without a trailer block.
void ResponseJudge::end_of_stream(const HeaderFields* trailers) {
  if (buf_.size() > pos_) {
    fail(grpc_status(GrpcCode::Internal, "protocol error: the stream ended inside a message"),
         !have_first_);
    return;
  }
  MetadataMap tr = trailers ? regular_fields(*trailers) : MetadataMap{};
  // An Ok in the response header is final: a grpc-status in the trailers is not consulted, and
  // only the presence of a message decides.
  if (headers_ok_status_) {
    if (have_first_)
      succeed(std::move(tr));
    else
      fail(missing_message(), false);
    return;
  }
  bool ok;
  GrpcStatus st;
  if (trailers && tr.find("grpc-status")) {
    st = status_from_block(tr);
    ok = st.code == GrpcCode::Ok;
  } else {
    // Without a grpc-status the HTTP status stands in: 200 counts as Ok, while 503 becomes
    // Unavailable.
    ok = http_status_ == 200;
    if (!ok)
      st = grpc_status(code_from_http_status(http_status_),
                       "grpc-status header missing, mapped from HTTP status code " +
                           to_dec(http_status_));
  }
  // An Ok status without any message is still a failure, because a unary call must return a reply.
  // An error status keeps its own code and also takes the response headers.
  if (!have_first_) {
    if (!ok)
      fail(std::move(st), true);
    else
      fail(missing_message(), false);
  } else if (!ok) {
    fail(std::move(st), false);
  } else {
    succeed(std::move(tr));
  }
}

// Settles the call when the stream or connection ends abnormally. Unconsumed bytes in buf_ are not
// looked at, and messages already decoded do not turn the failure into a success.
void ResponseJudge::h2_failure(const H2Event& e) {
  const bool merge = have_headers_ && !have_first_;
  switch (e.kind) {
    case H2Event::Reset:
      // A refusal by GOAWAY is named by the GOAWAY's code, not by the reset's. If no GOAWAY event
      // came before, the reset's own code is used below.
      if (e.by_goaway && goaway_code_) {
        fail(grpc_status(code_from_h2_error(*goaway_code_),
                         std::string("h2 protocol error: stream refused by GOAWAY (") +
                             h2_error_name(*goaway_code_) + ")"),
             merge);
        return;
      }
      fail(grpc_status(code_from_h2_error(e.code),
                       std::string("h2 protocol error: ") +
                           (e.local ? "stream reset on a fault of the peer (" : "stream reset by the peer (") +
                           h2_error_name(e.code) + ")"),
           merge);
      return;
    case H2Event::ConnError:
      fail(grpc_status(code_from_h2_error(e.code),
                       std::string("h2 protocol error: connection failed (") + h2_error_name(e.code) +
                           (e.text.empty() ? std::string() : ": " + e.text) + ")"),
           merge);
      return;
    case H2Event::Eof:
      // After a GOAWAY the close is its doing, and its code (NO_ERROR
      // included) names the failure.
      if (goaway_code_) {
        fail(grpc_status(code_from_h2_error(*goaway_code_),
                         std::string("h2 protocol error: connection closed after GOAWAY (") +
                             h2_error_name(*goaway_code_) + ")"),
             merge);
      } else {
        fail(grpc_status(GrpcCode::Unknown, "transport error"), merge);
      }
      return;
    case H2Event::IoError:
      fail(grpc_status(GrpcCode::Unknown, e.text.empty() ? "transport error" : e.text), merge);
      return;
    case H2Event::Deadline:
      // Deadline and Unresponsive pass false, so their status never takes the response headers,
      // unlike the cases above that use `merge`.
      fail(grpc_status(GrpcCode::DeadlineExceeded, e.text), false);
      return;
    case H2Event::Unresponsive:
      fail(grpc_status(GrpcCode::Unavailable, e.text), false);
      return;
    default:
      return;
  }
}

Outcome judge_events(const std::vector<H2Event>& events, DecodeFn decode) {
  ResponseJudge j(std::move(decode));
  for (const auto& e : events)
    if (j.feed(e)) break;
  // Events that run out before a result are treated as a closed connection, so the outcome
  // returned is settled even for an empty list.
  if (!j.done()) j.feed(H2Event::of(H2Event::Eof));
  return j.outcome();
}

}  // namespace velmora::grpc_wire
