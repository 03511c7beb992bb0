# Compiler flags shared by every target of ours.
# -ffp-contract=off keeps float results equal on Arm (where compilers fuse
# multiply-adds by default) and on x86; -ffast-math is never used.
add_library(orvex_flags INTERFACE)
target_compile_options(orvex_flags INTERFACE
  -Wall -Wextra -ffp-contract=off -fno-fast-math)

if(ORVEX_SANITIZE)
  string(REPLACE ";" "," _san "${ORVEX_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_san})
endif()

# The fuzz configuration: every library gets libFuzzer's coverage feedback;
# the fuzz targets link the fuzzer runtime (tests/fuzz/CMakeLists.txt).
if(ORVEX_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORVEX_BUILD_FUZZ needs clang, e.g. -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# On x86-64 hosts the Arm vector intrinsics of the kernels are translated;
# x86-64-v2 (SSE4.2, every x86-64 processor since about 2009) lets the
# translation use byte shuffles and blends. It has no fused multiply-add, so
# integer and float results are unchanged.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  target_compile_options(orvex_flags INTERFACE -march=x86-64-v2)
endif()
