#pragma once

namespace velmora {

// The whole process: start-up, the event loop, exit. Returns only if the loop does.
int run(int argc, char** argv);

}  // namespace velmora
