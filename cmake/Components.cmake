# Every library folder with a CMakeLists.txt joins the build. Order does not matter: CMake resolves
# links between targets once all folders are read.
file(GLOB component_lists CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/libs/*/CMakeLists.txt
  ${CMAKE_SOURCE_DIR}/libs/*/*/CMakeLists.txt
  ${CMAKE_SOURCE_DIR}/ludra-lang/*/CMakeLists.txt
  ${CMAKE_SOURCE_DIR}/client/CMakeLists.txt
  ${CMAKE_SOURCE_DIR}/testing/node-sim/CMakeLists.txt)
list(SORT component_lists)
foreach(list_file IN LISTS component_lists)
  get_filename_component(dir ${list_file} DIRECTORY)
  if(NOT dir STREQUAL "${CMAKE_SOURCE_DIR}/libs/platform")
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    add_subdirectory(${dir} ${CMAKE_BINARY_DIR}/${rel})
  endif()
endforeach()
