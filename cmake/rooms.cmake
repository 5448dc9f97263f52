# ferrin_room(NAME QT <Qt module> [PUBLIC rooms...] [PRIVATE rooms...])
#
# The folder NAME becomes the library ferrin_NAME (its own CMakeLists.txt lists the
# sources). Its headers are seen by its own code and by whoever links it; it links its Qt
# module and the rooms it names, and nothing else: so its code sees no header of a room it
# does not name, and an include across that boundary fails to compile. PUBLIC: the room's
# own headers show that neighbour's types; PRIVATE: only its code uses it. A room may name
# only rooms made before it, so no two rooms lean on each other.
function(ferrin_room name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "QT" "PUBLIC;PRIVATE")
  if(NOT arg_QT)
    message(FATAL_ERROR "room ${name}: say which Qt module it builds on (QT Core, say)")
  endif()
  set(public)
  set(private)
  foreach(scope public private)
    string(TOUPPER ${scope} keyword)
    foreach(room IN LISTS arg_${keyword})
      if(NOT TARGET ferrin_${room})
        message(FATAL_ERROR "room ${name} uses ${room}, which is not a room made before it")
      endif()
      list(APPEND ${scope} ferrin_${room})
    endforeach()
  endforeach()
  add_subdirectory(${name})
  target_include_directories(ferrin_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  target_link_libraries(ferrin_${name}
    PUBLIC Qt6::${arg_QT} ${public}
    PRIVATE ${private} ferrin_warnings)
  # What the room's own code is built with, for the probes of tests/boundaries.
  set_property(GLOBAL PROPERTY ferrin_room_${name}_uses Qt6::${arg_QT} ${public} ${private})
  set_property(GLOBAL APPEND PROPERTY ferrin_rooms ${name})
endfunction()
