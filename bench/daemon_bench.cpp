// One daemon call (GetStatus) timed three ways, interleaved round-robin:
//   client  connect_daemon() + get_status(), as the vpn commands make it
//   floor   a raw Unix-socket exchange of the recorded bytes of that call
//   grpc++  a fresh grpc++ channel and stub per call, one GetStatus
//   replay  the recorded request bytes sent raw to the real daemon (its own share)
// Modes:
//   daemon_bench serve SOCKET                 grpc++ daemon answering fixed_status()
//   daemon_bench record DAEMON_SOCKET DIR     one client call through a relay:
//                                             DIR/request.bin, DIR/answer.bin
//   daemon_bench floor SOCKET DIR             answers DIR/request.bin with DIR/answer.bin
//   daemon_bench run N DIR NAME=SOCKET...     the timings; "floor=SOCKET" is the raw case
// Each case prints the median and p90 wall time and the median CPU of the
// calling thread (the daemons run in processes of their own).
#include <grpcpp/grpcpp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/vpn/daemon_client.h"
#include "vpndaemon.grpc.pb.h"

using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "daemon_bench: %s\n", what.c_str());
  std::exit(1);
}

// The answer both daemons give; the python fake gets the same from its script.
vpndaemon::StatusResponse fixed_status() {
  vpndaemon::StatusResponse s;
  s.set_state(3);
  s.set_active_protocol(1);
  s.set_server_id("edge-hk-1");
  s.set_server_name("Hong Kong - Primary");
  s.set_server_ip("203.0.113.11");
  s.set_assigned_ip("10.7.0.2");
  s.set_interface_name("wg0");
  s.mutable_connected_since()->set_seconds(1797400000);
  auto* t = s.mutable_traffic();
  t->set_bytes_sent(123456789);
  t->set_bytes_received(987654321);
  t->set_packets_sent(120000);
  t->set_packets_received(640000);
  t->set_upload_speed(52000);
  t->set_download_speed(1250000);
  s.set_latency_ms(38);
  s.set_public_ip("203.0.113.11");
  s.set_dns_server("1.1.1.1");
  s.set_kill_switch_active(true);
  return s;
}

int dial_unix(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return -1;
  std::memcpy(a.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int listen_unix(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) die("socket path too long: " + path);
  std::memcpy(a.sun_path, path.data(), path.size());
  unlink(path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0)
    die("cannot listen on " + path + ": " + std::strerror(errno));
  return fd;
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_exactly(int fd, char* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) die("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
  if (!f) die("cannot write " + path);
}

// ---- the three calls ------------------------------------------------------------

bool client_call(const std::string& socket) {
  setenv("VPN_DAEMON_SOCKET", socket.c_str(), 1);  // the client reads it on every call
  auto ch = connect_daemon();
  if (!ch) return false;
  auto r = ch->get_status(vpn_proto::StatusRequest{});
  return r && r.value().state == 3 && r.value().server_id == "edge-hk-1" && r.value().traffic &&
         r.value().traffic->bytes_received == 987654321u;
}

bool grpcpp_call(const std::string& socket) {
  auto channel = grpc::CreateChannel("unix:" + socket, grpc::InsecureChannelCredentials());
  auto stub = vpndaemon::VPNDaemon::NewStub(channel);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + daemon_bounds().status);
  vpndaemon::StatusRequest req;
  vpndaemon::StatusResponse resp;
  grpc::Status s = stub->GetStatus(&ctx, req, &resp);
  return s.ok() && resp.state() == 3 && resp.server_id() == "edge-hk-1" &&
         resp.traffic().bytes_received() == 987654321u;
}

bool floor_call(const std::string& socket, const std::string& request, std::size_t answer_size) {
  int fd = dial_unix(socket);
  if (fd < 0) return false;
  std::string buf(answer_size, '\0');
  bool ok = write_all(fd, request.data(), request.size()) && read_exactly(fd, buf.data(), buf.size());
  close(fd);
  return ok;
}

// The recorded request written at once to a real daemon, read until the
// trailers of stream 1: the daemon's share with next to no client work.
bool replay_call(const std::string& socket, const std::string& request) {
  int fd = dial_unix(socket);
  if (fd < 0) return false;
  bool ok = write_all(fd, request.data(), request.size());
  std::string in;
  std::size_t pos = 0;
  char buf[4096];
  while (ok) {
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ok = false;
      break;
    }
    in.append(buf, static_cast<std::size_t>(r));
    bool done = false;
    while (!done && in.size() - pos >= 9) {
      const auto* h = reinterpret_cast<const unsigned char*>(in.data() + pos);
      const std::size_t len = (std::size_t{h[0]} << 16) | (std::size_t{h[1]} << 8) | h[2];
      if (in.size() - pos < 9 + len) break;
      const std::uint32_t stream = ((h[5] & 0x7fu) << 24) | (h[6] << 16) | (h[7] << 8) | h[8];
      done = h[3] == 0x1 && (h[4] & 0x1) && stream == 1;  // HEADERS with END_STREAM
      pos += 9 + len;
    }
    if (done) break;
  }
  close(fd);
  return ok;
}

