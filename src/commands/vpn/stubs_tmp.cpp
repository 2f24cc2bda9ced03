// Temporary bodies until the codec and commands land.
#include "commands/vpn/grpc_status.h"
#include "commands/vpn/vpn_commands.h"
#include "commands/vpn/vpn_proto.h"

namespace velmora {
namespace vpn_proto {
void encode(const StatusRequest&, std::string&) {}
void encode(const ConnectRequest&, std::string&) {}
void encode(const DisconnectRequest& m, std::string& out) {
  // In protobuf wire form 0x08 is the tag of field 1 as a varint and 0x01 is true. A false value
  // appends nothing, which a proto3 reader takes as the default. Bytes already in `out` are kept.
  if (m.force) out.append("\x08\x01", 2);
}
void encode(const ServerConfig&, std::string&) {}
std::size_t encoded_size(const ConnectRequest&) { return 0; }
std::size_t encoded_size(const ServerConfig&) { return 0; }
std::optional<std::string> decode(std::string_view, StatusResponse&) { return "unimplemented"; }
std::optional<std::string> decode(std::string_view, ConnectResponse&) { return "unimplemented"; }
std::optional<std::string> decode(std::string_view, DisconnectResponse&) { return "unimplemented"; }
// Folds the raw state number into fewer cases: 2 and 5 both mean Connecting, and any number not
// listed gives Disconnected.
ConnState conn_state(std::int32_t state) {
  // A negative state becomes a large unsigned value, -1 for instance 4294967295, and so reaches
  // the default.
  switch (static_cast<std::uint32_t>(state)) {
    case 2: case 5: return ConnState::Connecting;
    case 3: return ConnState::Connected;
    case 4: return ConnState::Disconnecting;
    case 6: return ConnState::Error;
    default: return ConnState::Disconnected;
  }
}
const char* state_word(ConnState s) {
  switch (s) {
    case ConnState::Connecting: return "connecting";
    case ConnState::Connected: return "connected";
    case ConnState::Disconnecting: return "disconnecting";
    case ConnState::Error: return "error";
    // Covers Disconnected and also any enum value without a case, so the result is never null.
    default: return "disconnected";
  }
}
// Goes through conn_state, so raw numbers follow the same folding: 5 gives "connecting" and 99
// gives "disconnected".
const char* state_word(std::int32_t state) { return state_word(conn_state(state)); }
const char* protocol_name(std::int32_t) { return ""; }
std::optional<std::int32_t> protocol_number(const std::optional<std::string>&) { return std::nullopt; }
}  // namespace vpn_proto

const char* grpc_code_word(GrpcCode) { return "Unknown"; }
const std::string* MetadataMap::find(const std::string&) const { return nullptr; }
void MetadataMap::merge(const MetadataMap&) {}
std::string GrpcStatus::text() const { return message; }
std::string escape_status_message(const std::string& m) { return m; }
std::string render_metadata(const MetadataMap&) { return ""; }

void register_vpn_commands(CommandRegistry&) {}
}  // namespace velmora
