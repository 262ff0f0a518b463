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

  # The ZIP reader's decompressors, as static archives: zlib from libz-mingw-w64-dev (curl's
  # config may have defined ZLIB::ZLIB already), the others from the same prefix as curl.
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB REQUIRED)
  find_package(BZip2 REQUIRED)
  find_package(LibLZMA REQUIRED)
  # Without it, lzma.h declares its functions as imported from a DLL.
  set_property(TARGET LibLZMA::LibLZMA APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)
  find_path(VEU_ZSTD_INCLUDE_DIR zstd.h REQUIRED)
  find_library(VEU_ZSTD_LIBRARY NAMES libzstd.a REQUIRED)
  add_library(zstd::zstd STATIC IMPORTED)
  set_target_properties(zstd::zstd PROPERTIES IMPORTED_LOCATION "${VEU_ZSTD_LIBRARY}"
                                              INTERFACE_INCLUDE_DIRECTORIES "${VEU_ZSTD_INCLUDE_DIR}")
  # The release notes' Markdown parser, cross-built like the others (static, no md2html).
  find_path(VEU_MD4C_INCLUDE_DIR md4c.h REQUIRED)
  find_library(VEU_MD4C_LIBRARY NAMES libmd4c.a REQUIRED)
  add_library(md4c::md4c STATIC IMPORTED)
  set_target_properties(md4c::md4c PROPERTIES IMPORTED_LOCATION "${VEU_MD4C_LIBRARY}"
                                              INTERFACE_INCLUDE_DIRECTORIES "${VEU_MD4C_INCLUDE_DIR}")
  # Publisher signatures' Ed25519 and BLAKE2b (static: without SODIUM_STATIC its header
  # declares the functions as imported from a DLL).
  find_path(VEU_SODIUM_INCLUDE_DIR sodium.h REQUIRED)
  find_library(VEU_SODIUM_LIBRARY NAMES libsodium.a REQUIRED)
  add_library(sodium::sodium STATIC IMPORTED)
  set_target_properties(sodium::sodium PROPERTIES IMPORTED_LOCATION "${VEU_SODIUM_LIBRARY}"
                                                  INTERFACE_INCLUDE_DIRECTORIES "${VEU_SODIUM_INCLUDE_DIR}"
                                                  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
else()
  find_package(OpenSSL 3 REQUIRED)
  find_package(CURL 7.85 REQUIRED)

  # The ZIP reader's decompressors.
  find_package(ZLIB REQUIRED)
  find_package(BZip2 REQUIRED)
  find_package(LibLZMA REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET GLOBAL libzstd)
  add_library(zstd::zstd ALIAS PkgConfig::ZSTD)

  # The release notes' Markdown parser.
  pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET GLOBAL md4c)
  add_library(md4c::md4c ALIAS PkgConfig::MD4C)
endif()

if(WIN32)
  # The window: GLFW, Dear ImGui (with its GLFW and OpenGL 3 backends) and stb, cross-built
  # by scripts/build-mingw-deps from Debian's sources, with the same pkg-config files as
  # Debian's packages; OpenGL is the system's opengl32.
  find_package(glfw3 3.3 REQUIRED)
  find_package(OpenGL REQUIRED)
  set(ENV{PKG_CONFIG_LIBDIR} "$ENV{VEU_MINGW_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET GLOBAL imgui)
  pkg_check_modules(STB REQUIRED IMPORTED_TARGET GLOBAL stb)
else()
  # The window: GLFW 3.3, OpenGL, and Debian's static Dear ImGui, which already holds the
  # GLFW and OpenGL 3 backends and takes stb (truetype, rect packing, image) from libstb.
  find_package(glfw3 3.3 REQUIRED)
  find_package(OpenGL REQUIRED)
  pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET GLOBAL imgui)
  pkg_check_modules(STB REQUIRED IMPORTED_TARGET GLOBAL stb)
  # The notification-area icon, its menu and balloons, and the desktop portal's folder
  # chooser speak D-Bus through sd-bus.
  pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET GLOBAL libsystemd)
endif()
