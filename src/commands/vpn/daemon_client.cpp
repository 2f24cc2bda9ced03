#include "commands/vpn/daemon_client.h"

#include <fcntl.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "commands/vpn/grpc_wire.h"
#include "common/numfmt.h"
#include "common/utf8.h"
#include "velmora_version.h"

namespace velmora {

using grpc_wire::H2Event;
using Clock = std::chrono::steady_clock;

std::string daemon_socket_path() {
  const char* v = std::getenv("VPN_DAEMON_SOCKET");
  if (v && is_valid_utf8(v)) return v;
  return kDefaultDaemonSocket;
}

namespace {

std::mutex g_bounds_mu;
DaemonBounds g_bounds;

}  // namespace

DaemonBounds daemon_bounds() {
  std::lock_guard lk(g_bounds_mu);
  return g_bounds;
}

void set_daemon_bounds_for_tests(const DaemonBounds& b) {
  std::lock_guard lk(g_bounds_mu);
  g_bounds = b;
}

namespace {

// When a call must be over, and the bound it was given (for the message).
struct CallEnd {
  Clock::time_point at;
  std::chrono::milliseconds bound;
};

enum class CallKind { Status, Connect, Disconnect };

std::chrono::milliseconds bound_of(CallKind kind, const DaemonBounds& b) {
  switch (kind) {
    case CallKind::Connect: return b.connect;
    case CallKind::Disconnect: return b.disconnect;
    case CallKind::Status: break;
  }
  return b.status;
}

// The bound counts from the command's start for its first daemon call, else
// from now; an explicit limit counts from now and can only shorten it.
CallEnd call_end(CallKind kind, const VpnDaemonClient::Limit& limit, CallClock* call) {
  const auto now = Clock::now();
  const auto bound = bound_of(kind, daemon_bounds());
  std::optional<Clock::time_point> from;
  if (call) from = call->take_daemon_start();
  CallEnd end{from.value_or(now) + bound, bound};
  if (limit && now + *limit < end.at) end = {now + *limit, *limit};
  return end;
}

constexpr const char* kAuthority = "[::]:50051";
constexpr const char* kUserAgent = "velmora-grpc/" VELMORA_VERSION;
constexpr std::int32_t kWindow = (1 << 22) + (1 << 16);  // a whole 4 MiB message in one go

// Rounded up, so that a wake-up never comes just before the moment it waits for.
int remaining_ms(Clock::time_point until) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

// Opens the Unix-socket connection and checks who is at the other end: the
// daemon receives account passwords, so only root or our own user may answer.
int dial_socket(const std::string& path, Clock::time_point deadline) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return -1;
  std::memcpy(addr.sun_path, path.data(), path.size());
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int pr;
      do {
        pr = poll(&p, 1, remaining_ms(deadline));
      } while (pr < 0 && errno == EINTR);
      int soerr = 0;
      socklen_t sl = sizeof soerr;
      if (pr <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl) != 0 || soerr != 0) {
        close(fd);
        return -1;
      }
      rc = 0;
    }
    if (rc != 0) {
      const int e = errno;
      close(fd);
      // A full listen backlog: the daemon is busy, not absent; try again shortly.
      if ((e == EAGAIN || e == EINTR) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      return -1;
    }
    ucred cred{};
    socklen_t cl = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0 ||
        (cred.uid != 0 && cred.uid != geteuid())) {
      close(fd);
      return -1;
    }
    return fd;
  }
}

}  // namespace

struct VpnDaemonClient::Impl {
  std::string path;
  CallClock* command_clock = nullptr;  // the command this channel serves, if any
  int fd = -1;
  nghttp2_session* session = nullptr;
  std::string out;        // bytes from nghttp2 not yet written
  std::size_t out_pos = 0;
  bool write_closed = false;

  // The current call.
  std::int32_t stream_id = -1;
  grpc_wire::ResponseJudge* judge = nullptr;
  grpc_wire::HeaderFields pending;
  bool local_reset = false;
  std::optional<std::uint32_t> local_goaway;  // we ended the connection on a fault of the peer
  bool peer_reset = false;                    // the peer sent RST_STREAM for our stream
  bool goaway_seen = false;
  bool settings_seen = false;  // the daemon's own SETTINGS arrived on this connection
  Clock::time_point dialed_at{};
  std::string body;
  std::size_t body_pos = 0;

  ~Impl() { drop(); }

