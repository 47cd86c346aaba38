# Fails unless ORVALISE_WEB_APP_ORIGIN is an origin exactly as a browser sends
# it in "Origin": lower-case scheme and host, a port only when it is not the
# scheme's default, no user info, path, query, fragment or trailing slash.
# The bridge compares the header with this text byte for byte, and appending
# "/#export" must give the export page.
# Included by WebAppOrigin.cmake; also runs alone with -P, for its tests.

set(_orvalise_origin "${ORVALISE_WEB_APP_ORIGIN}")
set(_orvalise_label "[a-z0-9]([a-z0-9-]*[a-z0-9])?")
set(_orvalise_origin_accepted FALSE)
# Groups: 1 scheme, 6 port digits (no leading zero, so never empty or 0).
if(_orvalise_origin MATCHES
   "^([a-z][a-z0-9+.-]*)://${_orvalise_label}(\\.${_orvalise_label})*(:([1-9][0-9]*))?$")
  set(_orvalise_scheme "${CMAKE_MATCH_1}")
  set(_orvalise_port "${CMAKE_MATCH_6}")
  string(LENGTH "${_orvalise_port}" _orvalise_port_digits)
  if(_orvalise_port STREQUAL "")
    set(_orvalise_origin_accepted TRUE)
  elseif(_orvalise_port_digits LESS_EQUAL 5 AND _orvalise_port LESS_EQUAL 65535
         AND NOT (_orvalise_scheme STREQUAL "http" AND _orvalise_port STREQUAL "80")
         AND NOT (_orvalise_scheme STREQUAL "https" AND _orvalise_port STREQUAL "443"))
    set(_orvalise_origin_accepted TRUE)
  endif()
endif()

if(NOT _orvalise_origin_accepted)
  message(FATAL_ERROR
    "ORVALISE_WEB_APP_ORIGIN must be an absolute origin as browsers send it: scheme://host or "
    "scheme://host:port, scheme and host in lower case, a port from 1 to 65535 without leading zeros and "
    "never the scheme's default (80 for http, 443 for https), and no user info, path, query, fragment or "
    "trailing slash; for example https://app.example.com or http://localhost:8080, "
    "not \"${ORVALISE_WEB_APP_ORIGIN}\"")
endif()
