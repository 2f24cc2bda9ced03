/*
 * Tunes glibc malloc to keep freed memory in one arena, checks that by counting arenas in malloc's
 * own report, and releases the kept pages on request.
 */
#include "os/heap.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace velmora {

Status keep_freed_blocks() {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // A count of 0, when the report could not be had, passes as success.
  if (const int n = malloc_arenas(); n > 1)
    return err("malloc has " + std::to_string(n) +
               " arenas before its settings were applied: a thread called malloc before "
               "keep_freed_blocks(), which must come first in main");
  return ok_status();
}

int malloc_arenas() {
  // malloc_info writes one <heap nr="N"> element per arena.
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&text, &size);
  if (!f) return 0;
  const int rc = malloc_info(0, f);
  // Closing flushes the stream and makes text and size final, so both are read only afterwards.
  std::fclose(f);
  int n = 0;
  if (rc == 0 && text) {
    constexpr std::string_view kHeap = "<heap nr=";
    for (std::string_view rest(text, size); (rest.find(kHeap)) != std::string_view::npos;) {
      rest.remove_prefix(rest.find(kHeap) + kHeap.size());
      ++n;
    }
  }
  std::free(text);
  return n;
}

void hand_back_freed_blocks() { malloc_trim(0); }

}  // namespace velmora
