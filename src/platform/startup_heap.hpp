#pragma once

namespace platform {

// Start-up takes some tens of MiB from the heap in small pieces, most of them the OpenGL
// driver's as it loads, links its shaders and draws the first frame, and every 4 KiB page
// of them costs a fault when it is first touched: under Mesa's software renderer on a
// virtual machine, tens of milliseconds before the first frame. Where the system gives
// large pages to memory that asks for them (Linux's transparent huge pages in "madvise"
// mode), this makes the next part of the heap ask, so that it faults in 2 MiB at a time.
// First thing in main(), once. Does nothing where large pages are not to be had this way,
// or where the heap is not the C library's own (a sanitizer's).
void use_large_pages_for_startup_heap();

// Whether the system gives large pages to memory that asks for them, as above.
[[nodiscard]] bool large_pages_on_request();

// Memory the heap hands out from here on is ordinary again, and the system will not fold
// that part of the heap into large pages later. Once the first frame is drawn.
void end_large_pages_for_startup_heap();

} // namespace platform
