/*
 * Translates between the plain message records and proto3 bytes, and maps the daemon's numeric
 * codes to words. Encoding works in two matching halves: size functions compute each nested
 * length, and writers then append that length and the fields straight into one buffer. Decoding
 * runs a single cursor over the payload, with one merge function per message choosing a typed
 * reader by field number and leaving unknown fields to be skipped. A failure unwinds through the
 * merge functions, which add the field names used in the error text. The size and write halves
 * must be changed together, since a wrong length garbles all that follows it.
 */
#include "commands/vpn/vpn_proto.h"

#include "common/numfmt.h"
#include "common/utf8.h"

namespace velmora::vpn_proto {

// ---- encoding ---------------------------------------------------------------
namespace {

// Counts seven payload bits per byte, with a minimum of one byte: 127 takes one, 128 takes two.
std::size_t varint_size(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Writes the low seven bits first, with the high bit set on every byte but the last. 300 becomes
// AC 02: its low bits are 44 plus the marker, and 2 is left over.
void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// int32 travels sign-extended to 64 bits (a negative value takes ten bytes).
std::uint64_t widen(std::int32_t v) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
}

// Sizes and writers of one field record (key byte plus payload); every key of
// these messages fits in one byte.
std::size_t text_size(const std::string& s) {
  return s.empty() ? 0 : 1 + varint_size(s.size()) + s.size();
}
std::size_t int_size(std::int32_t v) { return v == 0 ? 0 : 1 + varint_size(widen(v)); }
std::size_t bool_size(bool b) { return b ? 2 : 0; }
// Unlike a single text, an empty element still counts two bytes, key and zero length; dropping it
// would change the number of elements.
std::size_t texts_size(const std::vector<std::string>& v) {
  std::size_t n = 0;
  for (const auto& s : v) n += 1 + varint_size(s.size()) + s.size();
  return n;
}
// An empty sub-message still takes two bytes, which is how the other side sees that it is present.
std::size_t sub_size(std::size_t inner) { return 1 + varint_size(inner) + inner; }

void put_text(std::string& out, unsigned key, const std::string& s) {
  if (s.empty()) return;
  out.push_back(static_cast<char>(key));
  put_varint(out, s.size());
  out += s;
}
void put_int(std::string& out, unsigned key, std::int32_t v) {
  if (v == 0) return;
  out.push_back(static_cast<char>(key));
  put_varint(out, widen(v));
}
void put_bool(std::string& out, unsigned key, bool b) {
  if (!b) return;
  out.push_back(static_cast<char>(key));
  out.push_back('\x01');
}
// Repeats the key for each element, so an empty list writes nothing and the order is kept.
void put_texts(std::string& out, unsigned key, const std::vector<std::string>& v) {
  for (const auto& s : v) {
    out.push_back(static_cast<char>(key));
    put_varint(out, s.size());
    out += s;
  }
}
// The length goes out before the body, so the caller must already know the exact size and then
// append exactly that many bytes.
void put_head(std::string& out, unsigned key, std::size_t len) {
  out.push_back(static_cast<char>(key));
  put_varint(out, len);
}

// Each body_size overload must list the same fields, with the same kinds, as the put_body overload
// for its type, because put_opt() writes this result as the length prefix.
std::size_t body_size(const WireGuardConfig& m) {
  return text_size(m.text_1) + text_size(m.text_2) + text_size(m.text_3) + text_size(m.text_4) +
         texts_size(m.texts_5) + int_size(m.number_6) + text_size(m.text_7) +
         int_size(m.number_8) + texts_size(m.texts_9) + int_size(m.number_10) +
         int_size(m.number_11) + int_size(m.number_12);
}
std::size_t body_size(const VlessRealityConfig& m) {
  return text_size(m.text_1) + text_size(m.text_2) + text_size(m.text_3) + text_size(m.text_4) +
         text_size(m.text_5) + text_size(m.text_6) + text_size(m.text_7);
}
std::size_t body_size(const TrojanConfig& m) {
  return text_size(m.text_1) + text_size(m.text_2) + bool_size(m.flag_3) + text_size(m.text_4) +
         text_size(m.text_5) + text_size(m.text_6) + text_size(m.text_7);
}
std::size_t body_size(const OpenVpnConfig& m) {
  return text_size(m.text_1) + text_size(m.text_2) + text_size(m.text_3);
}

// A key is the field number times eight plus the wire type: 0x0a is field 1 as length-delimited,
// 0x30 is field 6 as a varint. Field 15 is the highest whose key fits the single byte written
// here.
void put_body(std::string& out, const WireGuardConfig& m) {
  put_text(out, 0x0a, m.text_1);
  put_text(out, 0x12, m.text_2);
  put_text(out, 0x1a, m.text_3);
  put_text(out, 0x22, m.text_4);
  put_texts(out, 0x2a, m.texts_5);
  put_int(out, 0x30, m.number_6);
  put_text(out, 0x3a, m.text_7);
  put_int(out, 0x40, m.number_8);
  put_texts(out, 0x4a, m.texts_9);
  put_int(out, 0x50, m.number_10);
  put_int(out, 0x58, m.number_11);
  put_int(out, 0x60, m.number_12);
}
void put_body(std::string& out, const VlessRealityConfig& m) {
  put_text(out, 0x0a, m.text_1);
  put_text(out, 0x12, m.text_2);
  put_text(out, 0x1a, m.text_3);
  put_text(out, 0x22, m.text_4);
  put_text(out, 0x2a, m.text_5);
  put_text(out, 0x32, m.text_6);
  put_text(out, 0x3a, m.text_7);
}
void put_body(std::string& out, const TrojanConfig& m) {
  put_text(out, 0x0a, m.text_1);
  put_text(out, 0x12, m.text_2);
  put_bool(out, 0x18, m.flag_3);
  put_text(out, 0x22, m.text_4);
  put_text(out, 0x2a, m.text_5);
  put_text(out, 0x32, m.text_6);
  put_text(out, 0x3a, m.text_7);
}
void put_body(std::string& out, const OpenVpnConfig& m) {
  put_text(out, 0x0a, m.text_1);
  put_text(out, 0x12, m.text_2);
  put_text(out, 0x1a, m.text_3);
}

template <class M>
std::size_t opt_size(const std::optional<M>& m) {
  return m ? sub_size(body_size(*m)) : 0;
}
// Writes nothing for an absent message. A present one with only default fields is still written,
// as a key and a zero length.
template <class M>
void put_opt(std::string& out, unsigned key, const std::optional<M>& m) {
  if (!m) return;
  put_head(out, key, body_size(*m));
  put_body(out, *m);
}

}  // namespace

std::size_t encoded_size(const ServerConfig& m) {
  return int_size(m.number_1) + text_size(m.text_2) + int_size(m.number_3) +
         opt_size(m.wireguard) + opt_size(m.vless_reality) + opt_size(m.trojan) +
         opt_size(m.openvpn);
}

// Example: server_id "a" with protocol 2 and the rest at default gives 3 + 2 = 5 bytes, encoded as
// 0A 01 61 10 02.
std::size_t encoded_size(const ConnectRequest& m) {
  return text_size(m.server_id) + int_size(m.protocol) +
         (m.server_config ? sub_size(encoded_size(*m.server_config)) : 0) +
         texts_size(m.texts_4) + bool_size(m.flag_5) + texts_size(m.texts_6) +
         int_size(m.number_7) + text_size(m.config_text) + text_size(m.username) +
         text_size(m.password) + text_size(m.binary_path);
}

// A message without fields encodes to zero bytes, so there is nothing to append.
void encode(const StatusRequest&, std::string&) {}

void encode(const ServerConfig& m, std::string& out) {
  put_int(out, 0x08, m.number_1);
  put_text(out, 0x12, m.text_2);
  put_int(out, 0x18, m.number_3);
  put_opt(out, 0x52, m.wireguard);
  put_opt(out, 0x5a, m.vless_reality);
  put_opt(out, 0x62, m.trojan);
  put_opt(out, 0x6a, m.openvpn);
}

void encode(const ConnectRequest& m, std::string& out) {
  // The buffer may already hold data, so its current size is added; the writes below then need no
  // further allocation.
  out.reserve(out.size() + encoded_size(m));
  put_text(out, 0x0a, m.server_id);
  put_int(out, 0x10, m.protocol);
  if (m.server_config) {
    // The nested message needs its length first, and encode() then appends to the same buffer
    // without a temporary copy.
    put_head(out, 0x1a, encoded_size(*m.server_config));
    encode(*m.server_config, out);
  }
  put_texts(out, 0x22, m.texts_4);
  put_bool(out, 0x28, m.flag_5);
  put_texts(out, 0x32, m.texts_6);
  put_int(out, 0x38, m.number_7);
  put_text(out, 0x42, m.config_text);
  put_text(out, 0x4a, m.username);
  put_text(out, 0x52, m.password);
  put_text(out, 0x5a, m.binary_path);
}

void encode(const DisconnectRequest& m, std::string& out) { put_bool(out, 0x08, m.force); }

// ---- decoding ---------------------------------------------------------------
namespace {

enum WireType : unsigned {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

// The names are indexed by wire type and must stay in the order of the enum, since they appear in
// error texts.
const char* wire_name(unsigned w) {
  static const char* names[] = {"Varint",   "SixtyFourBit", "LengthDelimited",
                                "StartGroup", "EndGroup",   "ThirtyTwoBit"};
  return w < 6 ? names[w] : "?";
}

// Nesting allowance for one payload. Sub-messages and unknown groups both draw on it, which bounds
// the stack depth that input can cause.
constexpr int kRecursionLimit = 100;

// One cursor over the whole remaining payload. A sub-message does not get a
// slice of its own: its declared end is checked after each inner field, so a
// field that overruns it reports "delimited length exceeded".
struct Decoder {
  const unsigned char* pos;
  const unsigned char* end;
  std::string desc;
  std::vector<std::pair<const char*, const char*>> path;  // innermost first

