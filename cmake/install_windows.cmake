# The Windows build installs a flat folder, the layout of its zip:
# solve-client.exe, README.txt, LICENSE.txt and notices/ with the licenses of
# what the .exe links statically (OpenSSL, zlib, the mingw-w64 runtime and
# winpthreads). Every text file has CRLF line ends.
set(SOLVE_ZLIB_NOTICE /usr/share/doc/libz-mingw-w64-dev/copyright
  CACHE FILEPATH "Copyright notice of the zlib the Windows build links")
set(SOLVE_MINGW_NOTICE /usr/share/doc/mingw-w64-x86-64-dev/copyright
  CACHE FILEPATH "Copyright notice of the mingw-w64 runtime and winpthreads")
# scripts/build-openssl-mingw.sh keeps the license of the source it built.
set(SOLVE_OPENSSL_NOTICE ${OPENSSL_ROOT_DIR}/LICENSE.txt
  CACHE FILEPATH "License of the OpenSSL the Windows build links")

set(windows_text_dir ${CMAKE_BINARY_DIR}/windows-text)
set(windows_texts
  "${CMAKE_SOURCE_DIR}/packaging/windows/README.txt|README.txt|."
  "${CMAKE_SOURCE_DIR}/LICENSE|LICENSE.txt|."
  "${SOLVE_OPENSSL_NOTICE}|OpenSSL.txt|notices"
  "${SOLVE_ZLIB_NOTICE}|zlib.txt|notices"
  "${SOLVE_MINGW_NOTICE}|mingw-w64.txt|notices")

set(outputs "")
foreach(entry IN LISTS windows_texts)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 source)
  list(GET fields 1 name)
  list(GET fields 2 destination)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "${source} is missing: the Windows zip needs it as ${destination}/${name}")
  endif()
  set(output ${windows_text_dir}/${destination}/${name})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${output}
      -P ${CMAKE_SOURCE_DIR}/cmake/crlf_text.cmake
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/cmake/crlf_text.cmake
    VERBATIM)
  list(APPEND outputs ${output})
  install(FILES ${output} DESTINATION ${destination} COMPONENT client)
endforeach()
add_custom_target(windows-texts ALL DEPENDS ${outputs})

install(TARGETS solve-client RUNTIME DESTINATION . COMPONENT client)