// ---- grpc++ daemon ----------------------------------------------------------------

class FixedDaemon final : public vpndaemon::VPNDaemon::Service {
  grpc::Status GetStatus(grpc::ServerContext*, const vpndaemon::StatusRequest*,
                         vpndaemon::StatusResponse* out) override {
    *out = fixed_status();
    return grpc::Status::OK;
  }
};

int serve(const std::string& socket) {
  FixedDaemon service;
  grpc::ServerBuilder b;
  b.AddListeningPort("unix:" + socket, grpc::InsecureServerCredentials());
  b.RegisterService(&service);
  auto server = b.BuildAndStart();
  if (!server) die("grpc++ server did not start on " + socket);
  std::printf("READY %s\n", socket.c_str());
  std::fflush(stdout);
  server->Wait();  // ends with SIGTERM
  return 0;
}

// ---- floor server -------------------------------------------------------------------

int serve_floor(const std::string& socket, const std::string& dir) {
  const std::string request = read_file(dir + "/request.bin");
  const std::string answer = read_file(dir + "/answer.bin");
  int lfd = listen_unix(socket);
  std::printf("READY %s\n", socket.c_str());
  std::fflush(stdout);
  std::string buf(request.size(), '\0');
  for (;;) {
    int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR) continue;
      die(std::string("accept: ") + std::strerror(errno));
    }
    if (read_exactly(c, buf.data(), buf.size())) write_all(c, answer.data(), answer.size());
    close(c);
  }
}

// ---- recording relay ------------------------------------------------------------------

