# The project's one version is the client's, the constant it shows in its
# banner and sends to the service; the packages are named after it. Read
# before project() so that PROJECT_VERSION is that constant.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../client/console/version.h SOLVE_VERSION_LINE
  REGEX "ClientVersion\\[\\] = \"[0-9]+\\.[0-9]+\\.[0-9]+\";")
if(NOT SOLVE_VERSION_LINE MATCHES "\"([0-9]+\\.[0-9]+\\.[0-9]+)\"")
  message(FATAL_ERROR "client/console/version.h holds no ClientVersion of the form N.N.N")
endif()
set(SOLVE_VERSION ${CMAKE_MATCH_1})
