// The tunnel daemon's protocol (package "vpndaemon"): plain records for its
// messages, a hand-written proto3 codec, and the two code tables every status
// mapping shares. proto/vpndaemon.proto is the reference definition; the tests
// check this codec against libprotobuf classes generated from it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::vpn_proto {

// google.protobuf.Timestamp
struct Timestamp {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
};

// ---- requests -------------------------------------------------------------

struct StatusRequest {};

struct WireGuardConfig {
  std::string text_1, text_2, text_3, text_4;
  std::vector<std::string> texts_5;
  std::int32_t number_6 = 0;
  std::string text_7;
  std::int32_t number_8 = 0;
  std::vector<std::string> texts_9;
  std::int32_t number_10 = 0, number_11 = 0, number_12 = 0;
};

struct VlessRealityConfig {
  std::string text_1, text_2, text_3, text_4, text_5, text_6, text_7;
};

struct TrojanConfig {
  std::string text_1, text_2;
  bool flag_3 = false;
  std::string text_4, text_5, text_6, text_7;
};

struct OpenVpnConfig {
  std::string text_1, text_2, text_3;
};

struct ServerConfig {
  std::int32_t number_1 = 0;
  std::string text_2;
  std::int32_t number_3 = 0;
  std::optional<WireGuardConfig> wireguard;
  std::optional<VlessRealityConfig> vless_reality;
  std::optional<TrojanConfig> trojan;
  std::optional<OpenVpnConfig> openvpn;
};

struct ConnectRequest {
  std::string server_id;                       // 1
  std::int32_t protocol = 0;                   // 2
  std::optional<ServerConfig> server_config;   // 3
  std::vector<std::string> texts_4;            // 4
  bool flag_5 = false;                         // 5
  std::vector<std::string> texts_6;            // 6
  std::int32_t number_7 = 0;                   // 7
  std::string config_text;                     // 8
  std::string username;                        // 9
  std::string password;                        // 10
  std::string binary_path;                     // 11
};

struct DisconnectRequest {
  bool force = false;  // true only from the network reset
};

// ---- replies --------------------------------------------------------------

// The daemon's traffic counters (not the sing-box traffic record).
struct TrafficStats {
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t packets_sent = 0;
  std::uint64_t packets_received = 0;
  std::uint64_t upload_speed = 0;    // bytes per second
  std::uint64_t download_speed = 0;  // bytes per second
};

struct StatusResponse {
  std::int32_t state = 0;            // 1
  std::int32_t active_protocol = 0;  // 2
  std::string server_id;             // 3
  std::string server_name;           // 4
  std::string server_ip;             // 5
  std::string assigned_ip;           // 6
  std::string interface_name;        // 7
  std::optional<Timestamp> connected_since;  // 8
  std::optional<TrafficStats> traffic;       // 9
  std::int64_t latency_ms = 0;       // 10
  std::string public_ip;             // 11
  std::string dns_server;            // 12
  bool kill_switch_active = false;   // 13
};

struct ConnectResponse {
  bool success = false;
  std::string message;
  std::int32_t state = 0;
  std::string assigned_ip;
  std::string interface_name;
  std::string server_id;
  std::optional<Timestamp> connected_at;
};

struct DisconnectResponse {
  bool success = false;
  std::string message;
  std::int32_t state = 0;
  std::uint64_t total_bytes_sent = 0;
  std::uint64_t total_bytes_received = 0;
  std::int64_t session_duration_seconds = 0;
};

// ---- codec ----------------------------------------------------------------

// Appends the message's encoding (no gRPC frame prefix) to `out`. Never fails.
void encode(const StatusRequest& m, std::string& out);
void encode(const ConnectRequest& m, std::string& out);
void encode(const DisconnectRequest& m, std::string& out);
void encode(const ServerConfig& m, std::string& out);
// Exact encoded size, computed from the field values.
std::size_t encoded_size(const ConnectRequest& m);
std::size_t encoded_size(const ServerConfig& m);

// Decodes one whole reply payload. On failure answers the full text
// ("failed to decode Protobuf message: ..."), and `out` is left untouched.
std::optional<std::string> decode(std::string_view payload, StatusResponse& out);
std::optional<std::string> decode(std::string_view payload, ConnectResponse& out);
std::optional<std::string> decode(std::string_view payload, DisconnectResponse& out);

// ---- code tables ----------------------------------------------------------

// The rows of the connection-state table.
enum class ConnState { Disconnected, Connecting, Connected, Disconnecting, Error };

ConnState conn_state(std::int32_t state);
// The lower-case word: "disconnected", "connecting", "connected",
// "disconnecting", "error".
const char* state_word(std::int32_t state);
const char* state_word(ConnState s);

// Protocol number to name; the empty text outside 1..5.
const char* protocol_name(std::int32_t protocol);
// Name to number by exact, case-sensitive comparison; none when absent or unknown.
std::optional<std::int32_t> protocol_number(const std::optional<std::string>& name);

}  // namespace velmora::vpn_proto
