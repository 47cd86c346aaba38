# Compile-only check, from Linux, of the code that only a Mac builds, so that a
# misspelled selector, a wrong type or a Linux-only call breaks the build here
# instead of on the next Mac build. Two kinds of source:
#
# - Objective-C++ (*.mm): compiled with clang against GNUstep's Foundation and
#   AppKit headers plus a short overlay of the newer macOS API that GNUstep
#   lacks (mac-check/), with the same Objective-C flags as the Mac build.
# - C++ as a Mac compiles it: __APPLE__ defined, __linux__ not, against the
#   Linux C library wrapped by stand-ins for macOS's own headers
#   (mac-check/darwin/): the Darwin-only calls declared with their published
#   signatures, the Linux-only ones hidden.
#
#   orvalise_check_mac_sources(NAME <name> SOURCES <files...> [TARGET <target>])
#
# adds the target mac_check_<name> to the default build; with TARGET, the C++
# sources see that target's include directories and definitions. On Apple the
# sources are compiled for real and the function does nothing; it does nothing
# either in a build without tests (BUILD_TESTING off), which only makes what
# ships.

include_guard(GLOBAL)

option(ORVALISE_CHECK_MAC_SOURCES "Compile-check the macOS code from other systems" ON)

set(_orvalise_mac_check_dir ${CMAKE_CURRENT_LIST_DIR}/mac-check)

# Linux headers that do not exist on macOS: including one fails as on a Mac.
set(_orvalise_linux_only_headers
    sys/prctl.h sys/epoll.h sys/inotify.h sys/sendfile.h sys/eventfd.h sys/signalfd.h sys/timerfd.h
    sys/vfs.h sys/statfs.h sys/sysinfo.h linux/fs.h malloc.h)

function(_orvalise_find_mac_check_clang)
  find_program(ORVALISE_MAC_CHECK_CLANG NAMES clang clang-16 clang-15 clang-14)
  if(NOT ORVALISE_MAC_CHECK_CLANG)
    message(FATAL_ERROR "The macOS source check needs clang (run scripts/setup), or -DORVALISE_CHECK_MAC_SOURCES=OFF.")
  endif()
endfunction()

# Sets `out` to the Objective-C++ compile command, without the source.
function(_orvalise_objcxx_check_command out)
  _orvalise_find_mac_check_clang()
  find_path(ORVALISE_GNUSTEP_INCLUDE_DIR AppKit/NSPasteboard.h PATHS /usr/include/GNUstep /usr/local/include/GNUstep)
  find_path(ORVALISE_BLOCKS_INCLUDE_DIR Block.h)
  # GNUstep on Debian is built for GCC's Objective-C runtime, whose headers
  # live in GCC's private include directory.
  file(GLOB _objc_headers /usr/lib/gcc/*/*/include/objc/objc.h)
  list(SORT _objc_headers COMPARE NATURAL)
  list(POP_BACK _objc_headers _objc_header)
  if(NOT ORVALISE_GNUSTEP_INCLUDE_DIR OR NOT ORVALISE_BLOCKS_INCLUDE_DIR OR NOT _objc_header)
    message(FATAL_ERROR "The macOS source check needs libgnustep-gui-dev and libblocksruntime-dev "
                        "(run scripts/setup), or -DORVALISE_CHECK_MAC_SOURCES=OFF.")
  endif()
  get_filename_component(_objc_dir ${_objc_header} DIRECTORY)
  get_filename_component(_gcc_include_dir ${_objc_dir} DIRECTORY)
  set(${out}
      ${ORVALISE_MAC_CHECK_CLANG} -x objective-c++ -std=c++20 -fsyntax-only
      ${ORVALISE_OBJCXX_FLAGS}
      # Blocks are on by default only for Apple targets.
      -fblocks -fobjc-runtime=gnustep-2.0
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

# Sets `out` to the command that compiles C++ as a Mac would, without the
# source.
function(_orvalise_darwin_check_command out)
  _orvalise_find_mac_check_clang()
  set(missing ${PROJECT_BINARY_DIR}/mac_check/linux-only-headers)
  foreach(header IN LISTS _orvalise_linux_only_headers)
    if(NOT EXISTS ${missing}/${header})
      file(WRITE ${missing}/${header} "#error \"<${header}> does not exist on macOS\"\n")
    endif()
  endforeach()
  set(${out}
      ${ORVALISE_MAC_CHECK_CLANG} -x c++ -std=c++20 -fsyntax-only -Wall -Wextra -Werror
      -D__APPLE__=1 -D__MACH__=1
      -U__linux__ -U__linux -Ulinux -U__gnu_linux__ -U__unix__ -U__unix -Uunix
      -I${missing} -I${_orvalise_mac_check_dir}/darwin
      PARENT_SCOPE)
endfunction()

function(orvalise_check_mac_sources)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;TARGET" "SOURCES")
  if(NOT arg_NAME OR NOT arg_SOURCES OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvalise_check_mac_sources(NAME <name> SOURCES <files...> [TARGET <target>])")
  endif()
  if(APPLE OR NOT ORVALISE_CHECK_MAC_SOURCES OR NOT BUILD_TESTING)
    return()
  endif()
  _orvalise_objcxx_check_command(objcxx_command)
  _orvalise_darwin_check_command(darwin_command)
  set(target_flags)
  if(arg_TARGET)
    # Without the empty entries that conditions of imported targets leave.
    set(includes "$<FILTER:$<TARGET_PROPERTY:${arg_TARGET},INCLUDE_DIRECTORIES>,INCLUDE,.>")
    set(definitions "$<FILTER:$<TARGET_PROPERTY:${arg_TARGET},COMPILE_DEFINITIONS>,INCLUDE,.>")
    set(target_flags "$<$<BOOL:${includes}>:-I$<JOIN:${includes},$<SEMICOLON>-I>>"
                     "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},$<SEMICOLON>-D>>")
  endif()
  set(stamps)
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    string(MAKE_C_IDENTIFIER ${relative} stem)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/mac_check/${stem}.stamp)
    if(source MATCHES "\\.mm$")
      set(command ${objcxx_command} -MD -MF ${stamp}.d -MT ${stamp} ${source})
    else()
      set(command ${darwin_command} ${target_flags} -MD -MF ${stamp}.d -MT ${stamp} ${source})
    endif()
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${command}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${source}
      DEPFILE ${stamp}.d
      COMMENT "Checking ${relative} as macOS builds it"
      COMMAND_EXPAND_LISTS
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
  _orvalise_objcxx_check_command(objcxx_command)
  _orvalise_darwin_check_command(darwin_command)
  file(GLOB rejected ${_orvalise_mac_check_dir}/rejected/*.mm ${_orvalise_mac_check_dir}/rejected/*.cc)
  foreach(source IN LISTS rejected)
    file(STRINGS ${source} expectation LIMIT_COUNT 1 REGEX "^// expect: ")
    string(REPLACE "// expect: " "" expectation "${expectation}")
    string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" expectation "${expectation}")
    get_filename_component(name ${source} NAME_WE)
    if(source MATCHES "\\.mm$")
      add_test(NAME mac_check_rejects_${name} COMMAND ${objcxx_command} ${source})
    else()
      add_test(NAME mac_check_rejects_${name} COMMAND ${darwin_command} ${source})
    endif()
    set_tests_properties(mac_check_rejects_${name} PROPERTIES PASS_REGULAR_EXPRESSION "error: ${expectation}")
  endforeach()
endfunction()
