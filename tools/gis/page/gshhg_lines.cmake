# The GSHHG lines of the web page's base map at GMT's low resolution: every shore level
# (coasts, lakes, islands in lakes, ponds) and the national borders, as GMT's
# multi-segment text. Run with -DGMT=gmt -DOUT=directory.
execute_process(COMMAND ${GMT} coast -Rd -Dl -W -M OUTPUT_FILE ${OUT}/shore.txt RESULT_VARIABLE r1)
execute_process(COMMAND ${GMT} coast -Rd -Dl -N1 -M OUTPUT_FILE ${OUT}/borders.txt RESULT_VARIABLE r2)
if(NOT r1 EQUAL 0 OR NOT r2 EQUAL 0)
  message(FATAL_ERROR "gmt coast failed (${r1}, ${r2})")
endif()
