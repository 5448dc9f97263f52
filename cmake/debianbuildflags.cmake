# Debian's hardening for everything built here: the flags dpkg-buildflags gives with every
# hardening feature on (fortified functions, stack protector, read-only relocations and
# immediate binding). The build type keeps its own optimisation and debug flags, and
# file paths stay absolute so that tests find their data beside their sources.
find_program(FERRIN_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT FERRIN_DPKG_BUILDFLAGS)
  message(WARNING "dpkg-buildflags not found (Debian's dpkg-dev): built without Debian's hardening")
  return()
endif()

foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env
            "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath"
            "DEB_CFLAGS_MAINT_STRIP=-g -O2" "DEB_CXXFLAGS_MAINT_STRIP=-g -O2"
            ${FERRIN_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(deb_${kind} UNIX_COMMAND "${flags}")
endforeach()

# Fortified functions need an optimised build; a debug build would only warn in every file.
add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${deb_CPPFLAGS}>"
                    "$<$<COMPILE_LANGUAGE:C>:${deb_CFLAGS}>"
                    "$<$<COMPILE_LANGUAGE:CXX>:${deb_CXXFLAGS}>")
add_link_options(${deb_LDFLAGS})
