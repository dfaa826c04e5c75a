# Checks the build-time fact generation: target-name mapping, the revision fallback outside git,
# the pinned build time, and that an unchanged tree keeps its generated file.
# Inputs: SCRIPT_DIR (the folder of generate_facts.cmake), WORK_DIR (a scratch folder).

include(${SCRIPT_DIR}/target_names.cmake)

set(cases
  "x86_64|Linux|x86_64|linux"
  "AMD64|Windows|x86_64|windows"
  "amd64|FreeBSD|x86_64|freebsd"
  "arm64|Darwin|aarch64|macos"
  "aarch64|Linux|aarch64|linux"
  "i686|Linux|x86|linux"
  "riscv64|Linux|riscv64|linux")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 processor)
  list(GET parts 1 system)
  list(GET parts 2 want_arch)
  list(GET parts 3 want_os)
  build_info_target_names("${processor}" "${system}" arch os)
  if(NOT arch STREQUAL want_arch OR NOT os STREQUAL want_os)
    message(FATAL_ERROR "${processor}/${system}: got ${arch}/${os}, want ${want_arch}/${want_os}")
  endif()
endforeach()

# Outside any git checkout (the ceiling keeps git from finding the enclosing one) the revision
# falls back to forty zeros.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/tree)
set(out ${WORK_DIR}/facts.inc)
function(generate epoch)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch} GIT_CEILING_DIRECTORIES=${WORK_DIR}
      ${CMAKE_COMMAND} -DOUTPUT=${out} -DSOURCE_DIR=${WORK_DIR}/tree -DPROCESSOR=arm64 -DSYSTEM_NAME=Darwin
        "-DCOMPILER=cc (a \"quoted\" build) 1.0" -P ${SCRIPT_DIR}/generate_facts.cmake
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "generate_facts.cmake failed: ${rc}")
  endif()
endfunction()

generate(1724848253)
file(READ ${out} facts)
foreach(want
    "#define BUILD_INFO_COMMIT \"0000000000000000000000000000000000000000\""
    "#define BUILD_INFO_ARCH R\"facts(aarch64)facts\""
    "#define BUILD_INFO_OS R\"facts(macos)facts\""
    "#define BUILD_INFO_COMPILER R\"facts(cc (a \"quoted\" build) 1.0)facts\""
    "#define BUILD_INFO_TIMESTAMP \"1724848253\"")
  string(FIND "${facts}" "${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing `${want}` in:\n${facts}")
  endif()
endforeach()

# Same facts, later time: the file (and so the recorded time) stays as it was.
generate(1800000000)
file(READ ${out} again)
if(NOT again STREQUAL facts)
  message(FATAL_ERROR "unchanged facts rewrote the file:\n${again}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
