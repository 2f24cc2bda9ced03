/*
 * Loops over raw read and write calls until the data is through, and replaces a file by filling a
 * temporary one with the same write loop. Failures come back as text made from errno.
 */
#include "common/file_io.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"

namespace velmora {

Status write_all(int fd, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    off += static_cast<size_t>(n);
  }
  return ok_status();
}

Result<std::string> read_fd(int fd, std::size_t limit) {
  std::string out;
  char buf[16384];
  for (;;) {
    // Checked before each read, so the result can pass `limit` by up to a buffer: with limit 10, a
    // 100-byte file may come back whole.
    if (out.size() > limit) return out;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      return err(os_error_text(errno));
    }
  }
}

Status write_atomically(const std::string& dir, const std::string& name, std::string_view content,
                        const std::string& tmp_prefix) {
  std::string tmp = dir + "/" + tmp_prefix + "XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return err(os_error_text(errno));
  Status st = write_all(fd, content);
  // Flushed before the rename, so that a crash cannot leave the name on content that never reached
  // the disk.
  if (st && ::fsync(fd) != 0) st = err(os_error_text(errno));
  // Closed even after a failure, but the first error is the one kept.
  if (::close(fd) != 0 && st) st = err(os_error_text(errno));
  if (st && ::rename(tmp.c_str(), (dir + "/" + name).c_str()) != 0) st = err(os_error_text(errno));
  if (!st) ::unlink(tmp.c_str());
  return st;
}

}  // namespace velmora
