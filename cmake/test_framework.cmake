# GoogleTest, and how the tests start programs built for the target.
#
# A native build takes the system's GoogleTest.  A cross build compiles it
# for the target from the sources in Debian's googletest package, under the
# same target names, GTest::gtest and GTest::gtest_main.
if(CMAKE_CROSSCOMPILING)
  set(BUILD_GMOCK OFF CACHE BOOL "GoogleTest's mocks, which no test uses" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "GoogleTest is for the tests only, never installed" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()

# tests/target_command.h, for tests that start a program of the target
# themselves: under emulation the program runs through the emulator, whose
# command line is handed in as the words of a C++ initialiser list.
add_library(target_command INTERFACE)
target_include_directories(target_command INTERFACE ${PROJECT_SOURCE_DIR}/tests)
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(words "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND words "\"${word}\",")
  endforeach()
  target_compile_definitions(target_command INTERFACE "TARGET_EMULATOR=${words}")
endif()

# tests/build_variant.h: what kind of build the tests are part of.
add_library(build_variant INTERFACE)
target_include_directories(build_variant INTERFACE ${PROJECT_SOURCE_DIR}/tests)
if(SANITIZE)
  target_compile_definitions(build_variant INTERFACE SANITIZED_BUILD)
endif()

# A test that cannot run in this kind of build, reported as skipped with why.
function(add_skipped_test name reason)
  add_test(NAME ${name} COMMAND sh -c "echo \"skipped: $1\"; exit 77" sh "${reason}")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()
