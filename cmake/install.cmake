# What `cmake --install` puts where, in two components that are also the two
# Debian packages: "client" (solve-client) and "service" (solve-service and
# nl-solve, with the systemd unit). The license text is a third component,
# "license", left out of the Debian packages, whose copyright file points at
# Debian's own copy of the Apache License instead.
include(GNUInstallDirs)

set(SOLVE_PACKAGE_MAINTAINER "The Solve Client authors <solve-client@example.org>"
  CACHE STRING "Maintainer named in the Debian packages and their changelogs")
set(SOLVE_SYSTEMD_UNIT_DIR "lib/systemd/system"
  CACHE STRING "Where the service's systemd unit goes, relative to the prefix")

set(SOLVE_DOC_BUILD_DIR ${CMAKE_BINARY_DIR}/doc)

# Writes SOURCE compressed as OUTPUT with gzip -9n: no name, no time stamp,
# so the same source always gives the same bytes.
function(solve_gzip_file source output)
  get_filename_component(output_dir ${output} DIRECTORY)
  string(REGEX REPLACE "\\.gz$" "" plain ${output})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
    COMMAND ${SOLVE_GZIP} -9nf ${plain}
    DEPENDS ${source}
    VERBATIM)
endfunction()

# The pages, the copyright file and the changelog of the Debian package
# PACKAGE, installed in COMPONENT; PAGES are the manual pages' names.
function(solve_install_package_docs package component)
  set(outputs "")
  foreach(page IN LISTS ARGN)
    set(output ${SOLVE_DOC_BUILD_DIR}/man/${page}.gz)
    solve_gzip_file(${CMAKE_SOURCE_DIR}/man/${page} ${output})
    list(APPEND outputs ${output})
    install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endforeach()
  set(SOLVE_DEB_PACKAGE ${package})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in
    ${SOLVE_DOC_BUILD_DIR}/${package}/changelog @ONLY)
  set(changelog ${SOLVE_DOC_BUILD_DIR}/${package}/gz/changelog.gz)
  solve_gzip_file(${SOLVE_DOC_BUILD_DIR}/${package}/changelog ${changelog})
  list(APPEND outputs ${changelog})
  add_custom_target(${package}-docs ALL DEPENDS ${outputs})
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${changelog}
    DESTINATION ${doc_dir} COMPONENT ${component})
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${doc_dir} COMPONENT license)
endfunction()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/install_windows.cmake)
  return()
endif()

find_program(SOLVE_GZIP gzip REQUIRED)

install(TARGETS solve-client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
solve_install_package_docs(solve-client client solve-client.1)

if(SOLVE_BUILD_SERVICE)
  install(TARGETS solve-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT service)
  set(service_pages solve-service.1)
  set(SOLVE_UNIT_EXEC_START
    "${CMAKE_INSTALL_FULL_BINDIR}/solve-service serve /var/lib/solve-service")
  if(SOLVE_BUILD_SOLVER)
    install(TARGETS nl-solve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT service)
    list(APPEND service_pages nl-solve.1)
    string(APPEND SOLVE_UNIT_EXEC_START
      " --solver ${CMAKE_INSTALL_FULL_BINDIR}/nl-solve print_level=0")
  endif()
  solve_install_package_docs(solve-service service ${service_pages})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/solve-service.service.in
    ${SOLVE_DOC_BUILD_DIR}/solve-service.service @ONLY)
  install(FILES ${SOLVE_DOC_BUILD_DIR}/solve-service.service
    DESTINATION ${SOLVE_SYSTEMD_UNIT_DIR} COMPONENT service)
endif()
