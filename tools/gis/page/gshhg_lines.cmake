# The GSHHG lines of the web page's base map, as the map picture of
# tools/scripts/plot_tracks.py draws them: at GMT's low resolution, every shore level
# (coasts, lakes, islands in lakes, ponds) of features of 500 km2 and more, the national
# and the state borders, as GMT's multi-segment text. Run with -DGMT=gmt -DOUT=directory.
execute_process(COMMAND ${GMT} coast -Rd -Dl -W -A500 -M OUTPUT_FILE ${OUT}/shore.txt RESULT_VARIABLE r1)
execute_process(COMMAND ${GMT} coast -Rd -Dl -N1 -M OUTPUT_FILE ${OUT}/borders.txt RESULT_VARIABLE r2)
execute_process(COMMAND ${GMT} coast -Rd -Dl -N2 -M OUTPUT_FILE ${OUT}/states.txt RESULT_VARIABLE r3)
if(NOT r1 EQUAL 0 OR NOT r2 EQUAL 0 OR NOT r3 EQUAL 0)
  message(FATAL_ERROR "gmt coast failed (${r1}, ${r2}, ${r3})")
endif()
