# tavrix_library(<name> NAMESPACE <ns> [DEPS <targets>...] [TEST_DEPS <targets>...]
#                [UNITY_BATCH_SIZE <n>] [UNITY_ALONE <sources>...])
#
# Builds the folder's library `tavrix_<name>` (alias `tavrix::<name>`) from include/ and src/*.cpp
# (an interface library when src/ holds no sources), and one GoogleTest executable from
# tests/*_test.cpp whose tests are registered in CTest under the label <ns>.
#
# Build cost is handled here so that every library gets it without asking: test programs compile
# GoogleTest from a precompiled header, and every target whose own files reach Boost.Asio (directly
# or through a header of a library added before it) compiles Asio from a precompiled header too.
# Libraries and test programs also compile their sources in unity batches, so that the heavy
# headers every file shares are parsed and their templates instantiated once per batch rather than
# once per file. UNITY_BATCH_SIZE overrides the library's batch size; UNITY_ALONE names sources
# (relative to the folder) that keep a unit of their own.

# Off compiles each test file on its own (a clash between two files' local names, or an error
# message that points into a batch, is easier to read that way).
option(TAVRIX_UNITY_TESTS "Compile test programs in unity batches" ON)
# Test files per batch: larger batches share more work, smaller ones keep each unit short enough
# for a two-core machine to build them side by side.
set(TAVRIX_UNITY_TEST_BATCH_SIZE 6 CACHE STRING "Test files per unity batch")

# Compile options of the test and benchmark programs' own sources (a list), e.g. -Og; empty keeps
# the build's. The libraries they test keep the build's options, so tests run the code as it
# ships. scripts/test uses it to compile test units at -Og in the normal build (about two thirds
# of the time at -O2) and without the sanitizers' null and alignment checks in the
# AddressSanitizer build (see there). GCC takes the optimisation level of a unit from its
# precompiled header, so the test programs' precompiled headers take these options too.
set(TAVRIX_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options of test and benchmark programs' own sources")

# Gives <target>'s own sources the test programs' compile options.
function(tavrix_test_compile_options target)
  if(TAVRIX_TEST_COMPILE_OPTIONS)
    target_compile_options(${target} PRIVATE ${TAVRIX_TEST_COMPILE_OPTIONS})
  endif()
  # A tree that builds the fuzz targets beside the tests: the tests' own code compiles and runs
  # without the coverage instrumentation.
  _tavrix_without_coverage(${target})
endfunction()

# In a tree that builds the fuzz targets beside the tests, compiles <target> without the coverage
# instrumentation that only the code a fuzz target reaches needs; testing/fuzz refuses a target
# that links one. A precompiled header records it, so its host and every user take it alike.
function(_tavrix_without_coverage target)
  if(TAVRIX_FUZZ AND NOT TAVRIX_FUZZ_SLICES)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
    set_property(TARGET ${target} PROPERTY TAVRIX_WITHOUT_COVERAGE TRUE)
  endif()
endfunction()

# tavrix_optimize_under_asan(<target> <sources>...): compiles the named sources of <target> (paths
# relative to the calling folder) at -O1 in the AddressSanitizer build, each in a unit of its own
# and without the target's precompiled header (clang refuses one built at another optimisation
# level). For compute-heavy code whose tests spend most of their time in unoptimised instrumented
# arithmetic: the sanitizers check the same at -O1, and an optimised unit runs several times
# faster. Other builds are left as they are (the fuzz targets' own tree, with AddressSanitizer too,
# compiles everything at -O1 already).
function(tavrix_optimize_under_asan target)
  if(NOT TAVRIX_SANITIZE MATCHES "address" OR (TAVRIX_FUZZ AND TAVRIX_FUZZ_SLICES))
    return()
  endif()
  foreach(source IN LISTS ARGN)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "tavrix_optimize_under_asan(${target}): no source ${source}")
    endif()
    set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES
      SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON COMPILE_OPTIONS -O1)
  endforeach()
endfunction()

# Off compiles each library source on its own.
option(TAVRIX_UNITY_LIBRARIES "Compile library sources in unity batches" ON)
# Library sources per batch. Many library sources instantiate coroutine and message templates of
# their own, so a batch holds fewer of them than a test batch; a library of light sources over
# shared heavy headers sets a larger batch, and a source that is a long unit on its own stays out
# of the batches.
set(TAVRIX_UNITY_LIBRARY_BATCH_SIZE 4 CACHE STRING "Library sources per unity batch")

