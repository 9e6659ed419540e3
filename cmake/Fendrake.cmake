# Helpers shared by every folder's CMakeLists.txt.

# fendrake_add_folder(<folder>): adds <folder> when it has a CMakeLists.txt,
# otherwise each of its subfolders that has one.
function(fendrake_add_folder folder)
  set(dir ${PROJECT_SOURCE_DIR}/${folder})
  if(NOT IS_DIRECTORY ${dir})
    return()
  endif()
  if(EXISTS ${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# Half of a typical source file's compile time goes to the standard headers
# it includes (a hundred thousand lines under C++20), so the libraries reuse
# one precompiled header of the standard headers the code base uses most,
# built once by this library with the libraries' flags. A file compiled with
# flags of its own (instruction-set kernels) sets SKIP_PRECOMPILE_HEADERS.
function(fendrake_library_pch)
  if(TARGET fendrake_library_pch)
    return()
  endif()
  add_library(fendrake_library_pch SHARED ${PROJECT_SOURCE_DIR}/cmake/library_pch.cpp)
  # A macro the header was built with must be defined alike where it is used.
  set_target_properties(fendrake_library_pch PROPERTIES DEFINE_SYMBOL "")
  target_precompile_headers(fendrake_library_pch PRIVATE
    <algorithm> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib>
    <cstring> <filesystem> <functional> <limits> <map> <memory> <mutex> <new>
    <string> <thread> <utility> <vector>)
endfunction()

# fendrake_library(<target> SOURCES ... [LINKS ...] [PRIVATE ...] [STATIC])
# One deliverable or stand-in module: a shared library named after the
# deliverable (libJpegkit.so for "Jpegkit.dll"), with all its sources and
# links in this one call, which lies in the program folder
# (cmake/ProgramFolder.cmake). LINKS are the libraries whose types the
# target's headers expose (linked PUBLIC, so users get them too); PRIVATE
# are those only its sources call.
function(fendrake_library name)
  cmake_parse_arguments(ARG "STATIC" "" "SOURCES;LINKS;PRIVATE" ${ARGN})
  if(ARG_STATIC)
    add_library(${name} STATIC ${ARG_SOURCES})
  else()
    add_library(${name} SHARED ${ARG_SOURCES})
  endif()
  # clang refuses a precompiled header built with options other than the
  # file's (the fuzz tree's instrumentation, a library's hidden
  # visibility): the fuzz tree, built by clang, goes without it.
  if(NOT FENDRAKE_FUZZ)
    fendrake_library_pch()
    target_precompile_headers(${name} REUSE_FROM fendrake_library_pch)
    target_compile_options(${name} PRIVATE -Winvalid-pch)
  endif()
  if(ARG_LINKS)
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  endif()
  if(ARG_PRIVATE)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE})
  endif()
  if(NOT ARG_STATIC)
    fendrake_program_folder(${name})
  endif()
endfunction()

# Test code is mostly GoogleTest templates: light optimisation and no debug
# information compile it in half the time, while the libraries under test keep
# the build's flags. In the sanitizer build the libraries are instrumented and
# the test code is not (the runtime is still linked in and watches every
# allocation), which makes that build three times faster.
function(fendrake_test_flags name)
  target_compile_options(${name} PRIVATE -O1 -g0 -Winvalid-pch)
  if(FENDRAKE_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=all)
  endif()
  # The checkout's and the shared test data's folders are TestKit's alone
  # (testkit::SourceDir, testkit::TestData).
endfunction()

# Parsing GoogleTest and GoogleMock costs more than most test files
# themselves (about 5 s of a compiler's time each), so every test executable
# reuses one precompiled header of them and the standard library, built once
# by this executable with exactly the test executables' flags (a header
# built with other flags would be refused by the compiler).
function(fendrake_test_pch)
  if(NOT FENDRAKE_TESTS OR TARGET fendrake_test_pch)
    return()
  endif()
  add_executable(fendrake_test_pch ${PROJECT_SOURCE_DIR}/cmake/test_pch_main.cpp)
  target_link_libraries(fendrake_test_pch PRIVATE GTest::gtest GTest::gmock)
  fendrake_test_flags(fendrake_test_pch)
  target_precompile_headers(fendrake_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib>
    <cstring> <filesystem> <fstream> <functional> <map> <memory> <mutex>
    <numeric> <optional> <random> <set> <sstream> <string> <thread>
    <unordered_map> <utility> <vector>)
endfunction()

