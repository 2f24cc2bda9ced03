/*
 * Converts the daemon's status reply into the sing-box records and those records into JSON. One
 * reply feeds both conversions: state, address and protocol go to the status record, the counters
 * to the traffic record. The caller supplies the function that words the rates, so page and tray
 * can show different texts for the same numbers. State words come from the daemon's table, which
 * works only while both enums keep the same numbering.
 */
#include "commands/singbox/records.h"

#include "common/numfmt.h"

namespace velmora {

namespace {
// The sing-box state shares the rows of the daemon's connection-state table.
constexpr vpn_proto::ConnState as_conn(SingBoxState s) {
  return static_cast<vpn_proto::ConnState>(static_cast<int>(s));
}
// The casts here and in singbox_status_from go by number alone. Reordering either enum stops the
// build at these lines instead of mislabelling states at run time.
static_assert(as_conn(SingBoxState::Disconnected) == vpn_proto::ConnState::Disconnected);
static_assert(as_conn(SingBoxState::Connecting) == vpn_proto::ConnState::Connecting);
static_assert(as_conn(SingBoxState::Connected) == vpn_proto::ConnState::Connected);
static_assert(as_conn(SingBoxState::Disconnecting) == vpn_proto::ConnState::Disconnecting);
static_assert(as_conn(SingBoxState::Error) == vpn_proto::ConnState::Error);
}  // namespace

const char* singbox_state_word(SingBoxState s) { return vpn_proto::state_word(as_conn(s)); }

ojson to_json(const SingBoxStatus& s) {
  ojson j = ojson::object();
  j["state"] = singbox_state_word(s.state);
  j["server_ip"] = s.server_ip;
  j["protocol"] = s.protocol;
  // An absent value is written as null rather than left out, so the record has the same keys in
  // each state.
  j["connected_since"] = s.connected_since ? ojson(*s.connected_since) : ojson(nullptr);
  j["error_message"] = s.error_message ? ojson(*s.error_message) : ojson(nullptr);
  j["vpn_mode"] = s.vpn_mode;
  return j;
}

ojson to_json(const TrafficStats& t) {
  ojson j = ojson::object();
  j["upload_speed"] = t.upload_speed;
  j["download_speed"] = t.download_speed;
  j["total_upload"] = t.total_upload;
  j["total_download"] = t.total_download;
  j["upload_display"] = t.upload_display;
  j["download_display"] = t.download_display;
  return j;
}

SingBoxStatus singbox_status_from(const vpn_proto::StatusResponse& r) {
  SingBoxStatus s;
  s.state = static_cast<SingBoxState>(static_cast<int>(vpn_proto::conn_state(r.state)));
  s.server_ip = r.server_ip;
  s.protocol = vpn_proto::protocol_name(r.active_protocol);
  if (r.connected_since) s.connected_since = static_cast<std::uint64_t>(r.connected_since->seconds);
  s.error_message.reset();
  s.vpn_mode = "tun";
  return s;
}

TrafficStats singbox_traffic_from(const vpn_proto::StatusResponse& r,
                                  std::string (*rate_text)(std::uint64_t)) {
  TrafficStats t;
  // Without counters the display texts stay empty, which differs from a measured rate of zero,
  // where rate_text is called with 0.
  if (!r.traffic) return t;
  t.upload_speed = r.traffic->upload_speed;
  t.download_speed = r.traffic->download_speed;
  t.total_upload = r.traffic->bytes_sent;
  t.total_download = r.traffic->bytes_received;
  t.upload_display = rate_text(t.upload_speed);
  t.download_display = rate_text(t.download_speed);
  return t;
}

std::string page_rate_text(std::uint64_t r) {
  // to_chars rounds the exact binary value to nearest, ties to even, like
  // printf("%.1f") in the C locale, but never follows the process locale.
  const double d = static_cast<double>(r);
  if (r < 1024) return to_dec(static_cast<unsigned long long>(r)) + " B/s";
  // Scaling by a power of two is exact, so only the final rounding changes the number. 1023 gives
  // "1023 B/s" and 1536 gives "1.5 KB/s". The tier is chosen before rounding, so 1048575 still
  // gives "1024.0 KB/s".
  if (r < 1048576) return to_fixed(d * 0x1p-10, 1) + " KB/s";
  return to_fixed(d * 0x1p-20, 1) + " MB/s";
}

}  // namespace velmora
