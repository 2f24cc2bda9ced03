// The daemon's reply messages through our decoder, checked against
// libprotobuf's classes of the same definition. Whatever we accept, libprotobuf
// must accept too and read the same values. The one allowed difference: a key
// or length written as an over-long varint (more bytes than needed, at most
// ten) is valid protobuf and we take it, while libprotobuf reads tags and
// lengths in at most five bytes; such inputs are compared after writing those
// varints in their shortest form. We refuse more than libprotobuf does (a
// known field with the wrong wire type, a tenth varint byte above 1), so a
// refusal is only checked for its text and for leaving the record untouched.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/vpn/vpn_proto.h"
#include "fuzz/fuzz_input.h"
#include "vpndaemon.pb.h"

namespace vp = velmora::vpn_proto;
using velmora::fuzz::check;

namespace {

enum class Kind { Status, Connect, Disconnect, Timestamp, Traffic, Opaque };

// Which length-delimited fields of `k` are sub-messages (their insides hold
// keys and lengths too).
Kind sub_kind(Kind k, std::uint64_t field) {
  if (k == Kind::Status && field == 8) return Kind::Timestamp;
  if (k == Kind::Status && field == 9) return Kind::Traffic;
  if (k == Kind::Connect && field == 7) return Kind::Timestamp;
  return Kind::Opaque;
}

bool read_varint(std::string_view s, std::size_t& pos, std::uint64_t& v) {
  v = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos >= s.size()) return false;
    const auto b = static_cast<unsigned char>(s[pos++]);
    v |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
    if (b < 0x80) return true;
  }
  return false;
}

void write_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Rewrites the keys and lengths of an accepted message in their shortest form;
// values stay as written. `group` is the field number of the open group.
bool canonical(std::string_view s, std::size_t& pos, std::size_t end, Kind k, std::string& out,
               std::uint64_t group, int depth) {
  if (depth > 200) return false;
  while (pos < end) {
    std::uint64_t key;
    if (!read_varint(s, pos, key)) return false;
    write_varint(out, key);
    const auto wire = key & 7;
    const auto field = key >> 3;
    switch (wire) {
      case 0: {
        const std::size_t from = pos;
        std::uint64_t v;
        if (!read_varint(s, pos, v)) return false;
        out.append(s.substr(from, pos - from));
        break;
      }
      case 1:
      case 5: {
        const std::size_t n = wire == 1 ? 8 : 4;
        if (end - pos < n) return false;
        out.append(s.substr(pos, n));
        pos += n;
        break;
      }
      case 2: {
        std::uint64_t len;
        if (!read_varint(s, pos, len) || len > end - pos) return false;
        const Kind sk = group ? Kind::Opaque : sub_kind(k, field);
        if (sk == Kind::Opaque) {
          write_varint(out, len);
          out.append(s.substr(pos, len));
          pos += len;
        } else {
          std::string inner;
          std::size_t p = pos;
          if (!canonical(s, p, pos + len, sk, inner, 0, depth + 1)) return false;
          write_varint(out, inner.size());
          out += inner;
          pos += len;
        }
        break;
      }
      case 3:
        if (!canonical(s, pos, end, Kind::Opaque, out, field, depth + 1)) return false;
        break;
      case 4:
        return group == field;
      default:
        return false;
    }
  }
  return group == 0;
}

void same_timestamp(const std::optional<vp::Timestamp>& ours, bool has,
                    const google::protobuf::Timestamp& ref) {
  check(ours.has_value() == has, "timestamp presence");
  if (!has) return;
  check(ours->seconds == ref.seconds(), "timestamp seconds");
  check(ours->nanos == ref.nanos(), "timestamp nanos");
}

