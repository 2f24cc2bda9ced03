// Build step: writes the package's icon files, and the icon theme's copies
// under hicolor/, into the folder named on the command line (created when
// missing).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/os_error.h"
#include "icon_files.h"

namespace {

// Written beside the target and renamed over it, so an interrupted build
// never leaves a truncated icon that looks up to date.
bool write_file(const std::string& path, const std::string& bytes) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "make_icons: %s: %s\n", tmp.c_str(), velmora::os_error_text(errno).c_str());
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "make_icons: %s: %s\n", tmp.c_str(), velmora::os_error_text(errno).c_str());
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "make_icons: %s: %s\n", path.c_str(), velmora::os_error_text(errno).c_str());
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Creates `dir` and every missing parent.
bool make_dirs(const std::string& dir) {
  for (std::size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
    const std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "make_icons: %s: %s\n", part.c_str(), velmora::os_error_text(errno).c_str());
      return false;
    }
    if (at == std::string::npos) return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || !*argv[1] || !*argv[2]) {
    std::fprintf(stderr, "usage: make_icons <output folder> <theme icon name>\n");
    return 2;
  }
  const std::string dir = argv[1];
  auto files = velmora::icons::package_icon_set();
  auto themed = velmora::icons::theme_icon_set(argv[2]);
  if (!files || !themed) {
    std::fprintf(stderr, "make_icons: %s\n", (files ? themed.error() : files.error()).c_str());
    return 1;
  }
  files->insert(files->end(), themed->begin(), themed->end());
  for (const auto& f : *files) {
    const std::string path = dir + "/" + f.name;
    if (!make_dirs(path.substr(0, path.rfind('/'))) || !write_file(path, f.bytes)) return 1;
  }
  return 0;
}
