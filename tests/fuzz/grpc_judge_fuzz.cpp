// The judge of one gRPC response over any sequence of HTTP/2 events, and its
// status, percent and base64 decoding. The input is a small program: each
// event is an opcode byte and its operands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/vpn/grpc_wire.h"
#include "commands/vpn/vpn_proto.h"
#include "common/utf8.h"
#include "fuzz/fuzz_input.h"

using namespace velmora;
using grpc_wire::H2Event;
using velmora::fuzz::check;
using velmora::fuzz::Input;

namespace {

// fields() picks from these tables with the literal sizes 7 and 6, so a new entry needs those
// numbers changed too. Reordering either table changes what existing inputs mean.
const char* const kNames[] = {":status",      "content-type", "grpc-status", "grpc-message",
                              "grpc-status-details-bin",      "grpc-encoding", "x-trace"};
// The last value holds a good escape, one with non-hex digits and one cut short, so percent
// decoding meets all three.
const char* const kValues[] = {"200", "0", "application/grpc", "identity", "gzip", "%41%zz%4"};

// Builds the five-byte gRPC prefix, a flag and then the payload length in big-endian order. For
// 300 payload bytes (0x12C) the length bytes are 00 00 01 2C.
std::string frame(const std::string& payload, unsigned char flag) {
  std::string f(5, '\0');
  f[0] = static_cast<char>(flag);
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) f[1 + i] = static_cast<char>(n >> (24 - 8 * i));
  return f + payload;
}

// Draws zero to five header fields. Input that runs out midway reads as zeros, which turns the
// remaining fields into ":status" with "200".
grpc_wire::HeaderFields fields(Input& in) {
  grpc_wire::HeaderFields f;
  for (int n = in.byte() % 6; n > 0; --n) {
    const auto pick = in.byte();
    // Pick bytes 0 to 209 give each known name 30 chances; the other 46 values take a free name of
    // up to 16 bytes from the input.
    std::string name = pick < 7 * 30 ? kNames[pick % 7] : in.text(16);
    const auto vpick = in.byte();
    std::string value = vpick < 6 * 20 ? kValues[vpick % 6] : in.text(64);
    f.emplace_back(std::move(name), std::move(value));
  }
  return f;
}

H2Event next_event(Input& in) {
  switch (in.byte() % 10) {
    case 0:
    case 1: {
      // The fields are read in a statement of their own because C++ leaves the order of argument
      // evaluation open, and the flag must come after them in the input.
      auto f = fields(in);
      return H2Event::headers(std::move(f), in.flag());
    }
    case 2: {
      const bool end = in.flag();
      // The two operand bytes ask for at most 4335 bytes, and take() shortens that to what is
      // left.
      return H2Event::chunk(in.take(in.byte() * 16u + in.byte()), end);
    }
    case 3: {  // a whole message, so the decoder is reached often
      // Sixteen of the 256 byte values lead to an arbitrary flag byte; the rest give a plain,
      // uncompressed message.
      const auto flag = static_cast<unsigned char>(in.byte() < 240 ? 0 : in.byte());
      const bool end = in.flag();
      return H2Event::chunk(frame(in.text(), flag), end);
    }
    case 4: {
      H2Event e = H2Event::of(H2Event::Reset, in.byte() % 16);
      e.local = in.flag();
      return e;
    }
    case 5: return H2Event::of(H2Event::GoAway, in.u32());
    case 6: return H2Event::of(H2Event::ConnError, in.byte() % 16, "could not send");
    case 7: return H2Event::of(H2Event::IoError, 0, "transport error");
    case 8: return H2Event::of(H2Event::Deadline, 0, "daemon did not answer within 30000 ms");
    default: return H2Event::of(H2Event::Eof);
  }
}

