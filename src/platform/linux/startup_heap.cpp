#include "platform/startup_heap.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace platform {

namespace {

constexpr std::uintptr_t k_large_page = std::uintptr_t{2} << 20;
// About twice what start-up takes from the heap here. glibc serves a request from its heap
// rather than a mapping of its own only below its mapping threshold, which it raises to
// the size of a mapped block when one is freed, up to 32 MiB on 64-bit systems.
constexpr std::size_t k_startup_heap = std::size_t{30} << 20;

struct Region {
    char* begin = nullptr;
    std::size_t size = 0;
};

Region& startup_region()
{
    static Region region;
    return region;
}

} // namespace

// "always" gives large pages to the heap without asking; "never" to nobody.
bool large_pages_on_request()
{
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(file, modes);
    return modes.find("[madvise]") != std::string::npos;
}

void use_large_pages_for_startup_heap()
{
    if (!large_pages_on_request()) return;
    // Freeing a mapped block larger than the heap's part raises glibc's thresholds (its
    // mapping threshold to that size, its trimming threshold to twice it), as it does by
    // itself the first time the program frees any such block. The next block then comes
    // from the heap, which grows by it, and once freed it stays at the heap's top, the
    // memory the next requests are cut from. `volatile`: the compiler may otherwise drop
    // an allocation that is freed unused.
    void* volatile mapped = std::malloc(k_startup_heap + (std::size_t{1} << 20));
    std::free(mapped);
    void* volatile block = std::malloc(k_startup_heap);
    if (block == nullptr) return;
    auto* const begin = static_cast<char*>(block);
    auto* const end = static_cast<char*>(sbrk(0));
    std::free(block);
    // Only the C library's own heap ends at the program break.
    if (end == reinterpret_cast<char*>(-1) || begin > end || static_cast<std::size_t>(end - begin) < k_startup_heap ||
        static_cast<std::size_t>(end - begin) > k_startup_heap + k_large_page)
        return;
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + k_large_page - 1) & ~(k_large_page - 1);
    const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(end) & ~(k_large_page - 1);
    if (to <= from) return;
    Region& region = startup_region();
    region = {reinterpret_cast<char*>(from), static_cast<std::size_t>(to - from)};
    if (madvise(region.begin, region.size, MADV_HUGEPAGE) != 0) region = {};
}

void end_large_pages_for_startup_heap()
{
    Region& region = startup_region();
    if (region.size == 0) return;
    // Large pages already made stay; the part of the heap start-up did not use is ordinary.
    (void)madvise(region.begin, region.size, MADV_NOHUGEPAGE);
    region = {};
    (void)malloc_trim(0);
}

} // namespace platform
