#include <csignal>

#include "app/run.h"

int main(int argc, char** argv) {
  // A peer closing a pipe or socket must never kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  return velmora::run(argc, argv);
}
