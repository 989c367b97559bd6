# Instruments the whole build for libFuzzer: every library a fuzz target links gets coverage
# counters, AddressSanitizer and UndefinedBehaviorSanitizer; only the targets link the fuzzer's
# main (fuzz/CMakeLists.txt). Included before any target is defined.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "PULSEWRIGHT_BUILD_FUZZ needs clang: configure with "
                      "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -gline-tables-only)
add_link_options(-fsanitize=address,undefined)