// Forwards every accepted connection to the daemon and keeps the bytes of the
// first one in each direction.
class Relay {
 public:
  Relay(const std::string& listen_path, std::string upstream)
      : lfd_(listen_unix(listen_path)), upstream_(std::move(upstream)), th_([this] { loop(); }) {}
  ~Relay() {
    stop_ = true;
    th_.join();
    close(lfd_);
  }
  // Waits until `n` connections were accepted and all of them have closed.
  bool wait_closed(int n, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      {
        std::lock_guard<std::mutex> g(m_);
        if (accepts_ >= n && closed_ == accepts_) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  int accepts() {
    std::lock_guard<std::mutex> g(m_);
    return accepts_;
  }
  std::string to_daemon() {
    std::lock_guard<std::mutex> g(m_);
    return to_daemon_;
  }
  std::string to_client() {
    std::lock_guard<std::mutex> g(m_);
    return to_client_;
  }

 private:
  struct Pair {
    int client, daemon;
    bool record;
  };

  void loop() {
    std::vector<Pair> pairs;
    char buf[65536];
    while (!stop_) {
      std::vector<pollfd> p{{lfd_, POLLIN, 0}};
      for (auto& pr : pairs) {
        p.push_back({pr.client, POLLIN, 0});
        p.push_back({pr.daemon, POLLIN, 0});
      }
      if (poll(p.data(), p.size(), 10) <= 0) continue;
      std::vector<bool> dead(pairs.size(), false);
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        for (int side = 0; side < 2; ++side) {
          if (dead[i] || !(p[1 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const int from = side == 0 ? pairs[i].client : pairs[i].daemon;
          const int to = side == 0 ? pairs[i].daemon : pairs[i].client;
          ssize_t n = recv(from, buf, sizeof buf, 0);
          if (n <= 0 || !write_all(to, buf, static_cast<std::size_t>(n))) {
            dead[i] = true;
            continue;
          }
          if (pairs[i].record) {
            std::lock_guard<std::mutex> g(m_);
            (side == 0 ? to_daemon_ : to_client_).append(buf, static_cast<std::size_t>(n));
          }
        }
      }
      for (std::size_t i = pairs.size(); i-- > 0;) {
        if (!dead[i]) continue;
        close(pairs[i].client);
        close(pairs[i].daemon);
        pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
        std::lock_guard<std::mutex> g(m_);
        ++closed_;
      }
      if (p[0].revents & POLLIN) {
        int c = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        int d = dial_unix(upstream_);
        std::lock_guard<std::mutex> g(m_);
        if (d < 0) {
          close(c);
          ++closed_;
        } else {
          pairs.push_back({c, d, accepts_ == 0});
        }
        ++accepts_;
      }
    }
    for (auto& pr : pairs) {
      close(pr.client);
      close(pr.daemon);
    }
  }

  int lfd_;
  std::string upstream_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  int accepts_ = 0, closed_ = 0;
  std::string to_daemon_, to_client_;
  std::thread th_;
};

int record(const std::string& daemon_socket, const std::string& dir) {
  const std::string relay_path = dir + "/relay.sock";
  Relay relay(relay_path, daemon_socket);
  if (!client_call(relay_path)) die("client call through the relay failed");
  if (!relay.wait_closed(1, std::chrono::seconds(5))) die("client connection did not close");
  write_file(dir + "/request.bin", relay.to_daemon());
  write_file(dir + "/answer.bin", relay.to_client());
  std::printf("recorded: request %zu bytes, answer %zu bytes\n", relay.to_daemon().size(),
              relay.to_client().size());
  // grpc++ may share connections between channels; the timed case must dial
  // afresh per call, so count the connections a few fresh channels make.
  constexpr int kCalls = 5;
  for (int i = 0; i < kCalls; ++i)
    if (!grpcpp_call(relay_path)) die("grpc++ call through the relay failed");
  relay.wait_closed(1 + kCalls, std::chrono::seconds(5));
  std::printf("grpc++: %d fresh channels made %d connections\n", kCalls, relay.accepts() - 1);
  return relay.accepts() - 1 == kCalls ? 0 : 1;
}

// ---- timing ----------------------------------------------------------------------

struct Case {
  std::string name;
  std::function<bool()> call;
  std::vector<double> us, cpu_us;
};

// CPU of the calling thread only: grpc++'s leftover work on its own threads
// would otherwise land in whichever case runs next. For grpc++ itself this is
// therefore a lower bound.
double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

int run(int n, const std::string& dir, const std::vector<std::string>& targets) {
  const std::string request = read_file(dir + "/request.bin");
  const std::size_t answer_size = read_file(dir + "/answer.bin").size();
  std::vector<Case> cases;
  for (const auto& t : targets) {
    const auto eq = t.find('=');
    if (eq == std::string::npos) die("target is NAME=SOCKET: " + t);
    const std::string name = t.substr(0, eq), sock = t.substr(eq + 1);
    if (name == "floor") {
      cases.push_back({"floor", [=] { return floor_call(sock, request, answer_size); }, {}, {}});
    } else {
      cases.push_back({"client " + name, [=] { return client_call(sock); }, {}, {}});
      cases.push_back({"grpc++ " + name, [=] { return grpcpp_call(sock); }, {}, {}});
      cases.push_back({"replay " + name, [=] { return replay_call(sock, request); }, {}, {}});
    }
  }
  const std::size_t k = cases.size();
  const int warmup = std::max(10, n / 20);
  for (int i = -warmup; i < n; ++i) {
    // Round-robin with a rotating start, so no case always follows the same one.
    for (std::size_t j = 0; j < k; ++j) {
      Case& c = cases[(static_cast<std::size_t>(i + warmup) + j) % k];
      const double cpu0 = thread_cpu_us();
      const auto t0 = Clock::now();
      const bool ok = c.call();
      const auto t1 = Clock::now();
      const double cpu1 = thread_cpu_us();
      if (!ok) die(c.name + ": call failed");
      if (i < 0) continue;
      c.us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      c.cpu_us.push_back(cpu1 - cpu0);
    }
  }
  for (const auto& c : cases)
    std::printf("%-16s median %7.0f us  p90 %7.0f us  thread CPU median %6.0f us\n", c.name.c_str(),
                quantile(c.us, 0.5), quantile(c.us, 0.9), quantile(c.cpu_us, 0.5));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 3) return serve(argv[2]);
  if (mode == "floor" && argc == 4) return serve_floor(argv[2], argv[3]);
  if (mode == "record" && argc == 4) return record(argv[2], argv[3]);
  if (mode == "run" && argc >= 5) {
    const int n = std::atoi(argv[2]);
    if (n <= 0) die("n must be positive");
    return run(n, argv[3], std::vector<std::string>(argv + 4, argv + argc));
  }
  std::fprintf(stderr,
               "usage: daemon_bench serve SOCKET | floor SOCKET DIR | record DAEMON_SOCKET DIR |"
               " run N DIR NAME=SOCKET...\n");
  return 2;
}
