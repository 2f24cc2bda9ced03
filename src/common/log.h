// Diagnostic lines: one write(2) per line to standard error, tagged.
#pragma once
#include <string_view>

namespace velmora {

// Writes "[VPN-NATIVE] " + text + "\n" in one write call.
void native_log(std::string_view text);

// Writes raw bytes to standard error, looping on short writes (async-signal-safe).
void write_stderr(const char* data, size_t len);

}  // namespace velmora