  std::size_t remaining() const { return static_cast<std::size_t>(end - pos); }

  bool fail(std::string d) {
    desc = std::move(d);
    return false;
  }
  // Answers false so that `read || in_field(...)` records the name only after a failed read and
  // still reports failure. Names are added while the calls return, which puts the innermost first.
  bool in_field(const char* msg, const char* field) {
    path.emplace_back(msg, field);
    return false;
  }

  bool varint(std::uint64_t& v) {
    v = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos == end) return fail("invalid varint");
      unsigned char b = *pos++;
      // Nine bytes have already supplied 63 bits, so the tenth may add only the top one. A larger
      // value, or a continuation mark, would not fit in 64 bits.
      if (i == 9 && b > 1) return fail("invalid varint");
      v |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
      if (b < 0x80) return true;
    }
    return fail("invalid varint");
  }

  // Splits a key into field number and wire type: 0x52 gives field 10, type 2. The order of the
  // checks decides the message: the byte 0x07 has both a bad type and field number 0, and is
  // reported for its type.
  bool key(std::uint32_t& tag, unsigned& wire) {
    std::uint64_t k;
    if (!varint(k)) return false;
    if (k > 0xffffffffULL) return fail("invalid key value: " + to_dec(static_cast<unsigned long long>(k)));
    wire = static_cast<unsigned>(k & 7);
    if (wire > 5) return fail("invalid wire type value: " + to_dec(wire));
    tag = static_cast<std::uint32_t>(k >> 3);
    if (tag == 0) return fail("invalid tag value: 0");
    return true;
  }

