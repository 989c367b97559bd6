# Shared build settings for every target of the project.

add_library(pulsewright_warnings INTERFACE)
target_compile_options(pulsewright_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Wnon-virtual-dtor
  -Wold-style-cast -Woverloaded-virtual -Wimplicit-fallthrough)

if(PULSEWRIGHT_SANITIZE)
  add_compile_options(-fsanitize=${PULSEWRIGHT_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${PULSEWRIGHT_SANITIZE})
endif()

# pulsewright_library(<folder-name> SOURCES ... DEPS ...)
# One static library per folder, reachable as pulsewright::<folder-name>.
function(pulsewright_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(pulsewright_${name} STATIC ${ARG_SOURCES})
  add_library(pulsewright::${name} ALIAS pulsewright_${name})
  target_include_directories(pulsewright_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(pulsewright_${name} PUBLIC ${ARG_DEPS} PRIVATE pulsewright_warnings ${ARG_PRIVATE_DEPS})
endfunction()

# pulsewright_test(<name> SOURCES ... DEPS ...)
# One GoogleTest binary; its cases are found by gtest_discover_tests. Each fails a test that calls
# a page function the protocol does not list.
function(pulsewright_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/unknown_page_function_guard.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} pulsewright_test_support GTest::gtest GTest::gmock GTest::gtest_main pulsewright_warnings)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
