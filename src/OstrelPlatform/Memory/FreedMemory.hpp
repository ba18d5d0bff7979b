// What the process's heap does with freed memory. libtorch allocates and frees
// the large intermediate tensors of every operation; by glibc's defaults such
// blocks go straight back to the kernel, and every new one is paid for again in
// page faults: about half of an encoder pass's time. The service keeps freed
// blocks for reuse while it works and gives them back once its models are gone.
#pragma once

namespace ostrel::FreedMemory {

// Blocks up to 32 MiB (glibc's largest threshold) come from the heap, and up
// to 1 GiB of free heap stays mapped. Call early in main, before other threads
// start. False when the allocator refuses the settings (a sanitizer's does).
bool keepForReuse();

// Hands the heap's free pages back to the kernel.
void giveBack();

} // namespace ostrel::FreedMemory
