// Whole-file reads and writes on descriptors, with the OS error text of the
// failing call (see os_error.h).
#pragma once
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmora {

// Writes all of `data`, going on after short writes and EINTR.
Status write_all(int fd, std::string_view data);

// Reads to the end (EINTR retried); the descriptor stays open. Stops once
// more than `limit` bytes are in, so a result longer than `limit` means the
// file holds more.
Result<std::string> read_fd(int fd, std::size_t limit = std::string::npos);

// Writes `content` to dir/name through a private temporary file (mode 0600,
// named `tmp_prefix` + six random characters, in `dir`) that is flushed and
// renamed into place: readers see the old file or the new one, never half of
// one, and a link planted at the name is replaced rather than followed.
Status write_atomically(const std::string& dir, const std::string& name, std::string_view content,
                        const std::string& tmp_prefix);

}  // namespace velmora
