# The Mac programs we ship are universal (CMAKE_OSX_ARCHITECTURES, set before
# project()): macOS 13 and later also run on Intel Macs. Homebrew's
# GoogleTest is built for the Mac it is installed on only, so a program that
# links it (every test program) is built for that Mac alone; the libraries it
# shares with the shipped programs stay universal, and the linker takes their
# slice for it.
#
#   orvalise_build_tests_for_this_mac(<shipped programs...>)
#
# Called last, on every system (the property means nothing elsewhere), so
# that a shipped program linking GoogleTest, which would make it
# single-architecture, fails configure here too.

include_guard(GLOBAL)

set(ORVALISE_TEST_ARCHITECTURES ${CMAKE_HOST_SYSTEM_PROCESSOR} CACHE STRING
    "The processor kind of the Mac programs that link GoogleTest")

function(_orvalise_targets_below directory out)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    _orvalise_targets_below(${child} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether `target` links GoogleTest, directly or through our libraries.
function(_orvalise_links_googletest target out)
  set(pending ${target})
  set(seen)
  while(pending)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(item MATCHES "^(GTest::|gtest|gmock)")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(TARGET ${item})
      get_target_property(imported ${item} IMPORTED)
      if(NOT imported)
        get_target_property(direct ${item} LINK_LIBRARIES)
        get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
        foreach(list IN ITEMS direct interface)
          if(${list})
            list(APPEND pending ${${list}})
          endif()
        endforeach()
      endif()
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

function(orvalise_build_tests_for_this_mac)
  foreach(program IN LISTS ARGN)
    _orvalise_links_googletest(${program} links)
    if(links)
      message(FATAL_ERROR "${program} is shipped and links GoogleTest, which a Mac has for one processor kind only")
    endif()
  endforeach()
  _orvalise_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      _orvalise_links_googletest(${target} links)
      if(links)
        set_property(TARGET ${target} PROPERTY OSX_ARCHITECTURES ${ORVALISE_TEST_ARCHITECTURES})
      endif()
    endif()
  endforeach()
endfunction()
