// The app as shipped, over the page built for the road's loopback backend.
#include <csignal>

#include "app/run.h"
#include "host_core/assets.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return velmora::run(argc, argv, velmora::embedded_assets());
}
