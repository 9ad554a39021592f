# Warnings, sanitizers and fuzzing flags live on INTERFACE targets that every
# project target links, never in the global flags.
add_library(mrvd_warnings INTERFACE)
add_library(mrvd::warnings ALIAS mrvd_warnings)
target_compile_options(mrvd_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(MRVD_WERROR)
  target_compile_options(mrvd_warnings INTERFACE -Werror)
endif()

add_library(mrvd_build_flags INTERFACE)
add_library(mrvd::build_flags ALIAS mrvd_build_flags)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12 gates <expected> on the C++20 concepts level, which clang
  # implements but does not yet advertise.
  target_compile_options(mrvd_build_flags INTERFACE -Wno-builtin-macro-redefined -Wno-macro-redefined -D__cpp_concepts=202002L)
endif()
if(MRVD_SANITIZE)
  target_compile_options(mrvd_build_flags INTERFACE -fsanitize=${MRVD_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(mrvd_build_flags INTERFACE -fsanitize=${MRVD_SANITIZE})
endif()
if(MRVD_BUILD_FUZZ)
  target_compile_options(mrvd_build_flags INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(mrvd_build_flags INTERFACE -fsanitize=address,undefined)
endif()
