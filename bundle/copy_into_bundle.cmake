# cmake -DSOURCE=<file> -DDESTINATION=<file> -P copy_into_bundle.cmake
#
# Copies SOURCE to DESTINATION when they differ. The copy is written beside
# the destination and renamed over it, so a program that is running from the
# old file keeps running and the new file is never seen half written.
if(NOT SOURCE OR NOT DESTINATION)
  message(FATAL_ERROR "copy_into_bundle.cmake needs SOURCE and DESTINATION")
endif()

if(EXISTS "${DESTINATION}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${SOURCE}" "${DESTINATION}"
                  RESULT_VARIABLE differ OUTPUT_QUIET ERROR_QUIET)
  if(differ EQUAL 0)
    return()
  endif()
endif()

get_filename_component(folder "${DESTINATION}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
set(partial "${DESTINATION}.partial")
file(COPY_FILE "${SOURCE}" "${partial}")
file(RENAME "${partial}" "${DESTINATION}")
