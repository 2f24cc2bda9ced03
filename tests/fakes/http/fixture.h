// Starts tests/fakes/http/server.py on 127.0.0.1 with a test CA made now by
// openssl (never stored in the tree). One fixture per test binary.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "os/process.h"
#include "fakes/test_run.h"

namespace velmora::testing {

// Runs a local Python HTTP server for tests and hands out URLs for its two plain ports and its TLS
// port. The constructor makes a temp folder, fills it with certificates, then launches the server
// with that folder as its argument. The ports, the request log and the CA are all read back from
// files there. A server that does not start is recorded with ADD_FAILURE, not thrown, so the test
// goes on with the ports still 0. The destructor signals the server and removes the folder.
class HttpFixture {
 public:
  HttpFixture() {
    char tmpl[] = "/tmp/velmora-httpfix.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    make_certs();
    auto pid = spawn_detached({"/usr/bin/python3",
                               std::string(VELMORA_SOURCE_DIR) + "/tests/fakes/http/server.py", dir_});
    if (!pid) {
      ADD_FAILURE() << pid.error();
      return;
    }
    pid_ = *pid;
    // The ports are known only once this file appears, so poll for it: 200 tries of 25 ms, about 5
    // seconds. If it never does, parsing the unopened stream gives a discarded value and the
    // failure below is recorded.
    for (int i = 0; i < 200 && !std::filesystem::exists(dir_ + "/ports.json"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream f(dir_ + "/ports.json");
    json p = json::parse(f, nullptr, false);
    if (p.is_discarded()) {
      ADD_FAILURE() << "fixture did not start";
      return;
    }
    http_port_ = p["http"];
    http2_port_ = p["http2"];
    https_port_ = p["https"];
  }
  ~HttpFixture() {
    // pid_ stays -1 when the spawn failed, and kill with -1 would signal every process the user
    // may signal.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string http(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + path;
  }
  std::string http2(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(http2_port_) + path;
  }
  std::string https(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(https_port_) + path;
  }
  std::string ca_pem() const {
    std::ifstream f(dir_ + "/ca.pem");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Every request the fixture saw, in arrival order.
  std::vector<json> requests() const {
    std::vector<json> out;
    // The log is read afresh on each call; a file that does not exist gives an empty list.
    std::ifstream f(dir_ + "/requests.jsonl");
    std::string line;
    while (std::getline(f, line))
      if (!line.empty()) out.push_back(json::parse(line));
    return out;
  }
  void clear_requests() const { std::filesystem::remove(dir_ + "/requests.jsonl"); }
  const std::string& dir() const { return dir_; }

 private:
  void run(const std::vector<std::string>& argv) {
    auto r = run_process(argv, velmora::testing::kTestRun);
    if (!r || !r->success()) ADD_FAILURE() << "openssl failed: " << (r ? r->err : r.error());
  }
  void make_certs() {
    const std::string d = dir_ + "/";
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "ca.key",
         "-out", d + "ca.pem", "-days", "2", "-subj", "/CN=velmora-test-ca"});
    run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "leaf.key", "-out",
         d + "leaf.csr", "-subj", "/CN=127.0.0.1"});
    {
      std::ofstream ext(d + "ext.cnf");
      ext << "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";
    }
    run({"openssl", "x509", "-req", "-in", d + "leaf.csr", "-CA", d + "ca.pem", "-CAkey",
         d + "ca.key", "-CAcreateserial", "-out", d + "leaf.pem", "-days", "2", "-extfile",
         d + "ext.cnf"});
  }

  std::string dir_;
  pid_t pid_ = -1;
  int http_port_ = 0, http2_port_ = 0, https_port_ = 0;
};

}  // namespace velmora::testing