  bool expect(unsigned actual, unsigned expected) {
    if (actual == expected) return true;
    return fail(std::string("invalid wire type: ") + wire_name(actual) + " (expected " +
                wire_name(expected) + ")");
  }

  // Steps over a field whose number is not defined, so replies with additional fields still
  // decode. Only the structure is checked; skipped text is not tested for UTF-8.
  bool skip(unsigned wire, std::uint32_t tag, int budget) {
    if (budget == 0) return fail("recursion limit reached");
    switch (wire) {
      case Varint: {
        std::uint64_t v;
        return varint(v);
      }
      case SixtyFourBit:
        if (remaining() < 8) return fail("buffer underflow");
        pos += 8;
        return true;
      case ThirtyTwoBit:
        if (remaining() < 4) return fail("buffer underflow");
        pos += 4;
        return true;
      case LengthDelimited: {
        std::uint64_t len;
        if (!varint(len)) return false;
        // The length is compared with what remains before the cursor moves, so a huge value cannot
        // carry the pointer beyond the payload.
        if (len > remaining()) return fail("buffer underflow");
        pos += len;
        return true;
      }
      case StartGroup:
        // A group has no length, so its fields are read one by one until an end mark with the same
        // field number. Each inner field gets one less budget, and running out of data inside the
        // group fails in key().
        for (;;) {
          std::uint32_t t;
          unsigned w;
          if (!key(t, w)) return false;
          if (w == EndGroup) {
            if (t != tag) return fail("unexpected end group tag");
            return true;
          }
          if (!skip(w, t, budget - 1)) return false;
        }
      default:  // EndGroup without its start
        return fail("unexpected end group tag");
    }
  }

