// How the process's malloc keeps what is freed. A large answer (a 10 MiB
// body, its pieces for the page, WebKit's own copies) is written into fresh
// memory; handed back to the system when freed, the next one faults every
// page in again (25-40 ms of a 10 MiB answer's 50-60 in a virtual machine).
// So freed blocks are kept, in one arena, and handed back all at once when
// large answers have stopped for a while.
#pragma once

#include "common/result.h"

namespace velmora {

// First thing in main, before any thread starts: one arena (a thread's own
// arena would keep its free top, which malloc_trim does not reach), blocks
// of up to 32 MiB from it rather than mapped apart, and no more than 64 MiB
// of free top kept. A thread that called malloc before it has an arena of its
// own already, which no setting takes back: then the answer is an error.
Status keep_freed_blocks();

// The arenas malloc has made so far (0 when it does not say).
int malloc_arenas();

// Hands back every free page of the heap.
void hand_back_freed_blocks();

}  // namespace velmora