void compare(const vp::StatusResponse& m, const vpndaemon::StatusResponse& r) {
  check(m.state == r.state(), "state");
  check(m.active_protocol == r.active_protocol(), "active_protocol");
  check(m.server_id == r.server_id(), "server_id");
  check(m.server_name == r.server_name(), "server_name");
  check(m.server_ip == r.server_ip(), "server_ip");
  check(m.assigned_ip == r.assigned_ip(), "assigned_ip");
  check(m.interface_name == r.interface_name(), "interface_name");
  same_timestamp(m.connected_since, r.has_connected_since(), r.connected_since());
  check(m.traffic.has_value() == r.has_traffic(), "traffic presence");
  if (m.traffic) {
    const auto& t = r.traffic();
    check(m.traffic->bytes_sent == t.bytes_sent(), "bytes_sent");
    check(m.traffic->bytes_received == t.bytes_received(), "bytes_received");
    check(m.traffic->packets_sent == t.packets_sent(), "packets_sent");
    check(m.traffic->packets_received == t.packets_received(), "packets_received");
    check(m.traffic->upload_speed == t.upload_speed(), "upload_speed");
    check(m.traffic->download_speed == t.download_speed(), "download_speed");
  }
  check(m.latency_ms == r.latency_ms(), "latency_ms");
  check(m.public_ip == r.public_ip(), "public_ip");
  check(m.dns_server == r.dns_server(), "dns_server");
  check(m.kill_switch_active == r.kill_switch_active(), "kill_switch_active");
}

void compare(const vp::ConnectResponse& m, const vpndaemon::ConnectResponse& r) {
  check(m.success == r.success(), "success");
  check(m.message == r.message(), "message");
  check(m.state == r.state(), "state");
  check(m.assigned_ip == r.assigned_ip(), "assigned_ip");
  check(m.interface_name == r.interface_name(), "interface_name");
  check(m.server_id == r.server_id(), "server_id");
  same_timestamp(m.connected_at, r.has_connected_at(), r.connected_at());
}

void compare(const vp::DisconnectResponse& m, const vpndaemon::DisconnectResponse& r) {
  check(m.success == r.success(), "success");
  check(m.message == r.message(), "message");
  check(m.state == r.state(), "state");
  check(m.total_bytes_sent == r.total_bytes_sent(), "total_bytes_sent");
  check(m.total_bytes_received == r.total_bytes_received(), "total_bytes_received");
  check(m.session_duration_seconds == r.session_duration_seconds(), "session_duration_seconds");
}

// A record that a refused decode must leave as it was.
void mark(vp::StatusResponse& m) { m.server_id = "kept", m.state = 77; }
void mark(vp::ConnectResponse& m) { m.message = "kept", m.state = 77; }
void mark(vp::DisconnectResponse& m) { m.message = "kept", m.state = 77; }
bool marked(const vp::StatusResponse& m) {
  return m.server_id == "kept" && m.state == 77 && !m.traffic && !m.connected_since;
}
bool marked(const vp::ConnectResponse& m) {
  return m.message == "kept" && m.state == 77 && !m.success && !m.connected_at;
}
bool marked(const vp::DisconnectResponse& m) {
  return m.message == "kept" && m.state == 77 && !m.success && m.total_bytes_sent == 0;
}

template <class Ours, class Ref>
void run(std::string_view payload, Kind kind) {
  Ours m;
  mark(m);
  if (auto e = vp::decode(payload, m)) {
    check(e->rfind("failed to decode Protobuf message: ", 0) == 0, "refusal text prefix");
    check(marked(m), "a refused reply left a partial record");
    return;
  }
  Ours fresh;
  check(!vp::decode(payload, fresh), "the same bytes decode twice alike");
  Ref ref;
  if (!ref.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) {
    std::string canon;
    std::size_t pos = 0;
    check(canonical(payload, pos, payload.size(), kind, canon, 0, 0),
          "accepted bytes that are not protobuf wire format");
    check(ref.ParseFromString(canon), "accepted bytes that libprotobuf refuses");
  }
  compare(fresh, ref);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libprotobuf logs every invalid UTF-8 string it refuses: quiet.
  static const bool quiet = (google::protobuf::SetLogHandler(nullptr), true);
  (void)quiet;
  if (size == 0) return 0;
  const std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      run<vp::StatusResponse, vpndaemon::StatusResponse>(payload, Kind::Status);
      break;
    case 1:
      run<vp::ConnectResponse, vpndaemon::ConnectResponse>(payload, Kind::Connect);
      break;
    default:
      run<vp::DisconnectResponse, vpndaemon::DisconnectResponse>(payload, Kind::Disconnect);
      break;
  }
  return 0;
}
