#pragma once
// How the programs' heap gives memory back to the kernel.

namespace velmora {

// Keeps freed memory in the process for reuse: PES packets of a megabyte or
// more are made and freed thousands of times a second by different threads,
// and with the C library's defaults (large blocks mapped and unmapped one by
// one, freed memory trimmed) every one came back as fresh pages the kernel
// had to clear: tens of thousands of page faults and about a tenth of a
// run's CPU. Called once at the start of a program.
void keep_freed_memory_for_reuse();

} // namespace velmora
