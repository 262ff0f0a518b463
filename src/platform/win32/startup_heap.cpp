#include "platform/startup_heap.hpp"

namespace platform {

// Windows' heap takes its memory from the system in its own way; large pages there need a
// privilege that a desktop program does not hold. The heap is left as it is.
void use_large_pages_for_startup_heap() {}

void end_large_pages_for_startup_heap() {}

bool large_pages_on_request()
{
    return false;
}

} // namespace platform
