# Fails unless ORVALISE_WEB_APP_ORIGIN is a bare origin: scheme, host and an
# optional port, no path and no trailing slash. Appending "/#export" must give
# the export page, and the value must equal what a browser sends as "Origin".
# Included by WebAppOrigin.cmake; also runs alone with -P, for its tests.

if(NOT ORVALISE_WEB_APP_ORIGIN MATCHES
   "^[a-z][a-z0-9+.-]*://([A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*(:[0-9]+)?$")
  message(FATAL_ERROR "ORVALISE_WEB_APP_ORIGIN must be an absolute origin such as https://app.example.com "
                      "(no path, no trailing slash), not \"${ORVALISE_WEB_APP_ORIGIN}\"")
endif()
