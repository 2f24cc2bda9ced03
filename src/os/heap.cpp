#include "os/heap.h"

#include <malloc.h>

namespace velmora {

void keep_freed_blocks() {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

void hand_back_freed_blocks() { malloc_trim(0); }

}  // namespace velmora
