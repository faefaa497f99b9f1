# Shared compile settings and helpers.

if(WIN32)
  set(ZAV_OS_SUFFIX win32)
  set(ZAV_OTHER_SUFFIX posix)
else()
  set(ZAV_OS_SUFFIX posix)
  set(ZAV_OTHER_SUFFIX win32)
endif()

add_library(zav_options INTERFACE)
target_compile_options(zav_options INTERFACE -Wall -Wextra -Wpedantic)
if(ZAV_WERROR)
  target_compile_options(zav_options INTERFACE -Werror)
endif()
if(ZAV_SANITIZE)
  string(REPLACE ";" "," _zav_san "${ZAV_SANITIZE}")
  target_compile_options(zav_options INTERFACE -fsanitize=${_zav_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(zav_options INTERFACE -fsanitize=${_zav_san})
endif()

# Collects the sources of one subsystem folder: every .cpp, minus the other OS's
# platform files. New files are picked up without editing CMake.
function(zav_collect_sources out dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER _srcs EXCLUDE REGEX "_${ZAV_OTHER_SUFFIX}\\.cpp$")
  list(FILTER _srcs EXCLUDE REGEX "_test\\.cpp$")
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

function(zav_stage_resources)
  file(GLOB_RECURSE _res CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/resources ${PROJECT_SOURCE_DIR}/resources/*)
  set(_outs)
  foreach(_f IN LISTS _res)
    set(_out ${ZAV_RUNTIME_DIR}/${_f})
    add_custom_command(OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/resources/${_f} ${_out}
      DEPENDS ${PROJECT_SOURCE_DIR}/resources/${_f})
    list(APPEND _outs ${_out})
  endforeach()
  add_custom_target(zav_resources ALL DEPENDS ${_outs})
endfunction()
