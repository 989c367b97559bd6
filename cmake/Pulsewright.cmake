# Shared build settings for every target of the project.

add_library(pulsewright_warnings INTERFACE)
target_compile_options(pulsewright_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Wnon-virtual-dtor
  -Wold-style-cast -Woverloaded-virtual -Wimplicit-fallthrough)

if(PULSEWRIGHT_SANITIZE)
  add_compile_options(-fsanitize=${PULSEWRIGHT_SANITIZE} -fno-omit-frame-pointer)
  # GCC 12 with the sanitizers' instrumentation reads libstdc++'s own <regex> automaton as
  # possibly uninitialized (std::function moves inside _NFA), dozens of times per file that uses
  # it; the plain build, which keeps the warning, shows none, so only the instrumented one drops it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=${PULSEWRIGHT_SANITIZE})
endif()

# pulsewright_include_root(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>...)
# Sources spell every project header from the source root ("core/host.h"), yet a target must see
# only the headers of the folders it links. So no target gets the source root as an include path:
# each folder has its own include root, ${CMAKE_BINARY_DIR}/include/<folder>/, that holds only a
# symbolic link <folder> -> the source folder, and a target gets the roots of the folders it
# links (through their targets) and no others. A folder may be nested ("tests/support").
function(pulsewright_include_root target scope)
  foreach(folder IN LISTS ARGN)
    string(REPLACE "/" "_" root_name ${folder})
    set(root ${CMAKE_BINARY_DIR}/include/${root_name})
    if(NOT IS_SYMLINK ${root}/${folder})
      get_filename_component(parent ${root}/${folder} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
    target_include_directories(${target} ${scope} ${root})
  endforeach()
endfunction()

# pulsewright_library(<name> [FOLDER <folder>] SOURCES ... DEPS ... PRIVATE_DEPS ...)
# One static library per folder (FOLDER, by default <name>), reachable as pulsewright::<name>,
# publishing the folder's include root. DEPS are the targets its public headers need; what only
# its sources use goes in PRIVATE_DEPS.
function(pulsewright_library name)
  cmake_parse_arguments(ARG "" "FOLDER" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_FOLDER)
    set(ARG_FOLDER ${name})
  endif()
  add_library(pulsewright_${name} STATIC ${ARG_SOURCES})
  add_library(pulsewright::${name} ALIAS pulsewright_${name})
  pulsewright_include_root(pulsewright_${name} PUBLIC ${ARG_FOLDER})
  target_link_libraries(pulsewright_${name} PUBLIC ${ARG_DEPS} PRIVATE pulsewright_warnings ${ARG_PRIVATE_DEPS})
endfunction()

# pulsewright_header_library(<name> [FOLDER <folder>] DEPS ...)
# A folder of headers only (an INTERFACE target), reachable as pulsewright::<name>.
function(pulsewright_header_library name)
  cmake_parse_arguments(ARG "" "FOLDER" "DEPS" ${ARGN})
  if(NOT ARG_FOLDER)
    set(ARG_FOLDER ${name})
  endif()
  add_library(pulsewright_${name} INTERFACE)
  add_library(pulsewright::${name} ALIAS pulsewright_${name})
  pulsewright_include_root(pulsewright_${name} INTERFACE ${ARG_FOLDER})
  target_link_libraries(pulsewright_${name} INTERFACE ${ARG_DEPS})
endfunction()

# pulsewright_test(<name> SOURCES ... DEPS ... LABELS ...)
# One GoogleTest binary; its cases are found by gtest_discover_tests. It sees the headers of its
# own test folder (tests/<folder>/, the folder of the CMakeLists.txt that adds it) and of DEPS.
# Each fails a test that calls a page function the protocol does not list.
function(pulsewright_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/unknown_page_function_guard.cpp)
  file(RELATIVE_PATH test_folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  pulsewright_include_root(${name} PRIVATE ${test_folder})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} pulsewright_test_support GTest::gtest GTest::gmock GTest::gtest_main pulsewright_warnings)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
