# Renders one scdoc page to roff and a compressed copy for installing, each
# written beside its final name and renamed only once complete, so that an
# interrupted or failed build never leaves a page that looks finished.
#
#   cmake -DSCDOC=<scdoc> -DGZIP=<gzip> -DSOURCE=<page.1.scd> -DPAGE=<page.1> -P ManPage.cmake
#
# writes <page.1> and <page.1>.gz. The compressed copy carries no name or
# time stamp (gzip -n), so that the same page always packs the same.

foreach(variable SCDOC GZIP SOURCE PAGE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "ManPage.cmake needs -D${variable}=...")
  endif()
endforeach()

function(_orvalise_run output)
  execute_process(COMMAND ${ARGN} OUTPUT_FILE ${output}.partial RESULT_VARIABLE result ERROR_VARIABLE errors
                  ${_orvalise_input})
  if(NOT result EQUAL 0)
    file(REMOVE ${output}.partial)
    message(FATAL_ERROR "${ARGV1} failed for ${SOURCE}: ${result}\n${errors}")
  endif()
  file(RENAME ${output}.partial ${output})
endfunction()

set(_orvalise_input INPUT_FILE ${SOURCE})
_orvalise_run(${PAGE} ${SCDOC})
set(_orvalise_input INPUT_FILE ${PAGE})
_orvalise_run(${PAGE}.gz ${GZIP} -9 -n -c)
