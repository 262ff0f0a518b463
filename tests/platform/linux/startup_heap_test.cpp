#include "platform/startup_heap.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The VmFlags of every mapping of the heap, one string each.
std::vector<std::string> heap_flags()
{
    std::ifstream smaps("/proc/self/smaps");
    std::vector<std::string> flags;
    bool in_heap = false;
    for (std::string line; std::getline(smaps, line);) {
        if (line.ends_with("[heap]")) {
            in_heap = true;
        } else if (line.starts_with("VmFlags:")) {
            if (in_heap) flags.push_back(line + ' ');
            in_heap = false;
        }
    }
    return flags;
}

bool any_has(const std::vector<std::string>& flags, const char* flag)
{
    const std::string wanted = std::string(" ") + flag + ' ';
    for (const std::string& line : flags)
        if (line.find(wanted) != std::string::npos) return true;
    return false;
}

// Start-up's part of the heap asks for large pages until start-up ends, and the heap goes
// on serving throughout.
TEST(StartupHeap, AsksForLargePagesUntilStartUpEnds)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for the C library's heap";
#endif
    if (!platform::large_pages_on_request()) GTEST_SKIP() << "large pages are not given on request here";
    ASSERT_FALSE(any_has(heap_flags(), "hg"));

    platform::use_large_pages_for_startup_heap();
    EXPECT_TRUE(any_has(heap_flags(), "hg"));
    // Pieces as start-up takes them, written through.
    std::vector<std::unique_ptr<char[]>> pieces;
    for (int i = 0; i < 256; ++i) {
        pieces.emplace_back(new char[48 << 10]);
        std::memset(pieces.back().get(), i, 48 << 10);
    }
    for (int i = 0; i < 256; ++i) EXPECT_EQ(pieces[static_cast<std::size_t>(i)][(48 << 10) - 1], static_cast<char>(i));

    platform::end_large_pages_for_startup_heap();
    EXPECT_FALSE(any_has(heap_flags(), "hg"));
    pieces.clear();
    // A second end is harmless.
    platform::end_large_pages_for_startup_heap();
}

} // namespace
