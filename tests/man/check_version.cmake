# Fails when a manual page's footer names another version than the build's (project() in
# the top CMakeLists.txt, the one place the version is set).
#
#   cmake -DROOT=<source tree> -DVERSION=<version> -P check_version.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB pages ${ROOT}/man/*.1.md)
set(wrong "")
foreach(page IN LISTS pages)
  file(STRINGS ${page} footer REGEX "^footer:")
  if(NOT footer STREQUAL "footer: zephalor ${VERSION}")
    get_filename_component(name ${page} NAME)
    string(APPEND wrong " man/${name} (${footer})")
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "not of version ${VERSION}:${wrong}; edit the footer and run tools/scripts/gen_man.sh")
endif()
message(STATUS "the manual pages are of version ${VERSION}")