  // Typed field readers; each checks the wire type first.
  bool u64(unsigned wire, std::uint64_t& out) { return expect(wire, Varint) && varint(out); }
  bool i64(unsigned wire, std::int64_t& out) {
    std::uint64_t v;
    if (!u64(wire, v)) return false;
    out = static_cast<std::int64_t>(v);
    return true;
  }
  bool i32(unsigned wire, std::int32_t& out) {
    std::uint64_t v;
    if (!u64(wire, v)) return false;
    // Keeps the low 32 bits, which undoes the sign extension used for sending: the ten-byte form
    // of -1 comes back as -1.
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return true;
  }
  bool boolean(unsigned wire, bool& out) {
    std::uint64_t v;
    if (!u64(wire, v)) return false;
    // Any non-zero varint counts as true, not only 1.
    out = v != 0;
    return true;
  }
  bool text(unsigned wire, std::string& out) {
    if (!expect(wire, LengthDelimited)) return false;
    std::uint64_t len;
    if (!varint(len)) return false;
    if (len > remaining()) return fail("buffer underflow");
    std::string_view s(reinterpret_cast<const char*>(pos), static_cast<std::size_t>(len));
    if (!is_valid_utf8(s)) return fail("invalid string value: data is not UTF-8 encoded");
    // Replaces what was there, so when a field occurs twice the last value wins.
    out.assign(s);
    pos += len;
    return true;
  }

  // Reads the records of one message up to `limit` (the payload's end for the
  // top level). `field(tag, wire, budget)` answers false on failure and sets
  // `handled` when the tag is defined.
  template <class F>
  bool fields(const unsigned char* limit, int budget, F&& field) {
    while (pos < limit) {
      std::uint32_t tag;
      unsigned wire;
      if (!key(tag, wire)) return false;
      bool handled = false;
      // A callback failure ends the loop before `handled` is looked at; the flag matters only on
      // success, where false sends the field to skip().
      if (!field(tag, wire, budget, handled)) return false;
      if (!handled && !skip(wire, tag, budget)) return false;
      // Inner readers check only against the whole payload, so one can run past its message. With
      // a declared length of 1 and the content 08, the varint is taken from the byte after the
      // limit, and this check rejects it.
      if (pos > limit) return fail("delimited length exceeded");
    }
    return true;
  }

