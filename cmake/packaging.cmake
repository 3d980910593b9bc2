# `cpack` in a Linux build tree makes the two Debian packages,
#   packages/solve-client_<version>_<arch>.deb   (component "client")
#   packages/solve-service_<version>_<arch>.deb  (component "service")
# and in the Windows build tree the zip packages/solve-client-<version>-win64.zip.
# Their dependencies come from dpkg-shlibdeps, and solve-service's also names
# libopenblas0-serial; the binaries are stripped.
set(CPACK_PACKAGE_NAME solve-client)
set(CPACK_PACKAGE_VENDOR "The Solve Client authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Sends AMPL NL models to a solve service over TLS and writes their solutions")
  set(CPACK_PACKAGE_FILE_NAME solve-client-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL client)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL client)
  if(SOLVE_BUILD_SERVICE)
    list(APPEND CPACK_COMPONENTS_ALL service)
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SOLVE_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME solve-client)
  set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME solve-service)
  # serve --slurm runs every solve as a Slurm job through Slurm's commands.
  set(CPACK_DEBIAN_SERVICE_PACKAGE_SUGGESTS slurm-client)
  set(CPACK_COMPONENT_CLIENT_DESCRIPTION
"send AMPL NL models to a solve service over TLS
solve-client hands one optimisation model, an AMPL NL file, to a remote
solve service over TLS and writes the solution the service returns as an
AMPL solution file beside the model. AMPL and Pyomo can call it as a
solver.")
  set(service_description
"local solve service for solve-client
solve-service speaks the exchange of solve-client from the service side, so
a user can try the client without an account; init makes its certificates
and accounts, serve answers clients, each solve a child process or, with
--slurm, a job on a Slurm cluster.")
  if(SOLVE_BUILD_SOLVER)
    # nl-solve links the BLAS by its soname; Debian's alternative for it
    # becomes OpenBLAS (serial) once installed, 3.5 to 5.5 times faster on
    # large factorisations than the reference BLAS dpkg-shlibdeps finds.
    set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS libopenblas0-serial)
    string(APPEND service_description " It comes with nl-solve, an AMPL
solver driver on Ipopt and Bonmin, which the systemd unit uses as its solver.")
  endif()
  set(CPACK_COMPONENT_SERVICE_DESCRIPTION "${service_description}")
endif()

include(CPack)
