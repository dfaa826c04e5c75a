# The interpreter-free core of the awaitable bridge, tested without Python, so also in the
# sanitizer builds that skip the module itself.
set(_core_dir ${CMAKE_CURRENT_LIST_DIR})
add_executable(tavrix_python_bridge_core_tests ${_core_dir}/tests/call_state_test.cpp ${_core_dir}/src/call_state.cpp)
target_include_directories(tavrix_python_bridge_core_tests PRIVATE ${_core_dir}/include)
target_link_libraries(tavrix_python_bridge_core_tests PRIVATE tavrix::platform GTest::gtest GTest::gtest_main)
tavrix_test_compile_options(tavrix_python_bridge_core_tests)
gtest_discover_tests(tavrix_python_bridge_core_tests PROPERTIES LABELS python_bridge_core TIMEOUT 300)
