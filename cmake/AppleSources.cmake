# The one way to add code that only a Mac builds, so that the Mac build and
# the compile check from other systems see the same files with the same flags.
#
#   orvalise_apple_sources(<target> SOURCES <files...> [FRAMEWORKS <names...>])
#
# On Apple the sources join <target>, every .mm compiled with
# ORVALISE_OBJCXX_FLAGS, and <target> links the frameworks. Elsewhere the same
# sources are compile-checked (mac_check_<target>) with the same flags. On
# every system configure fails when the frameworks named differ from those the
# sources need (AppleFrameworks.cmake), or when a .mm lacks the guard that
# stops it from compiling without ARC.
#
#   orvalise_check_apple_branches(<target> [SOURCES <files...>])
#
# For code built on every system: compile-checks the sources (by default every
# C++ source of <target>) as a Mac compiles them, so that their __APPLE__
# branches and their system calls are seen from Linux too.

include_guard(GLOBAL)

include(${CMAKE_CURRENT_LIST_DIR}/AppleFrameworks.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/MacSourceCheck.cmake)

# Our Objective-C++ is written for automatic reference counting: under manual
# retain and release every object it allocates would leak.
set(ORVALISE_OBJCXX_FLAGS -fobjc-arc)

function(orvalise_apple_sources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;FRAMEWORKS")
  if(NOT arg_SOURCES OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvalise_apple_sources(<target> SOURCES <files...> [FRAMEWORKS <names...>])")
  endif()
  set(sources)
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${source})
    if(source MATCHES "\\.mm$")
      file(STRINGS ${source} guard LIMIT_COUNT 1 REGEX "^#if !__has_feature\\(objc_arc\\)$")
      if(NOT guard)
        message(FATAL_ERROR "${source} must start with: #if !__has_feature(objc_arc) / #error ... / #endif")
      endif()
    endif()
  endforeach()
  orvalise_verify_frameworks(${target} "${arg_FRAMEWORKS}" ${sources})
  if(APPLE)
    target_sources(${target} PRIVATE ${sources})
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.mm$")
        set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "${ORVALISE_OBJCXX_FLAGS}")
      endif()
    endforeach()
    foreach(framework IN LISTS arg_FRAMEWORKS)
      target_link_libraries(${target} PRIVATE "-framework ${framework}")
    endforeach()
  else()
    orvalise_check_mac_sources(NAME ${target} TARGET ${target} SOURCES ${sources})
  endif()
endfunction()

function(orvalise_check_apple_branches target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvalise_check_apple_branches(<target> [SOURCES <files...>])")
  endif()
  set(sources ${arg_SOURCES})
  if(NOT sources)
    get_target_property(all ${target} SOURCES)
    foreach(source IN LISTS all)
      get_source_file_property(generated ${source} GENERATED)
      if(source MATCHES "\\.cc$" AND NOT generated)
        list(APPEND sources ${source})
      endif()
    endforeach()
  endif()
  orvalise_check_mac_sources(NAME ${target}_portable TARGET ${target} SOURCES ${sources})
endfunction()
