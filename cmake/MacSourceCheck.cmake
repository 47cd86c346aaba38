# Compile-only check, from Linux, of the code that only a Mac builds, so that a
# misspelled selector, a wrong type or a Linux-only call breaks the build here
# instead of on the next Mac build. Both kinds of source are compiled as Xcode
# compiles them: clang for an Apple target (arm64-apple-macos<deployment
# target>) against LLVM's libc++ with Apple's availability markup switched on,
# so that a standard library call the deployment target's libc++ lacks
# (floating-point std::to_chars before 13.3, say) and an unguarded call of
# newer macOS API are the same hard errors as on a Mac. Below libc++ is the
# Linux C library (for arm64) wrapped by stand-ins for macOS's own headers
# (mac-check/darwin/): the Darwin-only calls declared with their published
# signatures, the Linux-only ones hidden.
#
# - Objective-C++ (*.mm): for Apple's Objective-C runtime, against GNUstep's
#   Foundation and AppKit headers plus a short overlay of the newer macOS API
#   that GNUstep lacks (mac-check/), with the same Objective-C flags as the
#   Mac build.
# - C++: with the target's include directories and definitions.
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
    sys/vfs.h sys/statfs.h sys/sysinfo.h sys/sysmacros.h linux/fs.h malloc.h)

# The libc++ of the C++ check, with a clang of the same release (libc++
# supports only recent clangs). The newest Debian 12 has.
set(ORVALISE_MAC_CHECK_LLVM_VERSION 22 CACHE STRING "LLVM release whose clang and libc++ check the C++ a Mac builds")

# Sets `out` to what both kinds of source are compiled with: clang for an
# Apple target over libc++ with Apple's availability markup, glibc's arm64
# headers and the Darwin stand-ins.
function(_orvalise_apple_target_command out)
  set(version ${ORVALISE_MAC_CHECK_LLVM_VERSION})
  find_program(ORVALISE_MAC_CHECK_CXX NAMES clang-${version} PATHS /usr/lib/llvm-${version}/bin)
  find_path(ORVALISE_MAC_CHECK_LIBCXX_DIR __config_site PATHS /usr/lib/llvm-${version}/include/c++/v1 NO_DEFAULT_PATH)
  # arm64, the first of the two architectures a Mac builds: glibc's headers
  # for it.
  find_path(ORVALISE_MAC_CHECK_ARM64_LIBC_DIR bits/libc-header-start.h PATHS /usr/aarch64-linux-gnu/include
            NO_DEFAULT_PATH)
  if(NOT ORVALISE_MAC_CHECK_CXX OR NOT ORVALISE_MAC_CHECK_LIBCXX_DIR OR NOT ORVALISE_MAC_CHECK_ARM64_LIBC_DIR)
    message(FATAL_ERROR "The macOS source check needs clang-${version}, libc++-${version}-dev and "
                        "libc6-dev-arm64-cross (run scripts/setup), or -DORVALISE_CHECK_MAC_SOURCES=OFF.")
  endif()
  execute_process(COMMAND ${ORVALISE_MAC_CHECK_CXX} -print-resource-dir OUTPUT_VARIABLE resource_dir
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

  set(missing ${PROJECT_BINARY_DIR}/mac_check/linux-only-headers)
  foreach(header IN LISTS _orvalise_linux_only_headers)
    if(NOT EXISTS ${missing}/${header})
      file(WRITE ${missing}/${header} "#error \"<${header}> does not exist on macOS\"\n")
    endif()
  endforeach()

  # Debian builds libc++ without the availability markup that Apple's has:
  # the same configuration with it on.
  set(config_site ${PROJECT_BINARY_DIR}/mac_check/libc++/__config_site)
  file(READ ${ORVALISE_MAC_CHECK_LIBCXX_DIR}/__config_site debian_site)
  set(off "#define _LIBCPP_HAS_VENDOR_AVAILABILITY_ANNOTATIONS 0")
  string(FIND "${debian_site}" "${off}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${ORVALISE_MAC_CHECK_LIBCXX_DIR}/__config_site lacks \"${off}\": the macOS check "
                        "cannot switch on Apple's availability markup in this libc++.")
  endif()
  string(REPLACE "${off}" "#define _LIBCPP_HAS_VENDOR_AVAILABILITY_ANNOTATIONS 1" apple_site "${debian_site}")
  set(written)
  if(EXISTS ${config_site})
    file(READ ${config_site} written)
  endif()
  if(NOT written STREQUAL apple_site)
    file(WRITE ${config_site} "${apple_site}")
  endif()

  get_filename_component(config_site_dir ${config_site} DIRECTORY)
  set(${out}
      ${ORVALISE_MAC_CHECK_CXX} -target arm64-apple-macos${CMAKE_OSX_DEPLOYMENT_TARGET}
      -std=c++20 -fsyntax-only -Wall -Wextra -Werror
      # macOS's headers declare everything unless told otherwise; glibc's
      # need this for the same.
      -D_GNU_SOURCE
      # Apple targets predefine these as nullability keywords, which glibc
      # uses as names of its own.
      -U__nonnull -U__nullable -U__null_unspecified
      -nostdinc
      -I${missing} -I${_orvalise_mac_check_dir}/darwin
      -isystem ${config_site_dir} -isystem ${ORVALISE_MAC_CHECK_LIBCXX_DIR}
      -isystem ${resource_dir}/include
      -isystem ${ORVALISE_MAC_CHECK_ARM64_LIBC_DIR}
      # Other libraries' headers (SQLite, RapidJSON, GoogleTest...).
      -idirafter /usr/include
      PARENT_SCOPE)
endfunction()

# Sets `out` to the Objective-C++ compile command, without the source.
function(_orvalise_objcxx_check_command out)
  _orvalise_apple_target_command(apple)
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
      ${apple} -x objective-c++
      ${ORVALISE_OBJCXX_FLAGS}
      # Apple's runtime, as Xcode compiles for: GNUstep's headers are only
      # declarations here.
      -fobjc-runtime=macosx
      -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1
      -I${_orvalise_mac_check_dir}
      -isystem ${ORVALISE_GNUSTEP_INCLUDE_DIR}
      # Last, so only objc/ is taken from GCC's directory.
      -idirafter ${_gcc_include_dir}
      -include ${_orvalise_mac_check_dir}/macos_overlay.h
      -I${PROJECT_SOURCE_DIR}
      PARENT_SCOPE)
endfunction()

# Sets `out` to the command that compiles C++ as a Mac would, without the
# source.
function(_orvalise_darwin_check_command out)
  _orvalise_apple_target_command(apple)
  set(${out} ${apple} -x c++ PARENT_SCOPE)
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
    # /usr/include comes last, after the C library for arm64.
    set(includes "$<FILTER:$<FILTER:$<TARGET_PROPERTY:${arg_TARGET},INCLUDE_DIRECTORIES>,INCLUDE,.>,EXCLUDE,^/usr/include/?$>")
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
