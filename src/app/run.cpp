#include "app/run.h"

#include "common/log.h"

namespace velmora {

// Placeholder until the host layer lands.
int run(int, char**) {
  native_log("host layer not built yet");
  return 0;
}

}  // namespace velmora
