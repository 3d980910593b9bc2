# The revision is read at every build, not only at configure time, so the
# banner names the commit the binary was really built from.
set(SOLVE_BUILD_INFO_SOURCE ${CMAKE_BINARY_DIR}/generated/build_info.cc)
add_custom_target(solve_build_info
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DOUTPUT=${SOLVE_BUILD_INFO_SOURCE}
    -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
    -P ${CMAKE_SOURCE_DIR}/cmake/write_build_info.cmake
  BYPRODUCTS ${SOLVE_BUILD_INFO_SOURCE}
  COMMENT "Stamping build revision"
  VERBATIM)
