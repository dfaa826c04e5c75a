# tavrix_library(<name> NAMESPACE <ns> [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# Builds the folder's library `tavrix_<name>` (alias `tavrix::<name>`) from include/ and src/*.cpp
# (an interface library when src/ holds no sources), and one GoogleTest executable from
# tests/*_test.cpp whose tests are registered in CTest under the label <ns>.
function(tavrix_library name)
  cmake_parse_arguments(ARG "" "NAMESPACE" "DEPS;TEST_DEPS;TEST_LABELS" ${ARGN})
  if(NOT ARG_NAMESPACE)
    message(FATAL_ERROR "tavrix_library(${name}) needs NAMESPACE")
  endif()
  set(target tavrix_${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(sources)
    add_library(${target} ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                         PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  add_library(tavrix::${name} ALIAS ${target})
  set_property(GLOBAL APPEND PROPERTY TAVRIX_ALL_LIBRARIES ${target})

  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(test_sources)
    set(test_target ${target}_tests)
    add_executable(${test_target} ${test_sources})
    target_include_directories(${test_target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${test_target} PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    set(labels ${ARG_NAMESPACE} ${ARG_TEST_LABELS})
    gtest_discover_tests(${test_target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${labels}" TIMEOUT 300)
  endif()
endfunction()
