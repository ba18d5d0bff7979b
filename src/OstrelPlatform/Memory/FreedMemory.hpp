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

// Ends keepForReuse: glibc's own trim threshold again, then giveBack.
void stopKeeping();

// Hands the heap's free pages back to the kernel. The top of a thread's heap
// is not among them: glibc shrinks it only as blocks are freed (GivingBack).
void giveBack();

// While one lives, frees give their memory back as they go, whatever thread's
// heap it came from, even while the process keeps freed blocks for reuse; its
// end hands back the rest (giveBack). For memory held for a passing purpose,
// such as what ended links had queued: kept, a thread heap's top would hold
// it for the process's life.
class GivingBack {
public:
    GivingBack();
    ~GivingBack();
    GivingBack(const GivingBack&) = delete;
    GivingBack& operator=(const GivingBack&) = delete;
};

} // namespace ostrel::FreedMemory
