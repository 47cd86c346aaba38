# The one way to add code that only a Mac builds, so that the Mac build and
# the compile check from other systems see the same files with the same flags.
#
#   orvalise_apple_sources(<target> SOURCES <files...> [FRAMEWORKS <names...>]
#                          [ELSE <files...>])
#
# On Apple the sources join <target>, every .mm compiled with
# ORVALISE_OBJCXX_FLAGS, and <target> links the frameworks. Elsewhere the ELSE
# sources (the other systems' backends) join it instead, and the Apple sources
# are compile-checked (mac_check_<target>) with the same flags. On
# every system configure fails when the frameworks named differ from those the
# sources need (AppleFrameworks.cmake), or when a .mm lacks the guard that
# stops it from compiling without ARC.
#
#   orvalise_sources_except_apple(<target> <files...>)
#
# Sources that every system but Apple builds (what the ELSE above does); the
# check below leaves them out.
#
#   orvalise_require_apple_sources_added()
#
# Called last: fails when a *_mac.mm or *_mac.cc of the tree did not come
# through orvalise_apple_sources, which would leave it unchecked here.
#
#   orvalise_check_apple_branches(<targets...>)
#
# For targets a Mac builds from the same sources: compile-checks their C++
# sources as a Mac compiles them, so that the __APPLE__ branches, any call a
# Mac lacks and anything Apple's clang refuses are seen from Linux too.

include_guard(GLOBAL)

include(${CMAKE_CURRENT_LIST_DIR}/AppleFrameworks.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/MacSourceCheck.cmake)

# Our Objective-C++ is written for automatic reference counting: under manual
# retain and release every object it allocates would leak.
set(ORVALISE_OBJCXX_FLAGS -fobjc-arc)

function(orvalise_apple_sources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;FRAMEWORKS;ELSE")
  if(NOT arg_SOURCES OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvalise_apple_sources(<target> SOURCES <files...> [FRAMEWORKS <names...>] [ELSE <files...>])")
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
  set_property(GLOBAL APPEND PROPERTY ORVALISE_APPLE_SOURCES ${sources})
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
    orvalise_sources_except_apple(${target} ${arg_ELSE})
    orvalise_check_mac_sources(NAME ${target} TARGET ${target} SOURCES ${sources})
    # For the link check: what a Mac compiles and links for this target.
    set_property(TARGET ${target} APPEND PROPERTY ORVALISE_APPLE_ONLY ${sources})
    set_property(TARGET ${target} APPEND PROPERTY ORVALISE_APPLE_FRAMEWORKS ${arg_FRAMEWORKS})
    set_property(TARGET ${target} PROPERTY ORVALISE_MAC_BUILDS ON)
  endif()
endfunction()

function(orvalise_sources_except_apple target)
  if(APPLE)
    return()
  endif()
  foreach(source IN LISTS ARGN)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    target_sources(${target} PRIVATE ${source})
    set_property(TARGET ${target} APPEND PROPERTY ORVALISE_NOT_ON_APPLE ${source})
  endforeach()
endfunction()

function(orvalise_check_apple_branches)
  foreach(target IN LISTS ARGN)
    get_target_property(directory ${target} SOURCE_DIR)
    get_target_property(all ${target} SOURCES)
    get_target_property(others ${target} ORVALISE_NOT_ON_APPLE)
    set(sources)
    foreach(source IN LISTS all)
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${directory})
      # Generated sources are the build's, not code of ours.
      if(source MATCHES "\\.cc$" AND NOT source MATCHES "^${PROJECT_BINARY_DIR}/" AND NOT source IN_LIST others)
        list(APPEND sources ${source})
      endif()
    endforeach()
    if(sources)
      orvalise_check_mac_sources(NAME ${target}_portable TARGET ${target} SOURCES ${sources})
    endif()
    set_property(TARGET ${target} PROPERTY ORVALISE_MAC_BUILDS ON)
  endforeach()
endfunction()

function(orvalise_require_apple_sources_added)
  get_property(added GLOBAL PROPERTY ORVALISE_APPLE_SOURCES)
  file(GLOB children LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/*)
  foreach(child IN LISTS children)
    get_filename_component(name ${child} NAME)
    # Build trees and the check's own deliberately broken files are not ours.
    if(NOT IS_DIRECTORY ${child} OR name MATCHES "^(build|\\.)" OR child STREQUAL PROJECT_BINARY_DIR
       OR name STREQUAL "cmake")
      continue()
    endif()
    file(GLOB_RECURSE found ${child}/*_mac.mm ${child}/*_mac.cc)
    foreach(source IN LISTS found)
      if(NOT source IN_LIST added)
        message(FATAL_ERROR "${source} must be added with orvalise_apple_sources (cmake/AppleSources.cmake)")
      endif()
    endforeach()
  endforeach()
endfunction()
