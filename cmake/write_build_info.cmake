# Writes build_info.cc with the git commit of SOURCE_DIR (40 zeros outside a
# checkout) and the build type; leaves the file alone when nothing changed.
set(revision "0000000000000000000000000000000000000000")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --verify HEAD
    OUTPUT_VARIABLE git_revision
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_result
    ERROR_QUIET)
  if(git_result EQUAL 0 AND git_revision MATCHES "^[0-9a-f]+$")
    string(LENGTH "${git_revision}" revision_length)
    if(revision_length EQUAL 40)
      set(revision "${git_revision}")
    endif()
  endif()
endif()
set(content "// Generated at build time.\n#include \"client/console/build_info.h\"\n\nconst char* const BuildRevision = \"${revision}\";\nconst char* const BuildConfiguration = \"${BUILD_TYPE}\";\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old_content)
else()
  set(old_content "")
endif()
if(NOT old_content STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
