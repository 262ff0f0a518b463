#pragma once

#include <string>

namespace github {

// Why libcurl could not be opened (the dynamic loader's own words), or empty when it was
// opened. Linux only: Windows links libcurl in.
std::string curl_load_failure();

} // namespace github