# Unity batches are written by this file rather than by CMake's UNITY_BUILD, whose batch files
# name their sources by absolute path: the same unit built in two clones of the repository then
# differs in text, and a compiler cache shared by both misses it. A batch here includes its sources
# by paths relative to the batch file. Batches are made once the whole project is read, so that
# sources added to a target later, or marked header-only later, are taken as they end up.
function(_tavrix_unity target size)
  set_property(TARGET ${target} PROPERTY TAVRIX_UNITY_BATCH_SIZE ${size})
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _tavrix_unity_batches [[${target}]])")
endfunction()

function(_tavrix_unity_batches target)
  get_target_property(size ${target} TAVRIX_UNITY_BATCH_SIZE)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(members)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    get_source_file_property(alone ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(header_only ${path} TARGET_DIRECTORY ${target} HEADER_FILE_ONLY)
    if(NOT alone AND NOT header_only)
      list(APPEND members ${path})
    endif()
  endforeach()
  list(LENGTH members count)
  if(count LESS 2)
    return()
  endif()
  set(dir ${binary_dir}/unity/${target})
  set(index 0)
  set(first 0)
  while(first LESS count)
    math(EXPR last "${first} + ${size} - 1")
    if(last GREATER_EQUAL count)
      math(EXPR last "${count} - 1")
    endif()
    set(content "// Unity batch of ${target}, written by cmake/TavrixLibrary.cmake.\n")
    foreach(i RANGE ${first} ${last})
      list(GET members ${i} path)
      file(RELATIVE_PATH relative ${dir} ${path})
      string(APPEND content "#include \"${relative}\"\n")
      set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
    endforeach()
    set(batch ${dir}/unity_${index}.cpp)
    file(CONFIGURE OUTPUT ${batch} CONTENT "${content}" @ONLY)
    target_sources(${target} PRIVATE ${batch})
    math(EXPR index "${index} + 1")
    math(EXPR first "${last} + 1")
  endwhile()
endfunction()

# tavrix_unity_library(<target> [BATCH_SIZE <n>] [ALONE <sources>...]): compiles the sources of a
# library target in unity batches (when TAVRIX_UNITY_LIBRARIES is on). For libraries made with
# add_library outside tavrix_library; paths in ALONE are relative to the calling folder.
function(tavrix_unity_library target)
  cmake_parse_arguments(ARG "" "BATCH_SIZE" "ALONE" ${ARGN})
  if(NOT TAVRIX_UNITY_LIBRARIES)
    return()
  endif()
  set(size ${TAVRIX_UNITY_LIBRARY_BATCH_SIZE})
  if(ARG_BATCH_SIZE)
    set(size ${ARG_BATCH_SIZE})
  endif()
  _tavrix_unity(${target} ${size})
  # As for test programs: a batch includes sources as GCC includes headers.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  foreach(source IN LISTS ARG_ALONE)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "tavrix_unity_library(${target}): no source ${source}")
    endif()
    set_source_files_properties(${path} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

function(_tavrix_test_compile_settings target)
  tavrix_test_compile_options(${target})
  if(TAVRIX_UNITY_TESTS)
    _tavrix_unity(${target} ${TAVRIX_UNITY_TEST_BATCH_SIZE})
    # A batch includes test files as GCC includes headers, so it warns of types with no linkage
    # inside types it would share between units: a test file is compiled in one unit only.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# What the Asio precompiled header holds: the parts the async runtime and the network stack use.
set(TAVRIX_ASIO_PCH_HEADERS
  <boost/asio/any_io_executor.hpp>
  <boost/asio/awaitable.hpp>
  <boost/asio/bind_cancellation_slot.hpp>
  <boost/asio/bind_executor.hpp>
  <boost/asio/cancellation_signal.hpp>
  <boost/asio/co_spawn.hpp>
  <boost/asio/detached.hpp>
  <boost/asio/dispatch.hpp>
  <boost/asio/experimental/awaitable_operators.hpp>
  <boost/asio/post.hpp>
  <boost/asio/redirect_error.hpp>
  <boost/asio/steady_timer.hpp>
  <boost/asio/strand.hpp>
  <boost/asio/this_coro.hpp>
  <boost/asio/thread_pool.hpp>
  <boost/asio/use_awaitable.hpp>)
set(TAVRIX_GTEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h>)
# What the runtime precompiled header adds to the Asio one, for the targets that reach the node
# messages: their definitions instantiate a few hundred variants and closed sets of cases, about a
# sixth of the time of every unit that includes them, and the actor machinery every actor spawns.
# The libraries that own these headers compile without it, so that the headers' own warnings are
# seen there (a precompiled header is a system header to the units that use it).
set(TAVRIX_RUNTIME_PCH_HEADERS
  [["vzk_runtime/messages.h"]]
  [["vzk_runtime/actions/report.h"]]
  [["actask/run_loop.h"]]
  [["actask/spawn.h"]])
set(TAVRIX_RUNTIME_PCH_OWNERS tavrix_vzk_runtime tavrix_actask)

# Every target of one kind reuses one precompiled header, built once by a small host target of
# that kind: a precompiled header is a few hundred megabytes, and one per target filled the disk of
# a CI machine. Libraries compile as position-independent code and test programs as
# position-independent executables, which GCC keeps apart, so each kind has its own host. The
# hosts link what every target links (fmt, GoogleTest) so that the defines match.
function(_tavrix_pch_host out kind)
  set(host tavrix_pch_${kind})
  set(${out} ${host} PARENT_SCOPE)
  if(TARGET ${host})
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/pch/${kind}.cpp)
  if(kind MATCHES "^library_")
    file(GENERATE OUTPUT ${source} CONTENT "// Host of the shared precompiled header of libraries.\n")
    add_library(${host} STATIC ${source})
    target_link_libraries(${host} PRIVATE fmt::fmt Boost::headers)
    if(kind STREQUAL "library_runtime")
      # The libraries on top, which no fuzz target reaches (testing/fuzz checks it).
      _tavrix_without_coverage(${host})
      target_link_libraries(${host} PRIVATE tavrix::vzk_runtime tavrix::actask)
      target_precompile_headers(${host} PRIVATE ${TAVRIX_ASIO_PCH_HEADERS} ${TAVRIX_RUNTIME_PCH_HEADERS})
    else()
      target_precompile_headers(${host} PRIVATE ${TAVRIX_ASIO_PCH_HEADERS})
    endif()
  else()
    file(GENERATE OUTPUT ${source} CONTENT "int main() { return 0; }\n")
    add_executable(${host} ${source})
    target_link_libraries(${host} PRIVATE fmt::fmt Boost::headers GTest::gtest GTest::gmock)
    tavrix_test_compile_options(${host})
    if(kind STREQUAL "test_runtime")
      target_link_libraries(${host} PRIVATE tavrix::vzk_runtime tavrix::actask)
      target_precompile_headers(${host} PRIVATE ${TAVRIX_GTEST_PCH_HEADERS} ${TAVRIX_ASIO_PCH_HEADERS}
                                                ${TAVRIX_RUNTIME_PCH_HEADERS})
    elseif(kind STREQUAL "test_asio")
      target_precompile_headers(${host} PRIVATE ${TAVRIX_GTEST_PCH_HEADERS} ${TAVRIX_ASIO_PCH_HEADERS})
    else()
      target_precompile_headers(${host} PRIVATE ${TAVRIX_GTEST_PCH_HEADERS})
    endif()
  endif()
endfunction()

# Include lines naming Boost.Asio or a project header known to pull it in. Grows as libraries are
# added: a library's header that includes one of these joins the list.
set_property(GLOBAL PROPERTY TAVRIX_ASIO_INCLUDE_REGEX "boost/asio")
# Likewise the include lines that reach the node messages.
set_property(GLOBAL PROPERTY TAVRIX_RUNTIME_INCLUDE_REGEX "vzk_runtime/messages\\.h")

# Sets <out> to TRUE when one of <files> has an include line matching <regex>.
function(_tavrix_includes_match out regex)
  set(${out} FALSE PARENT_SCOPE)
  foreach(file IN LISTS ARGN)
    file(STRINGS ${file} hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](${regex})")
    if(hits)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Records the headers of include/ that reach what the global <property> (an include regex) names,
# following includes between them until no more are found, and sets <out> to TRUE when there is any.
function(_tavrix_record_headers out include_dir property)
  get_property(regex GLOBAL PROPERTY ${property})
  file(GLOB_RECURSE headers RELATIVE ${include_dir} CONFIGURE_DEPENDS ${include_dir}/*.h ${include_dir}/*.hpp)
  set(found FALSE)
  set(changed TRUE)
  while(changed)
    set(changed FALSE)
    foreach(header IN LISTS headers)
      _tavrix_includes_match(hit "${regex}" ${include_dir}/${header})
      if(hit)
        string(REPLACE "." "\\." escaped ${header})
        string(APPEND regex "|${escaped}")
        list(REMOVE_ITEM headers ${header})
        set(changed TRUE)
        set(found TRUE)
      endif()
    endforeach()
  endwhile()
  set_property(GLOBAL PROPERTY ${property} "${regex}")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# tavrix_program_pch(<target> <files>...): gives a test or benchmark program the precompiled
# header of the test programs' kind that <files> (its own sources and headers) reach.
function(tavrix_program_pch target)
  get_property(asio_regex GLOBAL PROPERTY TAVRIX_ASIO_INCLUDE_REGEX)
  get_property(runtime_regex GLOBAL PROPERTY TAVRIX_RUNTIME_INCLUDE_REGEX)
  _tavrix_includes_match(use_runtime "${runtime_regex}" ${ARGN})
  _tavrix_includes_match(use_asio "${asio_regex}" ${ARGN})
  if(use_runtime)
    _tavrix_pch_host(host test_runtime)
  elseif(use_asio)
    _tavrix_pch_host(host test_asio)
  else()
    _tavrix_pch_host(host test)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${host})
  # The header is used only under the defines it was made with, which these bring.
  target_link_libraries(${target} PRIVATE fmt::fmt GTest::gtest GTest::gmock)
endfunction()

function(tavrix_library name)
  cmake_parse_arguments(ARG "" "NAMESPACE;UNITY_BATCH_SIZE" "DEPS;TEST_DEPS;TEST_LABELS;UNITY_ALONE" ${ARGN})
  if(NOT ARG_NAMESPACE)
    message(FATAL_ERROR "tavrix_library(${name}) needs NAMESPACE")
  endif()
  set(target tavrix_${name})
  set(include_dir ${CMAKE_CURRENT_SOURCE_DIR}/include)
  _tavrix_record_headers(headers_use_asio ${include_dir} TAVRIX_ASIO_INCLUDE_REGEX)
  _tavrix_record_headers(headers_use_runtime ${include_dir} TAVRIX_RUNTIME_INCLUDE_REGEX)
  get_property(asio_regex GLOBAL PROPERTY TAVRIX_ASIO_INCLUDE_REGEX)
  get_property(runtime_regex GLOBAL PROPERTY TAVRIX_RUNTIME_INCLUDE_REGEX)

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(sources)
    add_library(${target} ${sources})
    target_include_directories(${target} PUBLIC ${include_dir}
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    file(GLOB_RECURSE private_headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.h)
    _tavrix_includes_match(sources_use_asio "${asio_regex}" ${sources} ${private_headers})
    _tavrix_includes_match(sources_use_runtime "${runtime_regex}" ${sources} ${private_headers})
    if((headers_use_runtime OR sources_use_runtime) AND NOT target IN_LIST TAVRIX_RUNTIME_PCH_OWNERS)
      _tavrix_pch_host(host library_runtime)
      target_precompile_headers(${target} REUSE_FROM ${host})
      _tavrix_without_coverage(${target})
    elseif(headers_use_asio OR sources_use_asio)
      _tavrix_pch_host(host library_asio)
      target_precompile_headers(${target} REUSE_FROM ${host})
    endif()
    tavrix_unity_library(${target} BATCH_SIZE "${ARG_UNITY_BATCH_SIZE}" ALONE ${ARG_UNITY_ALONE})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${include_dir})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  add_library(tavrix::${name} ALIAS ${target})
  set_property(GLOBAL APPEND PROPERTY TAVRIX_ALL_LIBRARIES ${target})

  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(test_sources)
    set(test_target ${target}_tests)
    add_executable(${test_target} ${test_sources})
    target_include_directories(${test_target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    # fmt as well, so that a program whose library does not use it still has the precompiled
    # header's defines.
    target_link_libraries(${test_target} PRIVATE ${target} ${ARG_TEST_DEPS} fmt::fmt GTest::gtest GTest::gmock GTest::gtest_main)
    file(GLOB test_headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h)
    tavrix_program_pch(${test_target} ${test_sources} ${test_headers})
    _tavrix_test_compile_settings(${test_target})
    set(labels ${ARG_NAMESPACE} ${ARG_TEST_LABELS})
    gtest_discover_tests(${test_target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${labels}" TIMEOUT 300)
  endif()
endfunction()
