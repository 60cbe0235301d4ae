#include "app/memory_reuse.h"

#include <malloc.h>

namespace velmora {

void keep_freed_memory_for_reuse()
{
    // Blocks up to 4 MiB come from the heap (not a mapping of their own),
    // and up to 64 MiB freed at a heap's top stay there. The peak memory of
    // a run hardly moves (what is kept is memory the run already used).
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

} // namespace velmora
