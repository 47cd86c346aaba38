# Compile-only check of the Objective-C++ sources that are built on Apple
# only. On Linux each file is compiled with clang (ARC and blocks on) against
# GNUstep's Foundation and AppKit headers plus a short overlay of the newer
# macOS API that GNUstep lacks, so a misspelled selector or a wrong type breaks
# the build here instead of on the next Mac build.
#
#   orvalise_check_mac_sources(NAME <name> SOURCES <files...>)
#
# adds the target mac_check_<name> to the default build. On Apple the sources
# are compiled for real and the function does nothing.

include_guard(GLOBAL)

option(ORVALISE_CHECK_MAC_SOURCES "Compile-check the macOS sources against GNUstep's headers" ON)

set(_orvalise_mac_check_dir ${CMAKE_CURRENT_LIST_DIR}/mac-check)

# Sets `out` to the compile command, without the source; the tools are
# looked up once and cached.
function(_orvalise_mac_check_command out)
  find_program(ORVALISE_MAC_CHECK_CLANG NAMES clang clang-16 clang-15 clang-14)
  find_path(ORVALISE_GNUSTEP_INCLUDE_DIR AppKit/NSPasteboard.h PATHS /usr/include/GNUstep /usr/local/include/GNUstep)
  find_path(ORVALISE_BLOCKS_INCLUDE_DIR Block.h)
  # GNUstep on Debian is built for GCC's Objective-C runtime, whose headers
  # live in GCC's private include directory.
  file(GLOB _objc_headers /usr/lib/gcc/*/*/include/objc/objc.h)
  list(SORT _objc_headers COMPARE NATURAL)
  list(POP_BACK _objc_headers _objc_header)
  if(NOT ORVALISE_MAC_CHECK_CLANG OR NOT ORVALISE_GNUSTEP_INCLUDE_DIR OR NOT ORVALISE_BLOCKS_INCLUDE_DIR
     OR NOT _objc_header)
    message(FATAL_ERROR "The macOS source check needs clang, libgnustep-gui-dev and libblocksruntime-dev "
                        "(run scripts/setup), or -DORVALISE_CHECK_MAC_SOURCES=OFF.")
  endif()
  get_filename_component(_objc_dir ${_objc_header} DIRECTORY)
  get_filename_component(_gcc_include_dir ${_objc_dir} DIRECTORY)
  set(${out}
      ${ORVALISE_MAC_CHECK_CLANG} -x objective-c++ -std=c++20 -fsyntax-only
      -fobjc-arc -fblocks -fobjc-runtime=gnustep-2.0
      -Wall -Wextra -Werror
      -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1
      -I${_orvalise_mac_check_dir}
      -isystem ${ORVALISE_GNUSTEP_INCLUDE_DIR}
      # After clang's own headers, so only objc/ is taken from GCC's directory.
      -idirafter ${_gcc_include_dir}
      -include ${_orvalise_mac_check_dir}/macos_overlay.h
      -I${PROJECT_SOURCE_DIR}
      PARENT_SCOPE)
endfunction()

function(orvalise_check_mac_sources)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "SOURCES")
  if(NOT arg_NAME OR NOT arg_SOURCES OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvalise_check_mac_sources(NAME <name> SOURCES <files...>)")
  endif()
  if(APPLE OR NOT ORVALISE_CHECK_MAC_SOURCES)
    return()
  endif()
  _orvalise_mac_check_command(command)
  set(stamps)
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    string(MAKE_C_IDENTIFIER ${relative} stem)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/mac_check/${stem}.stamp)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${command} -MD -MF ${stamp}.d -MT ${stamp} ${source}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${source} ${_orvalise_mac_check_dir}/macos_overlay.h
      DEPFILE ${stamp}.d
      COMMENT "Checking ${relative} against the macOS API"
      VERBATIM)
    list(APPEND stamps ${stamp})
  endforeach()
  add_custom_target(mac_check_${arg_NAME} ALL DEPENDS ${stamps})
endfunction()

# Proves that the check catches what it is for: each file under rejected/
# must fail with the error named in its first line ("// expect: <text>").
function(orvalise_test_mac_source_check)
  if(APPLE OR NOT ORVALISE_CHECK_MAC_SOURCES)
    return()
  endif()
  _orvalise_mac_check_command(command)
  file(GLOB rejected ${_orvalise_mac_check_dir}/rejected/*.mm)
  foreach(source IN LISTS rejected)
    file(STRINGS ${source} expectation LIMIT_COUNT 1 REGEX "^// expect: ")
    string(REPLACE "// expect: " "" expectation "${expectation}")
    get_filename_component(name ${source} NAME_WE)
    add_test(NAME mac_check_rejects_${name} COMMAND ${command} ${source})
    set_tests_properties(mac_check_rejects_${name} PROPERTIES PASS_REGULAR_EXPRESSION "error: ${expectation}")
  endforeach()
endfunction()
