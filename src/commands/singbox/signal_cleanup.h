// Termination signals (SIGTERM, SIGINT, SIGHUP) switch our desktop proxy off
// and remove the proxy sentinel before the process dies of the signal.
#pragma once

namespace velmora {

// The C handler. It only writes its line to standard error and hands the
// signal number to the clean-up thread through a pipe: starting programs or
// allocating is not allowed in a handler.
extern "C" void signal_cleanup(int signal_number);

// For the start-up stretch before install_signal_cleanup (the tray's icon
// folder exists from inside the tray's construction on): starts the clean-up
// thread (once) and has SIGTERM, SIGINT and SIGHUP run only the last steps,
// then end the process by the signal. Prints nothing, touches no proxy.
void install_early_signal_cleanup();

// Starts the clean-up thread (once), then installs signal_cleanup for SIGTERM,
// SIGINT and SIGHUP in this order, replacing earlier handlers.
void install_signal_cleanup();

}  // namespace velmora