  void drop() {
    if (session) nghttp2_session_del(session);
    session = nullptr;
    if (fd >= 0) close(fd);
    fd = -1;
    out.clear();
    out_pos = 0;
    write_closed = false;
  }

  void feed(const H2Event& e) {
    if (judge) judge->feed(e);
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* f, void* u) {
    auto* self = static_cast<Impl*>(u);
    if (f->hd.type == NGHTTP2_HEADERS && f->hd.stream_id == self->stream_id) self->pending.clear();
    return 0;
  }
  static int on_header(nghttp2_session*, const nghttp2_frame* f, const uint8_t* name, size_t nlen,
                       const uint8_t* value, size_t vlen, uint8_t, void* u) {
    auto* self = static_cast<Impl*>(u);
    if (f->hd.stream_id == self->stream_id)
      self->pending.emplace_back(std::string(reinterpret_cast<const char*>(name), nlen),
                                 std::string(reinterpret_cast<const char*>(value), vlen));
    return 0;
  }
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* f, void* u) {
    auto* self = static_cast<Impl*>(u);
    const bool ours = f->hd.stream_id == self->stream_id;
    const bool end = (f->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    switch (f->hd.type) {
      case NGHTTP2_HEADERS:
        // A block is judged only once complete; fields of a block that the
        // HTTP/2 layer rejected halfway never reach the judge.
        if (ours) self->feed(H2Event::headers(std::move(self->pending), end));
        self->pending.clear();
        break;
      case NGHTTP2_DATA:
        if (ours && end) self->feed(H2Event::chunk({}, true));
        break;
      case NGHTTP2_GOAWAY:
        self->goaway_seen = true;
        self->feed(H2Event::of(H2Event::GoAway, f->goaway.error_code));
        break;
      case NGHTTP2_RST_STREAM:
        if (ours) self->peer_reset = true;
        break;
      case NGHTTP2_SETTINGS:
        if (!(f->hd.flags & NGHTTP2_FLAG_ACK)) self->settings_seen = true;
        break;
      default:
        break;
    }
    return 0;
  }
  static int on_data_chunk(nghttp2_session*, uint8_t, int32_t sid, const uint8_t* data, size_t len,
                           void* u) {
    auto* self = static_cast<Impl*>(u);
    if (sid == self->stream_id && self->judge && !self->judge->done())
      self->feed(H2Event::chunk(std::string(reinterpret_cast<const char*>(data), len)));
    return 0;
  }
  static int on_frame_send(nghttp2_session*, const nghttp2_frame* f, void* u) {
    auto* self = static_cast<Impl*>(u);
    if (f->hd.type == NGHTTP2_RST_STREAM && f->hd.stream_id == self->stream_id) self->local_reset = true;
    if (f->hd.type == NGHTTP2_GOAWAY) self->local_goaway = f->goaway.error_code;
    return 0;
  }
  static int on_stream_close(nghttp2_session*, int32_t sid, uint32_t code, void* u) {
    auto* self = static_cast<Impl*>(u);
    if (sid != self->stream_id) return 0;
    // A stream that ended normally has been judged already; anything else is a reset.
    H2Event e = H2Event::of(H2Event::Reset, code);
    e.local = self->local_reset;
    // Closed without a reset frame from either side, after a GOAWAY: the
    // GOAWAY refused the stream, and its own code is the cause.
    e.by_goaway = self->goaway_seen && !self->peer_reset && !self->local_reset;
    self->feed(e);
    self->pending.clear();
    return 0;
  }
  static ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buf, size_t len, uint32_t* flags,
                           nghttp2_data_source*, void* u) {
    auto* self = static_cast<Impl*>(u);
    std::size_t n = std::min(len, self->body.size() - self->body_pos);
    std::memcpy(buf, self->body.data() + self->body_pos, n);
    self->body_pos += n;
    if (self->body_pos == self->body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  // New connection plus the HTTP/2 client preface and settings.
  bool dial(Clock::time_point deadline) {
    drop();
    settings_seen = false;
    fd = dial_socket(path, deadline);
    if (fd < 0) return false;
    dialed_at = Clock::now();
    nghttp2_session_callbacks* cbs;
    if (nghttp2_session_callbacks_new(&cbs) != 0) return fail_dial();
    nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(cbs, on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_send_callback(cbs, on_frame_send);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, on_stream_close);
    int rc = nghttp2_session_client_new(&session, cbs, this);
    nghttp2_session_callbacks_del(cbs);
    if (rc != 0) {
      session = nullptr;
      return fail_dial();
    }
    nghttp2_settings_entry iv[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                   {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kWindow}};
    if (nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, iv, 2) != 0 ||
        nghttp2_session_set_local_window_size(session, NGHTTP2_FLAG_NONE, 0, kWindow) != 0)
      return fail_dial();
    // The preface goes out now; the daemon's own SETTINGS are not awaited.
    if (!pump_out() || write_closed) return fail_dial();
    return true;
  }
  bool fail_dial() {
    drop();
    return false;
  }

  // Moves what nghttp2 wants to send onto the socket without blocking; false
  // when the HTTP/2 layer itself failed.
  bool pump_out() {
    for (;;) {
      if (out_pos == out.size()) {
        out.clear();
        out_pos = 0;
        const uint8_t* data;
        ssize_t n = nghttp2_session_mem_send(session, &data);
        if (n < 0) return false;
        if (n == 0) return true;
        out.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
      }
      if (write_closed) {  // the peer stopped reading; keep reading its answer
        out_pos = out.size();
        continue;
      }
      ssize_t w = send(fd, out.data() + out_pos, out.size() - out_pos, MSG_NOSIGNAL);
      if (w < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        write_closed = true;
        continue;
      }
      out_pos += static_cast<std::size_t>(w);
    }
  }

  // The channel can take a request when its connection is still up; a broken
  // one is dialled again once, on the path stored at connect time.
  bool ready(Clock::time_point deadline) {
    bool alive = fd >= 0 && session && !write_closed &&
                 (nghttp2_session_want_read(session) || nghttp2_session_want_write(session));
    if (alive) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) {
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
          alive = false;
        } else if (p.revents & POLLIN) {
          char c;
          ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
          if (n == 0) alive = false;
        }
      }
    }
    return alive || dial(deadline);
  }

  grpc_wire::Outcome call(const char* method_path, const std::string& payload,
                          grpc_wire::DecodeFn decode, CallKind kind,
                          const VpnDaemonClient::Limit& limit) {
    const CallEnd end = call_end(kind, limit, command_clock);
    grpc_wire::ResponseJudge j(std::move(decode));
    if (Clock::now() >= end.at) {  // the command's own work used up the bound
      j.feed(deadline_event(end));
      return j.outcome();
    }
    if (!ready(std::min(end.at, Clock::now() + daemon_bounds().settings))) {
      j.feed(H2Event::of(H2Event::IoError, 0, "Service was not ready: transport error"));
      return j.outcome();
    }
    judge = &j;
    local_reset = false;
    local_goaway.reset();
    peer_reset = false;
    goaway_seen = false;
    pending.clear();

    // One length-prefixed, uncompressed message.
    body.assign(5, '\0');
    const auto len = static_cast<std::uint32_t>(payload.size());
    body[1] = static_cast<char>(len >> 24);
    body[2] = static_cast<char>(len >> 16);
    body[3] = static_cast<char>(len >> 8);
    body[4] = static_cast<char>(len);
    body += payload;
    body_pos = 0;

    auto nv = [](const char* n, const char* v) {
      return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(n)),
                        reinterpret_cast<uint8_t*>(const_cast<char*>(v)), std::strlen(n),
                        std::strlen(v), NGHTTP2_NV_FLAG_NONE};
    };
    const nghttp2_nv hdrs[] = {nv(":method", "POST"),         nv(":scheme", "http"),
                               nv(":path", method_path),      nv(":authority", kAuthority),
                               nv("te", "trailers"),          nv("content-type", "application/grpc"),
                               nv("user-agent", kUserAgent)};
    nghttp2_data_provider prd{};
    prd.read_callback = read_body;
    stream_id = nghttp2_submit_request(session, nullptr, hdrs, 7, &prd, nullptr);
    if (stream_id < 0) {
      judge = nullptr;
      drop();
      j.feed(H2Event::of(H2Event::IoError, 0, "transport error"));
      return j.outcome();
    }
    loop(j, end);
    judge = nullptr;
    // After a failure nothing of the call is kept: a later call starts afresh.
    if (!j.outcome().ok) drop();
    stream_id = -1;
    return j.outcome();
  }

  static H2Event deadline_event(const CallEnd& end) {
    return H2Event::of(H2Event::Deadline, 0,
                       "daemon did not answer within " +
                           to_dec(static_cast<long long>(end.bound.count())) + " ms");
  }

  static std::string ms_text(std::chrono::milliseconds ms) {
    return to_dec(static_cast<long long>(ms.count())) + " ms";
  }

  // Drives the connection until the judge settles. Every wake-up, whether
  // bytes came or not, first looks at the clock: the call's end, the
  // daemon's SETTINGS, and the probe that tells a daemon still working from
  // a frozen one.
  void loop(grpc_wire::ResponseJudge& j, const CallEnd& end) {
    const DaemonBounds bounds = daemon_bounds();
    char buf[65536];
    auto quiet_since = Clock::now();
    while (!j.done()) {
      auto now = Clock::now();
      if (now >= end.at) {
        j.feed(deadline_event(end));
        drop();  // the connection's state is unknown now
        return;
      }
      // Bytes already waiting are read before the daemon is judged silent
      // (a thread that was not scheduled for a while has not read them yet).
      if (!settings_seen && now >= dialed_at + bounds.settings && !input_pending()) {
        j.feed(H2Event::of(H2Event::Unresponsive, 0,
                           "daemon sent no HTTP/2 settings within " + ms_text(bounds.settings)));
        drop();
        return;
      }
      if (settings_seen && now >= quiet_since + bounds.probe_after && !input_pending()) {
        const auto until = std::min(end.at, now + bounds.settings);
        if (probe(path, until) == Probe::Silent && Clock::now() < end.at) {
          j.feed(H2Event::of(H2Event::Unresponsive, 0,
                             "daemon stopped answering: a new connection got no HTTP/2 settings "
                             "within " + ms_text(bounds.settings)));
          drop();
          return;
        }
        quiet_since = now = Clock::now();
        continue;  // the clock first again: the probe took time
      }
      if (!pump_out()) {
        j.feed(H2Event::of(H2Event::ConnError, NGHTTP2_INTERNAL_ERROR, "could not send"));
        drop();
        return;
      }
      if (j.done()) return;
      if (!nghttp2_session_want_read(session) && !nghttp2_session_want_write(session)) {
        // The HTTP/2 layer gave the connection up (a GOAWAY of ours went out).
        j.feed(H2Event::of(H2Event::ConnError, local_goaway.value_or(NGHTTP2_PROTOCOL_ERROR)));
        drop();
        return;
      }
      const auto wake = std::min(end.at, settings_seen ? quiet_since + bounds.probe_after
                                                       : dialed_at + bounds.settings);
      pollfd p{fd, static_cast<short>(POLLIN | (out_pos < out.size() && !write_closed ? POLLOUT : 0)), 0};
      int pr = poll(&p, 1, remaining_ms(wake));
      if (pr == 0 || (pr < 0 && errno == EINTR)) continue;
      if (pr < 0) {
        j.feed(H2Event::of(H2Event::IoError, 0, "transport error"));
        drop();
        return;
      }
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
          // A peer that closed with our bytes unread shows as a reset: still its close.
          const bool closed = n == 0 || errno == ECONNRESET || errno == EPIPE;
          j.feed(H2Event::of(closed ? H2Event::Eof : H2Event::IoError, 0, "transport error"));
          drop();
          return;
        }
        quiet_since = Clock::now();
        ssize_t rc = nghttp2_session_mem_recv(session, reinterpret_cast<uint8_t*>(buf),
                                              static_cast<std::size_t>(n));
        if (rc < 0) {
          j.feed(H2Event::of(H2Event::ConnError, h2_code_of(rc), nghttp2_strerror(static_cast<int>(rc))));
          pump_out();  // let the GOAWAY go out
          drop();
          return;
        }
      }
    }
  }

  bool input_pending() const {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

  enum class Probe { Alive, Silent, Unknown };

  // A fresh connection to the daemon that must show its SETTINGS by `until`.
  // A daemon whose socket refuses or closes the probe is not judged by it:
  // a dead one has closed the call's own connection already.
  static Probe probe(const std::string& path, Clock::time_point until) {
    Impl p;
    p.path = path;
    if (!p.dial(until)) return Clock::now() >= until ? Probe::Silent : Probe::Unknown;
    char buf[4096];
    while (!p.settings_seen) {
      pollfd pf{p.fd, POLLIN, 0};
      int pr = poll(&pf, 1, remaining_ms(until));
      if (pr == 0) return Probe::Silent;
      if (pr < 0) {
        if (errno == EINTR) continue;
        return Probe::Unknown;
      }
      ssize_t n = recv(p.fd, buf, sizeof buf, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return Probe::Unknown;
      if (nghttp2_session_mem_recv(p.session, reinterpret_cast<uint8_t*>(buf),
                                   static_cast<std::size_t>(n)) < 0)
        return Probe::Unknown;
    }
    // A polite end: GOAWAY without error, then the close.
    nghttp2_session_terminate_session(p.session, NGHTTP2_NO_ERROR);
    p.pump_out();
    return Probe::Alive;
  }

  static std::uint32_t h2_code_of(ssize_t lib_error) {
    switch (lib_error) {
      case NGHTTP2_ERR_FLOW_CONTROL: return NGHTTP2_FLOW_CONTROL_ERROR;
      case NGHTTP2_ERR_FRAME_SIZE_ERROR: return NGHTTP2_FRAME_SIZE_ERROR;
      case NGHTTP2_ERR_HEADER_COMP: return NGHTTP2_COMPRESSION_ERROR;
      case NGHTTP2_ERR_SETTINGS_EXPECTED: return NGHTTP2_PROTOCOL_ERROR;
      default: return NGHTTP2_PROTOCOL_ERROR;
    }
  }

  template <class Reply>
  GrpcResult<Reply> unary(const char* method_path, const std::string& payload, CallKind kind,
                          const VpnDaemonClient::Limit& limit) {
    Reply reply;
    auto out = call(method_path, payload,
                    [&reply](std::string_view p, bool first) -> std::optional<std::string> {
                      if (first) return vpn_proto::decode(p, reply);
                      Reply further;  // decoded and dropped
                      return vpn_proto::decode(p, further);
                    },
                    kind, limit);
    if (!out.ok) return out.status;
    return reply;
  }
};

VpnDaemonClient::VpnDaemonClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VpnDaemonClient::VpnDaemonClient(VpnDaemonClient&&) noexcept = default;
VpnDaemonClient& VpnDaemonClient::operator=(VpnDaemonClient&&) noexcept = default;
VpnDaemonClient::~VpnDaemonClient() = default;

GrpcResult<vpn_proto::StatusResponse> VpnDaemonClient::get_status(vpn_proto::StatusRequest req,
                                                                 Limit limit) {
  std::string payload;
  vpn_proto::encode(req, payload);
  return impl_->unary<vpn_proto::StatusResponse>("/vpndaemon.VPNDaemon/GetStatus", payload,
                                                   CallKind::Status, limit);
}

GrpcResult<vpn_proto::ConnectResponse> VpnDaemonClient::connect_tunnel(
    vpn_proto::ConnectRequest req, Limit limit) {
  std::string payload;
  vpn_proto::encode(req, payload);
  return impl_->unary<vpn_proto::ConnectResponse>("/vpndaemon.VPNDaemon/ConnectTunnel", payload,
                                                  CallKind::Connect, limit);
}

GrpcResult<vpn_proto::DisconnectResponse> VpnDaemonClient::disconnect_tunnel(
    vpn_proto::DisconnectRequest req, Limit limit) {
  std::string payload;
  vpn_proto::encode(req, payload);
  return impl_->unary<vpn_proto::DisconnectResponse>("/vpndaemon.VPNDaemon/DisconnectTunnel",
                                                     payload, CallKind::Disconnect, limit);
}

Result<VpnDaemonClient> connect_daemon(VpnDaemonClient::Limit limit) {
  return connect_daemon(nullptr, limit);
}

Result<VpnDaemonClient> connect_daemon(CallClock* call, VpnDaemonClient::Limit limit) {
  auto impl = std::make_unique<VpnDaemonClient::Impl>();
  impl->path = daemon_socket_path();
  impl->command_clock = call;
  auto wait = daemon_bounds().settings;
  if (limit && *limit < wait) wait = *limit;
  if (!impl->dial(Clock::now() + wait)) return err("transport error");
  return VpnDaemonClient(std::move(impl));
}

Status daemon_force_disconnect() {
  auto ch = connect_daemon();
  if (!ch) return err(ch.error());
  vpn_proto::DisconnectRequest req;
  req.force = true;
  auto r = ch->disconnect_tunnel(req);
  if (!r) return err(r.status().text());
  return ok_status();
}

}  // namespace velmora