  // Reads the length, then the fields within it, using one unit of budget. A zero length leaves a
  // present message with default values.
  template <class M, class Merge>
  bool sub(unsigned wire, int budget, std::optional<M>& out, Merge&& merge) {
    if (!expect(wire, LengthDelimited)) return false;
    if (budget == 0) return fail("recursion limit reached");
    std::uint64_t len;
    if (!varint(len)) return false;
    if (len > remaining()) return fail("buffer underflow");
    // Created only when absent, so a repeated sub-message merges into the first: one with seconds
    // and a later one with nanos give both values.
    if (!out) out.emplace();
    const unsigned char* limit = pos + len;
    return fields(limit, budget - 1, [&](std::uint32_t t, unsigned w, int b, bool& h) {
      return merge(*out, t, w, b, h);
    });
  }
};

// Pattern for all the merge functions: `handled` is set first and cleared only when no case
// matches, so an undefined number succeeds here and is then skipped by fields(). A new field needs
// a case with its number, a reader of the right type and its name for the error path.
bool merge_timestamp(Decoder& d, Timestamp& m, std::uint32_t tag, unsigned wire, int,
                     bool& handled) {
  handled = true;
  switch (tag) {
    case 1:
      return d.i64(wire, m.seconds) || d.in_field("Timestamp", "seconds");
    case 2:
      return d.i32(wire, m.nanos) || d.in_field("Timestamp", "nanos");
  }
  handled = false;
  return true;
}

bool merge_traffic(Decoder& d, TrafficStats& m, std::uint32_t tag, unsigned wire, int,
                   bool& handled) {
  handled = true;
  switch (tag) {
    case 1: return d.u64(wire, m.bytes_sent) || d.in_field("TrafficStats", "bytes_sent");
    case 2: return d.u64(wire, m.bytes_received) || d.in_field("TrafficStats", "bytes_received");
    case 3: return d.u64(wire, m.packets_sent) || d.in_field("TrafficStats", "packets_sent");
    case 4:
      return d.u64(wire, m.packets_received) || d.in_field("TrafficStats", "packets_received");
    case 5: return d.u64(wire, m.upload_speed) || d.in_field("TrafficStats", "upload_speed");
    case 6: return d.u64(wire, m.download_speed) || d.in_field("TrafficStats", "download_speed");
  }
  handled = false;
  return true;
}

// Binds the decoder by reference to fit the callback shape of sub(). Both the status and the
// connect reply use it, so it must not outlive the decoder.
auto timestamp_merger(Decoder& d) {
  return [&d](Timestamp& m, std::uint32_t t, unsigned w, int b, bool& h) {
    return merge_timestamp(d, m, t, w, b, h);
  };
}

// The budget is passed on only to the two nested messages; the scalar and text readers do not
// nest.
bool merge_status(Decoder& d, StatusResponse& m, std::uint32_t tag, unsigned wire, int budget,
                  bool& handled) {
  static const char* M = "StatusResponse";
  handled = true;
  switch (tag) {
    case 1: return d.i32(wire, m.state) || d.in_field(M, "state");
    case 2: return d.i32(wire, m.active_protocol) || d.in_field(M, "active_protocol");
    case 3: return d.text(wire, m.server_id) || d.in_field(M, "server_id");
    case 4: return d.text(wire, m.server_name) || d.in_field(M, "server_name");
    case 5: return d.text(wire, m.server_ip) || d.in_field(M, "server_ip");
    case 6: return d.text(wire, m.assigned_ip) || d.in_field(M, "assigned_ip");
    case 7: return d.text(wire, m.interface_name) || d.in_field(M, "interface_name");
    case 8:
      return d.sub(wire, budget, m.connected_since, timestamp_merger(d)) ||
             d.in_field(M, "connected_since");
    case 9:
      return d.sub(wire, budget, m.traffic,
                   [&d](TrafficStats& t, std::uint32_t g, unsigned w, int b, bool& h) {
                     return merge_traffic(d, t, g, w, b, h);
                   }) ||
             d.in_field(M, "traffic");
    case 10: return d.i64(wire, m.latency_ms) || d.in_field(M, "latency_ms");
    case 11: return d.text(wire, m.public_ip) || d.in_field(M, "public_ip");
    case 12: return d.text(wire, m.dns_server) || d.in_field(M, "dns_server");
    case 13: return d.boolean(wire, m.kill_switch_active) || d.in_field(M, "kill_switch_active");
  }
  handled = false;
  return true;
}

bool merge_connect(Decoder& d, ConnectResponse& m, std::uint32_t tag, unsigned wire, int budget,
                   bool& handled) {
  static const char* M = "ConnectResponse";
  handled = true;
  switch (tag) {
    case 1: return d.boolean(wire, m.success) || d.in_field(M, "success");
    case 2: return d.text(wire, m.message) || d.in_field(M, "message");
    case 3: return d.i32(wire, m.state) || d.in_field(M, "state");
    case 4: return d.text(wire, m.assigned_ip) || d.in_field(M, "assigned_ip");
    case 5: return d.text(wire, m.interface_name) || d.in_field(M, "interface_name");
    case 6: return d.text(wire, m.server_id) || d.in_field(M, "server_id");
    case 7:
      return d.sub(wire, budget, m.connected_at, timestamp_merger(d)) ||
             d.in_field(M, "connected_at");
  }
  handled = false;
  return true;
}

bool merge_disconnect(Decoder& d, DisconnectResponse& m, std::uint32_t tag, unsigned wire, int,
                      bool& handled) {
  static const char* M = "DisconnectResponse";
  handled = true;
  switch (tag) {
    case 1: return d.boolean(wire, m.success) || d.in_field(M, "success");
    case 2: return d.text(wire, m.message) || d.in_field(M, "message");
    case 3: return d.i32(wire, m.state) || d.in_field(M, "state");
    case 4: return d.u64(wire, m.total_bytes_sent) || d.in_field(M, "total_bytes_sent");
    case 5: return d.u64(wire, m.total_bytes_received) || d.in_field(M, "total_bytes_received");
    case 6:
      return d.i64(wire, m.session_duration_seconds) ||
             d.in_field(M, "session_duration_seconds");
  }
  handled = false;
  return true;
}

// Decodes into a fresh record and moves it out only on success, so fields missing from the payload
// end up at their defaults, not at older values in `out`. An empty payload is a valid message with
// all defaults.
template <class M, class Merge>
std::optional<std::string> decode_top(std::string_view payload, M& out, Merge merge) {
  Decoder d{reinterpret_cast<const unsigned char*>(payload.data()),
            reinterpret_cast<const unsigned char*>(payload.data()) + payload.size(),
            {},
            {}};
  M m;
  bool ok = d.fields(d.end, kRecursionLimit, [&](std::uint32_t t, unsigned w, int b, bool& h) {
    return merge(d, m, t, w, b, h);
  });
  if (!ok) {
    std::string text = "failed to decode Protobuf message: ";
    // A text value sent for the timestamp's seconds reads "Timestamp.seconds:
    // StatusResponse.connected_since: invalid wire type: LengthDelimited (expected Varint)" after
    // the prefix.
    for (const auto& [msg, field] : d.path) {
      text += msg;
      text += '.';
      text += field;
      text += ": ";
    }
    return text + d.desc;
  }
  out = std::move(m);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> decode(std::string_view payload, StatusResponse& out) {
  return decode_top(payload, out, merge_status);
}
std::optional<std::string> decode(std::string_view payload, ConnectResponse& out) {
  return decode_top(payload, out, merge_connect);
}
std::optional<std::string> decode(std::string_view payload, DisconnectResponse& out) {
  return decode_top(payload, out, merge_disconnect);
}

// ---- code tables ------------------------------------------------------------

ConnState conn_state(std::int32_t state) {
  // Indexed by the daemon's number, with several numbers sharing a word: 0 and 1 are both
  // disconnected, 2 and 5 both connecting.
  static const ConnState rows[] = {ConnState::Disconnected, ConnState::Disconnected,
                                   ConnState::Connecting,   ConnState::Connected,
                                   ConnState::Disconnecting, ConnState::Connecting,
                                   ConnState::Error};
  // As unsigned, a negative number becomes very large, so one comparison sends everything outside
  // 0..6 to the disconnected row.
  const auto u = static_cast<std::uint32_t>(state);
  return u < 7 ? rows[u] : rows[0];
}

const char* state_word(ConnState s) {
  switch (s) {
    case ConnState::Connecting: return "connecting";
    case ConnState::Connected: return "connected";
    case ConnState::Disconnecting: return "disconnecting";
    case ConnState::Error: return "error";
    // Leaves the switch for the shared return, which also covers a value outside the enum. With no
    // default label, compilers that warn about unhandled enum values can point here when a row is
    // added.
    case ConnState::Disconnected: break;
  }
  return "disconnected";
}

const char* state_word(std::int32_t state) { return state_word(conn_state(state)); }

namespace {
// The position is the protocol number, so entries must not be reordered. Both lookups below carry
// the table length as a literal 6, which has to grow with it.
const char* const kProtocols[] = {"", "wireguard", "vless_reality", "trojan", "openvpn",
                                  "hysteria2"};
}

const char* protocol_name(std::int32_t protocol) {
  const auto u = static_cast<std::uint32_t>(protocol);
  return u < 6 ? kProtocols[u] : "";
}

std::optional<std::int32_t> protocol_number(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  // Starts at 1 so that an empty name does not match entry 0 and is reported as unknown.
  for (std::int32_t i = 1; i < 6; ++i)
    if (*name == kProtocols[i]) return i;
  return std::nullopt;
}

}  // namespace velmora::vpn_proto
