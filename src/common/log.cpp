/*
 * Writes straight to descriptor 2, past stdio's buffers; a line is built whole first, so that its
 * parts are not separate writes.
 */
#include "common/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace velmora {

void write_stderr(const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(2, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A failed write has nowhere to be reported, so the rest is dropped.
      return;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
}

void native_log(std::string_view text) {
  std::string line = "[VPN-NATIVE] ";
  line.append(text);
  line.push_back('\n');
  write_stderr(line.data(), line.size());
}

}  // namespace velmora
