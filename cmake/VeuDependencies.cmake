# Third-party libraries, all from Debian. In the Windows cross build the header-only ones
# are taken from the same Debian packages; compiled ones come from the prefix that
# scripts/build-mingw-deps fills.

if(CMAKE_CROSSCOMPILING)
  # nlohmann/json is header-only. Copy its headers into the build tree so the cross
  # compiler sees them without seeing the rest of the host's /usr/include.
  set(veu_json_headers "${CMAKE_BINARY_DIR}/third_party/include")
  file(COPY /usr/include/nlohmann DESTINATION "${veu_json_headers}")
  add_library(nlohmann_json INTERFACE)
  target_include_directories(nlohmann_json SYSTEM INTERFACE "${veu_json_headers}")
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
else()
  find_package(nlohmann_json 3.11 REQUIRED)
endif()

if(WIN32)
  # Built with Schannel by scripts/build-mingw-deps; its prefix is on CMAKE_FIND_ROOT_PATH.
  find_package(CURL CONFIG REQUIRED)
else()
  find_package(OpenSSL 3 REQUIRED)
  find_package(CURL 7.85 REQUIRED)
endif()
