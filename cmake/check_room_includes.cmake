# Fails when a source file includes a header of a room above its own, or of
# another program, or when a source file of a program lies outside its
# rooms. Each program's rooms, from the bottom; a room may include its own
# headers and those of the rooms before it:
#   client/: console, model, exchange, front
#   service/: base, exchange, accounts, jobs, network, command
#   solver/: nl, tape, backend, driver
#   cmake -DSOURCE_DIR=<checkout> -P check_room_includes.cmake
cmake_minimum_required(VERSION 3.20)
set(programs client service solver)
set(rooms_client console model exchange front)
set(rooms_service base exchange accounts jobs network command)
set(rooms_solver nl tape backend driver)

set(faults "")
foreach(program IN LISTS programs)
  set(below "")
  foreach(room IN LISTS rooms_${program})
    list(APPEND below "${program}/${room}")
    set(allowed_${program}/${room} "${below}")
  endforeach()

  file(GLOB_RECURSE sources "${SOURCE_DIR}/${program}/*.h" "${SOURCE_DIR}/${program}/*.cc")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
    get_filename_component(folder "${name}" DIRECTORY)
    if(NOT DEFINED allowed_${folder})
      list(APPEND faults "${name}: outside ${program}'s rooms")
      continue()
    endif()
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" header "${line}")
      get_filename_component(target "${header}" DIRECTORY)
      if(NOT target IN_LIST allowed_${folder})
        list(APPEND faults "${name}: ${line}")
      endif()
    endforeach()
  endforeach()
  foreach(room IN LISTS rooms_${program})
    file(GLOB room_sources "${SOURCE_DIR}/${program}/${room}/*.h"
         "${SOURCE_DIR}/${program}/${room}/*.cc")
    if(NOT room_sources)
      list(APPEND faults "${program}/${room}/ has no sources")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes that reach up a room or into another program, or files "
                      "outside the rooms:\n  ${text}")
endif()
message(STATUS "every include points down or sideways within its program")
