# Writes the build facts as C++ string literals into OUTPUT.
# Inputs: OUTPUT, SOURCE_DIR, PROCESSOR (CMAKE_SYSTEM_PROCESSOR), SYSTEM_NAME (CMAKE_SYSTEM_NAME),
# COMPILER (first line of the compiler's --version).

# A tree without git (a source archive) still builds; it reports an all-zero revision.
set(commit "0000000000000000000000000000000000000000")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM)
  execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-parse HEAD
    OUTPUT_VARIABLE git_head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_rc)
  string(TOLOWER "${git_head}" git_head)
  if(git_rc EQUAL 0 AND git_head MATCHES "^[0-9a-f]+$")
    string(LENGTH "${git_head}" git_head_length)
    if(git_head_length EQUAL 40)
      set(commit "${git_head}")
    endif()
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/target_names.cmake)
build_info_target_names("${PROCESSOR}" "${SYSTEM_NAME}" arch os)

# Reproducible builds pin the time through SOURCE_DATE_EPOCH.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(now "$ENV{SOURCE_DATE_EPOCH}")
else()
  string(TIMESTAMP now "%s" UTC)
endif()

# C++ raw strings keep any quote or backslash in the compiler text intact.
set(facts "// Generated at build time; do not edit.
#define BUILD_INFO_COMMIT \"${commit}\"
#define BUILD_INFO_ARCH R\"facts(${arch})facts\"
#define BUILD_INFO_OS R\"facts(${os})facts\"
#define BUILD_INFO_COMPILER R\"facts(${COMPILER})facts\"
")

# Keep the existing file (and its time) when nothing else changed, so that a rebuild of the same
# tree does not recompile or relink anything.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} existing)
  string(FIND "${existing}" "${facts}" found)
  if(found EQUAL 0)
    return()
  endif()
endif()

file(WRITE ${OUTPUT} "${facts}#define BUILD_INFO_TIMESTAMP \"${now}\"\n")
