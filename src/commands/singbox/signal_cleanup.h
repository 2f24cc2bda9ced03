// Termination signals (SIGTERM, SIGINT, SIGHUP) switch our desktop proxy off
// and remove the proxy sentinel before the process dies of the signal.
#pragma once

namespace velmora {

// The C handler. It only writes its line to standard error and hands the
// signal number to the clean-up thread through a pipe: starting programs or
// allocating is not allowed in a handler.
extern "C" void signal_cleanup(int signal_number);

// Starts the clean-up thread (once), then installs signal_cleanup for SIGTERM,
// SIGINT and SIGHUP in this order, replacing earlier handlers.
void install_signal_cleanup();

}  // namespace velmora
