# cpp-httplib for the bridge, with nothing linked that the bridge does not use.
#
# Its pkg-config file adds OpenSSL, zlib and brotli. The bridge serves plain
# HTTP on loopback and needs none of them, and on a user's Mac they exist only
# where Homebrew put them: a bridge linked to them is killed by the loader at
# launch. A header-only install (Homebrew's) is therefore used by its header
# alone, with TLS and compression off. Debian instead ships the library
# compiled with both on; the header must then see the same settings, since
# they change the layout of its types, and what that library loads is
# Debian's to provide.
include_guard(GLOBAL)

find_path(CPP_HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
find_library(CPP_HTTPLIB_LIBRARY cpp-httplib)
add_library(orvalise_cpp_httplib INTERFACE)
target_include_directories(orvalise_cpp_httplib SYSTEM INTERFACE ${CPP_HTTPLIB_INCLUDE_DIR})
target_link_libraries(orvalise_cpp_httplib INTERFACE Threads::Threads)
if(CPP_HTTPLIB_LIBRARY)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CPP_HTTPLIB REQUIRED cpp-httplib)
  list(FILTER CPP_HTTPLIB_CFLAGS_OTHER INCLUDE REGEX "^-DCPPHTTPLIB_")
  list(TRANSFORM CPP_HTTPLIB_CFLAGS_OTHER REPLACE "^-D" "")
  target_compile_definitions(orvalise_cpp_httplib INTERFACE ${CPP_HTTPLIB_CFLAGS_OTHER})
  target_link_libraries(orvalise_cpp_httplib INTERFACE ${CPP_HTTPLIB_LIBRARY})
endif()
