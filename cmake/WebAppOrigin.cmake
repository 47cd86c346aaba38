# The web app's origin, fixed at build time: the helper sends it as the
# "Origin" of its status request and opens it, and the bridge allows exactly it.
include_guard(GLOBAL)

set(ORVALISE_WEB_APP_ORIGIN "https://orvalise.example" CACHE STRING
    "Origin of the web app as browsers send it (lower-case scheme://host[:port], no default port, no path)")

include(${CMAKE_CURRENT_LIST_DIR}/CheckWebAppOrigin.cmake)

# An interface library whose web_app_origin.h holds `origin`. The released
# programs use the setting above; test builds use an origin of their own.
function(orvalise_add_web_app_origin target origin)
  set(ORVALISE_WEB_APP_ORIGIN ${origin})
  include(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CheckWebAppOrigin.cmake)
  set(directory ${PROJECT_BINARY_DIR}/generated/${target})
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/web_app_origin.h.in ${directory}/web_app_origin.h @ONLY)
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${directory})
endfunction()

orvalise_add_web_app_origin(orvalise_web_app_origin ${ORVALISE_WEB_APP_ORIGIN})
