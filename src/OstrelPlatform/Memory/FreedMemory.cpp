#include "OstrelPlatform/Memory/FreedMemory.hpp"

#include <malloc.h>

namespace ostrel::FreedMemory {

bool keepForReuse()
{
    // Setting either turns off glibc's own threshold adjustment, which grows
    // the mmap threshold only to the largest block freed so far.
    const bool mapped = mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1;
    const bool trimmed = mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1;
    return mapped && trimmed;
}

void giveBack()
{
    malloc_trim(0);
}

} // namespace ostrel::FreedMemory
