# The web app's origin, fixed at build time: the helper sends it as the
# "Origin" of its status request and opens it, and the bridge allows exactly it.
include_guard(GLOBAL)

set(ORVALISE_WEB_APP_ORIGIN "https://orvalise.example" CACHE STRING
    "Origin of the web app as browsers send it (lower-case scheme://host[:port], no default port, no path)")

include(${CMAKE_CURRENT_LIST_DIR}/CheckWebAppOrigin.cmake)

set(_orvalise_origin_dir ${PROJECT_BINARY_DIR}/generated/web_app_origin)
configure_file(${CMAKE_CURRENT_LIST_DIR}/web_app_origin.h.in ${_orvalise_origin_dir}/web_app_origin.h @ONLY)
add_library(orvalise_web_app_origin INTERFACE)
target_include_directories(orvalise_web_app_origin INTERFACE ${_orvalise_origin_dir})