void judge(Input& in) {
  // The whole program is read before the judge sees any of it. Each event consumes at least its
  // opcode byte, so the loop ends, at 64 events at the latest.
  std::vector<H2Event> events;
  while (!in.empty() && events.size() < 64) events.push_back(next_event(in));

  int firsts = 0, first_ok = 0;
  vpn_proto::StatusResponse reply;
  // Returns an error text on refusal and nullopt on success. It captures by reference, so the
  // counters and reply stay shared even if the callable is copied.
  auto decode = [&](std::string_view p, bool first) -> std::optional<std::string> {
    if (!first) {
      // Later messages go into a scratch record, so they cannot overwrite the first reply.
      vpn_proto::StatusResponse further;
      return vpn_proto::decode(p, further);
    }
    ++firsts;
    auto e = vpn_proto::decode(p, reply);
    if (!e) ++first_ok;
    return e;
  };
  grpc_wire::ResponseJudge j(decode);
  for (const auto& e : events)
    if (j.feed(e)) break;
  // Programs that leave the call open, including an empty one, are ended here with an Eof.
  if (!j.done()) j.feed(H2Event::of(H2Event::Eof));
  check(j.done(), "the end of the connection settles every call");

  const auto& out = j.outcome();
  check(firsts <= 1, "the reply message was decoded more than once");
  if (out.ok) {
    // Together with the limit on firsts, this means the single first decode must have succeeded.
    check(first_ok == 1, "a success without a decoded reply");
  } else {
    check(out.status.code != GrpcCode::Ok, "a failure with status Ok");
    check(is_valid_utf8(out.status.message), "status message is not UTF-8");
    check(is_valid_utf8(out.status.text()), "status text is not UTF-8");
  }
}

std::string b64(const std::string& s, bool pad) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended into the neighbouring bits.
    const std::uint32_t v = static_cast<unsigned char>(s[i]) << 16 |
                            static_cast<unsigned char>(s[i + 1]) << 8 |
                            static_cast<unsigned char>(s[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += a[(v >> k) & 63];
  }
  // One or two bytes may remain. "M" becomes "TQ==" and "Ma" becomes "TWE=", or "TQ" and "TWE"
  // without padding.
  if (s.size() - i == 1) {
    const std::uint32_t v = static_cast<unsigned char>(s[i]) << 16;
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (s.size() - i == 2) {
    const std::uint32_t v = static_cast<unsigned char>(s[i]) << 16 |
                            static_cast<unsigned char>(s[i + 1]) << 8;
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

void helpers(Input& in) {
  const std::string s = in.rest();

  // Round trips of what a peer may send.
  check(grpc_wire::base64_decode(b64(s, true)) == s, "base64 round trip (padded)");
  // gRPC peers may leave the padding off binary metadata, so both forms must decode alike.
  check(grpc_wire::base64_decode(b64(s, false)) == s, "base64 round trip (unpadded)");
  std::string escaped;
  static const char* hex = "0123456789ABCDEF";
  // Every byte is escaped, printable or not. The unsigned loop variable keeps both table indexes
  // within 0 to 15.
  for (unsigned char c : s) (escaped += '%', escaped += hex[c >> 4], escaped += hex[c & 15]);
  check(grpc_wire::percent_decode(escaped) == s, "percent round trip");

  // Any text.
  check(grpc_wire::percent_decode(s).size() <= s.size(), "percent decoding grew the text");
  if (s.find('%') == std::string::npos) check(grpc_wire::percent_decode(s) == s, "no escapes, no change");
  if (auto d = grpc_wire::base64_decode(s)) {
    std::size_t n = s.size();
    while (n && s[n - 1] == '=') --n;
    // Each character before the padding carries six bits and leftover bits are dropped: 2
    // characters give 12 / 8 = 1 byte, 3 give 2, 4 give 3.
    check(d->size() == n * 6 / 8, "base64 output length");
  }

  MetadataMap block;
  // Three bytes leave room for codes of one or two digits and for numbers above the valid range of
  // 0 to 16.
  block.add("grpc-status", s.substr(0, 3));
  block.add("grpc-message", s);
  block.add("grpc-status-details-bin", s);
  const GrpcStatus st = grpc_wire::status_from_block(block);
  check(static_cast<int>(st.code) >= 0 && static_cast<int>(st.code) <= 16, "code out of range");
  check(is_valid_utf8(st.message), "status message is not UTF-8");
  check(is_valid_utf8(st.text()), "status text is not UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  // A quarter of the selector values go to the helpers. An empty input reads as 0 and reaches the
  // judge with no events.
  if (in.byte() % 4 == 3)
    helpers(in);
  else
    judge(in);
  return 0;
}
