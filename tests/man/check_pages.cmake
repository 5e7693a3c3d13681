# Fails when a formatted manual page is not the one its Markdown source gives, that is,
# when a page man/NAME.1.md was edited without running tools/scripts/gen_man.sh, or when
# a SYNOPSIS holds two forms in one paragraph (pandoc runs them together on one line).
#
#   cmake -DROOT=<source tree> -DPANDOC=<pandoc> -DOUT=<scratch directory> -P check_pages.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${OUT})
file(GLOB sources RELATIVE ${ROOT}/man ${ROOT}/man/*.1.md)
if(NOT sources)
  message(FATAL_ERROR "no manual page sources in ${ROOT}/man")
endif()

# Every page as man, zephalor's also as HTML (for the Windows package).
set(pages "")
foreach(md IN LISTS sources)
  string(REGEX REPLACE "\\.md$" "" page "${md}")
  list(APPEND pages "${md}|man|${page}")
endforeach()
list(APPEND pages "zephalor.1.md|html|zephalor.1.html")

set(stale "")
foreach(entry IN LISTS pages)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 md)
  list(GET parts 1 format)
  list(GET parts 2 page)
  execute_process(COMMAND ${PANDOC} -s -f markdown-smart -t ${format} ${ROOT}/man/${md} -o ${OUT}/${page}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pandoc failed on man/${md}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${page} ${ROOT}/man/${page}
                  RESULT_VARIABLE differs)
  if(differs)
    string(APPEND stale " man/${page}")
  endif()
endforeach()

set(run_together "")
foreach(md IN LISTS sources)
  file(READ ${ROOT}/man/${md} text)
  string(REGEX MATCH "\n# SYNOPSIS\n+([^#]*)" synopsis "${text}")
  string(STRIP "${CMAKE_MATCH_1}" synopsis)
  if(synopsis STREQUAL "")
    string(APPEND run_together " man/${md} (no SYNOPSIS)")
  elseif(synopsis MATCHES "[^\n]\n[^\n]")
    string(APPEND run_together " man/${md}")
  endif()
endforeach()

if(stale)
  message(SEND_ERROR "not formatted from their sources:${stale}; run tools/scripts/gen_man.sh")
endif()
if(run_together)
  message(SEND_ERROR "a SYNOPSIS with two forms in one paragraph (put a blank line between):${run_together}")
endif()
if(stale OR run_together)
  message(FATAL_ERROR "manual pages to fix")
endif()
list(TRANSFORM pages REPLACE "^.*\\|" "man/")
list(JOIN pages ", " checked)
message(STATUS "formatted from their sources, one SYNOPSIS form a line: ${checked}")
