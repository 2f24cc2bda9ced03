#include "os/huge_pages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace velmora {
namespace {

constexpr std::uintptr_t kHuge = 2u << 20;

// "always" gives them unasked (advice would only fence the range off after
// it), "never" not at all.
bool huge_pages_on_advice() {
  static const bool on = [] {
    const int fd = ::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[128] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    return n > 0 && std::strstr(buf, "[madvise]") != nullptr;
  }();
  return on;
}

}  // namespace

HugePageAdvice::HugePageAdvice(void* p, std::size_t n) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t begin = (at + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (at + n) & ~(kHuge - 1);
  if (end <= begin || !huge_pages_on_advice()) return;
  if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE) != 0) return;
  begin_ = begin;
  end_ = end;
}

HugePageAdvice::~HugePageAdvice() { release(); }

HugePageAdvice& HugePageAdvice::operator=(HugePageAdvice&& o) noexcept {
  if (this != &o) {
    release();
    begin_ = o.begin_;
    end_ = o.end_;
    o.begin_ = o.end_ = 0;
  }
  return *this;
}

void HugePageAdvice::release() {
  // Under "madvise" a range marked so is as one never advised.
  if (end_ > begin_) ::madvise(reinterpret_cast<void*>(begin_), end_ - begin_, MADV_NOHUGEPAGE);
  begin_ = end_ = 0;
}

}  // namespace velmora
