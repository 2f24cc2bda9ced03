// Large buffers written once from start to end (a 10 MiB answer) fault in
// one 4 KiB page at a time: 2,560 faults, which in a virtual machine cost
// more than the copy itself. Asking for huge pages turns them into a few.
#pragma once
#include <cstddef>

namespace velmora {

// Advises the kernel to back the whole 2 MiB pages inside [p, p + n) with
// huge pages when they are first touched. A hint: nothing changes where the
// system does not take it.
void advise_huge_pages(void* p, std::size_t n);

}  // namespace velmora