# fendrake_test(<target> SOURCES ... [LINKS ...] [ALONE ...])
# A GoogleTest executable registered test by test with CTest.
#
# Its files are compiled in batches of FENDRAKE_UNITY_TESTS_BATCH, one
# compiler run each: the precompiled header, the runtime's headers and
# GoogleTest's templates are then read and instantiated once a batch instead
# of once a file, and the test programs build in less than half the time.
# Files of one batch share a translation unit, so their file-local names
# (an anonymous namespace's constants, helpers, fixtures) must differ. ALONE
# lists the files of SOURCES whose file-local names meet another file's, or
# that GCC 12 wrongly warns about inside a batch (inlined Eigen or string
# code); they are compiled on their own.
function(fendrake_test name)
  if(NOT FENDRAKE_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINKS;ALONE" ${ARGN})
  fendrake_test_pch()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
  fendrake_test_flags(${name})
  target_precompile_headers(${name} REUSE_FROM fendrake_test_pch)
  if(FENDRAKE_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${FENDRAKE_UNITY_TESTS_BATCH})
    # A batch includes its files, and GCC takes a fixture in one file's
    # anonymous namespace for a header's type leaking into another unit.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    if(ARG_ALONE)
      set_source_files_properties(${ARG_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
  # FENDRAKE_TESTDATA in the caller's environment reaches the tests as it is;
  # without it testkit::TestData falls back to the compiled-in folder.
  # The listing runs as ctest starts; a sanitized program beside other work
  # takes longer than GoogleTest's five seconds to list its tests.
  # TIMEOUT, in seconds, guards each test of the program instead of
  # ctest's default (programs whose tests run several programs each: the
  # desktop's, the matcher's on many photographs; under the sanitizers
  # beside other work they take minutes).
  set(properties)
  if(ARG_TIMEOUT)
    set(properties PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 ${properties})
  # The program as a whole, for build/whole (fendrake_whole_test_programs).
  set_property(GLOBAL APPEND PROPERTY FENDRAKE_TEST_PROGRAMS ${name})
  set_property(TARGET ${name} PROPERTY FENDRAKE_TEST_FOLDER ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# fendrake_test_timeout(<target> <seconds> <test>...)
# A longer guard than ctest's default (./build.sh test gives each test ten
# minutes where it runs them one by one, in the sanitizer build; a test's
# own TIMEOUT overrides that) for tests of <target> that run a program on a
# large input many times over: under the sanitizers, beside other work, they
# take longer.
# Set once the tests have been listed, as ctest reads the folder.
function(fendrake_test_timeout target seconds)
  if(NOT TARGET ${target})
    return()
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_timeouts.cmake)
  set(content "")
  foreach(test ${ARGN})
    string(APPEND content "set_tests_properties([=[${test}]=] PROPERTIES TIMEOUT ${seconds})\n")
  endforeach()
  file(WRITE ${file} "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# CTest runs every test in a process of its own, which hides a test that
# leaves state to the next. The folder "whole" of the build tree holds a
# second CTest file in which each test program is one test, run whole, in
# the folder and with the environment its tests get one by one:
#   ctest --test-dir build/whole
# ./build.sh test runs the plain build's tests that way (each test still
# runs alone in the sanitizer build). Called once, after every folder.
function(fendrake_whole_test_programs)
  get_property(programs GLOBAL PROPERTY FENDRAKE_TEST_PROGRAMS)
  set(content "# Each test program whole; made by fendrake_whole_test_programs.\n")
  foreach(program ${programs})
    get_property(folder TARGET ${program} PROPERTY FENDRAKE_TEST_FOLDER)
    # A generous guard against a hang; a whole program takes minutes (the
    # desktop tests 21 beside other work). It overrides the --timeout of
    # ./build.sh, which is ctest's default only.
    string(APPEND content
      "add_test([=[${program}]=] \"$<TARGET_FILE:${program}>\")\n"
      "set_tests_properties([=[${program}]=] PROPERTIES WORKING_DIRECTORY \"${folder}\" TIMEOUT 3600)\n")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/whole/CTestTestfile.cmake CONTENT "${content}")
endfunction()

# fendrake_bench(<target> SOURCES ... [LINKS ...])
function(fendrake_bench name)
  if(NOT FENDRAKE_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} benchmark::benchmark benchmark::benchmark_main)
  add_dependencies(bench ${name})
endfunction()

# fendrake_fuzzer(<target> SOURCES ... LINKS ... [INSTRUMENT <libraries>])
# A libFuzzer target over one file reader, built only with -DFENDRAKE_FUZZ=ON
# and clang, never by ./build.sh or CI. The reader's own libraries
# (INSTRUMENT) get the coverage instrumentation too.
option(FENDRAKE_FUZZ "Build the libFuzzer targets of the file readers (clang only)" OFF)
function(fendrake_fuzzer name)
  if(NOT FENDRAKE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;INSTRUMENT" ${ARGN})
  foreach(library ${ARG_INSTRUMENT})
    target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
