// The malloc settings hold only for threads that have not called malloc yet:
// applied first they hold whatever starts after; a thread that came first is
// caught. Each case runs in a fresh process (a death test's child), since
// arenas never go away.
#include "os/heap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif

void malloc_on_a_thread() {
  std::thread([] {
    void* volatile p = std::malloc(4096);
    std::free(p);
  }).join();
}

TEST(HeapSettings, ThreadsStartedAfterThemShareTheOneArena) {
  if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator stands in for malloc";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool applied = static_cast<bool>(velmora::keep_freed_blocks());
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) threads.emplace_back(malloc_on_a_thread);
        for (auto& t : threads) t.join();
        std::fprintf(stderr, "applied %d, arenas %d\n", applied, velmora::malloc_arenas());
        std::_Exit(applied && velmora::malloc_arenas() == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "applied 1, arenas 1");
}

TEST(HeapSettings, AThreadThatCalledMallocBeforeThemIsCaught) {
  if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator stands in for malloc";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        malloc_on_a_thread();
        const auto applied = velmora::keep_freed_blocks();
        std::fprintf(stderr, "%s\n", applied ? "not caught" : applied.error().c_str());
        std::_Exit(applied ? 0 : 3);
      },
      testing::ExitedWithCode(3),
      "malloc has 2 arenas before its settings were applied: a thread called malloc before "
      "keep_freed_blocks\\(\\)");
}

}  // namespace
