#include <curl/curl.h>

#include <csignal>

#include "app/run.h"
#include "host_core/assets.h"

int main(int argc, char** argv) {
  // A peer closing a pipe or socket must never kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  // libcurl's global state, before any thread exists.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return velmora::run(argc, argv, velmora::embedded_assets());
}
