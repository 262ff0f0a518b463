# Settings every target of ours shares: the language level, warnings, sanitizers.
function(veu_configure_target target)
  target_compile_features(${target} PUBLIC cxx_std_23)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion -Wnon-virtual-dtor)
  if(VEU_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(VEU_SANITIZE)
    target_compile_options(${target} PUBLIC -fsanitize=address,undefined -fno-omit-frame-pointer
                                            -fno-sanitize-recover=all)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
  if(WIN32)
    # One self-contained .exe: no MinGW runtime DLLs to ship next to it.
    target_link_options(${target} PUBLIC -static -static-libgcc -static-libstdc++)
  endif()
endfunction()

# A static library for one folder of src/, named veu_<folder>, with src/ as include root.
function(veu_add_library name)
  add_library(veu_${name} STATIC ${ARGN})
  add_library(veu::${name} ALIAS veu_${name})
  target_include_directories(veu_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  veu_configure_target(veu_${name})
endfunction()
