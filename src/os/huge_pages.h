// Large buffers written once from start to end (a 10 MiB answer) fault in
// one 4 KiB page at a time: 2,560 faults, which in a virtual machine cost
// more than the copy itself. Asking for huge pages turns them into a few.
#pragma once
#include <cstddef>
#include <cstdint>

namespace velmora {

// Advises the kernel, while it lives, to back the whole 2 MiB pages inside
// [p, p + n) with huge pages as they are first touched; hold it while the
// buffer is written. The pages are heap memory that later holds other
// blocks, so the advice ends with it: the huge pages already made stay, no
// new ones come. Only where the system gives huge pages on advice alone
// ("madvise"); elsewhere, and for less than a whole huge page, nothing.
class HugePageAdvice {
 public:
  HugePageAdvice() = default;
  HugePageAdvice(void* p, std::size_t n);
  ~HugePageAdvice();
  HugePageAdvice(HugePageAdvice&& o) noexcept : begin_(o.begin_), end_(o.end_) { o.begin_ = o.end_ = 0; }
  HugePageAdvice& operator=(HugePageAdvice&& o) noexcept;
  HugePageAdvice(const HugePageAdvice&) = delete;
  HugePageAdvice& operator=(const HugePageAdvice&) = delete;

  // The advised range, empty when nothing was advised.
  std::uintptr_t begin() const { return begin_; }
  std::uintptr_t end() const { return end_; }

 private:
  void release();
  std::uintptr_t begin_ = 0, end_ = 0;
};

}  // namespace velmora
