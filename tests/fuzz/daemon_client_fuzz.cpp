// The real daemon client on a real Unix socket, answered with the input as
// the daemon's bytes. One thread: the client's connect completes from the
// listen backlog, the test accepts, writes the bytes, closes its sending
// side and lets the client read to the end.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "commands/vpn/daemon_client.h"
#include "common/utf8.h"
#include "fuzz/fuzz_input.h"

using namespace velmora;
using velmora::fuzz::check;
using velmora::fuzz::Input;

namespace {

struct Listener {
  std::string dir, path;
  int fd = -1;

  Listener() {
    char tmpl[] = "/tmp/velmora-fuzz-XXXXXX";
    check(mkdtemp(tmpl) != nullptr, "mkdtemp");
    dir = tmpl;
    path = dir + "/d.sock";
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    check(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "bind");
    check(listen(fd, 8) == 0, "listen");
    setenv("VPN_DAEMON_SOCKET", path.c_str(), 1);
  }
  ~Listener() {
    close(fd);
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
};

// Writes what fits without blocking: a peer that sends more than the socket
// holds is cut short, which the client must take as well.
void send_all(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
}

template <class R>
void settle(const GrpcResult<R>& r) {
  if (r.ok()) return;
  check(r.status().code != GrpcCode::Ok, "a failed call with status Ok");
  check(is_valid_utf8(r.status().text()), "status text is not UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Listener listener;
  Input in(data, size);
  const int method = in.byte() % 3;
  const std::string bytes = in.rest();
  // A peer that closes before sending anything makes the client dial again,
  // and nobody answers that second connection: nothing to learn there.
  if (bytes.empty()) return 0;

  auto ch = connect_daemon(std::chrono::milliseconds(1000));
  check(ch.ok(), "connect to our own listener");
  const int srv = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  check(srv >= 0, "accept");
  send_all(srv, bytes);
  shutdown(srv, SHUT_WR);

  const std::chrono::milliseconds deadline(2000);
  const auto t0 = std::chrono::steady_clock::now();
  switch (method) {
    case 0:
      settle(ch->get_status({}, deadline));
      break;
    case 1: {
      vpn_proto::ConnectRequest req;
      req.server_id = "singbox";
      req.config_text = "{}";
      settle(ch->connect_tunnel(req, deadline));
      break;
    }
    default:
      settle(ch->disconnect_tunnel({}, deadline));
      break;
  }
  // The peer's bytes all arrived and it closed: the call ends on them, not
  // on the deadline.
  check(std::chrono::steady_clock::now() - t0 < deadline, "a closed peer held the call to its deadline");
  close(srv);
  // No connection may be left waiting in the backlog for the next input.
  for (int extra; (extra = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) close(extra);
  return 0;
}
