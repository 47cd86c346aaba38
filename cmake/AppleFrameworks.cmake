# The frameworks a set of Apple sources needs, and the check that a library
# links exactly those. A library that compiles Objective-C but does not link
# Foundation builds fine and fails only when a program links it; comparing the
# list with the sources at configure time catches that on every system.
#
# Needed: Foundation for any Objective-C++ source (NSString, NSData, NSError
# are everywhere), and each framework whose umbrella header a source imports
# ("#import <AppKit/AppKit.h>"). CommonCrypto is part of the C library.
#
# Also runs alone, for its tests:
#   cmake -DTARGET=<name> -DFRAMEWORKS=<a;b> -DSOURCES=<files> -P AppleFrameworks.cmake

include_guard(GLOBAL)

function(orvalise_verify_frameworks target frameworks)
  set(needed)
  foreach(source IN LISTS ARGN)
    if(source MATCHES "\\.mm$")
      list(APPEND needed Foundation)
    endif()
    file(STRINGS ${source} imports REGEX "^[ \t]*#[ \t]*(import|include)[ \t]*<[A-Za-z0-9]+/[A-Za-z0-9]+\\.h>")
    foreach(line IN LISTS imports)
      # Frameworks are capitalised; <dispatch/dispatch.h> is the C library's.
      if(line MATCHES "<([A-Z][A-Za-z0-9]*)/([A-Za-z0-9]+)\\.h>" AND CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2
         AND NOT CMAKE_MATCH_1 STREQUAL "CommonCrypto")
        list(APPEND needed ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES needed)
  set(missing ${needed})
  list(REMOVE_ITEM missing ${frameworks})
  set(unused ${frameworks})
  list(REMOVE_ITEM unused ${needed})
  if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "${target}: its Apple sources need ${missing}, which it does not link")
  endif()
  if(unused)
    list(JOIN unused ", " unused)
    message(FATAL_ERROR "${target}: links ${unused}, which none of its Apple sources uses")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  orvalise_verify_frameworks("${TARGET}" "${FRAMEWORKS}" ${SOURCES})
endif()
