// Huge-page advice lasts as long as the buffer's writer holds it: the heap
// range goes on to hold other blocks, which must not get huge pages from it.
#include "os/huge_pages.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

bool advice_mode() {
  std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string line;
  std::getline(f, line);
  return line.find("[madvise]") != std::string::npos;
}

// The VmFlags of the mapping that holds `addr`, as /proc/self/smaps lists them.
std::string vm_flags_at(std::uintptr_t addr) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
      inside = addr >= lo && addr < hi;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.substr(8) + " ";
    }
  }
  return "";
}

TEST(HugePageAdvice, HeldWhileTheBufferIsWrittenAndGoneAfter) {
  if (!advice_mode()) GTEST_SKIP() << "huge pages are not given on advice here";
  constexpr std::size_t kLen = 8u << 20;
  void* p = ::mmap(nullptr, kLen, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  EXPECT_EQ(vm_flags_at(at + (4u << 20)).find(" hg "), std::string::npos);
  {
    velmora::HugePageAdvice advice(p, kLen);
    ASSERT_LT(advice.begin(), advice.end());
    EXPECT_GE(advice.begin(), at);
    EXPECT_LE(advice.end(), at + kLen);
    EXPECT_EQ(advice.begin() % (2u << 20), 0u);
    EXPECT_NE(vm_flags_at(advice.begin()).find(" hg "), std::string::npos);
    // Moved, it is still one advice, ended once.
    velmora::HugePageAdvice moved = std::move(advice);
    EXPECT_EQ(advice.begin(), advice.end());
    EXPECT_NE(vm_flags_at(moved.begin()).find(" hg "), std::string::npos);
  }
  for (std::uintptr_t a = at; a < at + kLen; a += 1u << 20)
    EXPECT_EQ(vm_flags_at(a).find(" hg "), std::string::npos) << "advice left at +" << (a - at);
  ::munmap(p, kLen);
}

TEST(HugePageAdvice, NothingForLessThanAWholeHugePage) {
  alignas(4096) static char small[1u << 20];
  const velmora::HugePageAdvice advice(small, sizeof small);
  EXPECT_EQ(advice.begin(), advice.end());
}

}  // namespace
