#include <curl/curl.h>

#include <csignal>

#include "app/run.h"
#include "common/last_steps.h"
#include "host_core/assets.h"
#include "os/heap.h"

int main(int argc, char** argv) {
  // Before anything can start a thread: malloc's settings hold only for
  // threads that have not called it yet (see os/heap.h).
  if (auto heap = velmora::keep_freed_blocks(); !heap) velmora::fatal_exit(heap.error());
  // A peer closing a pipe or socket must never kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  // libcurl's global state, before any thread exists.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return velmora::run(argc, argv, velmora::embedded_assets());
}
