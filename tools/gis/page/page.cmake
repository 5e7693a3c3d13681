# The page writer of zephalor-gis (OUTPUT.html), part of its library. Its fixed parts are
# made at build time into page_assets.cpp: the map library from npm (`npm ci` on the
# pinned package-lock.json, when node and npm are found), the viewer's own script and
# style, and the GSHHG coasts, lakes and borders through GMT (`gmt coast -M`, when GMT
# and its GSHHG data are found). Without node and npm zephalor-gis writes no page.
set(zephalor_page_src ${CMAKE_CURRENT_SOURCE_DIR}/page)
set(zephalor_page_gen ${CMAKE_CURRENT_BINARY_DIR}/page)
file(MAKE_DIRECTORY ${zephalor_page_gen})
find_package(ZLIB QUIET)
find_program(ZEPHALOR_NODE node)
find_program(ZEPHALOR_NPM npm)
find_program(ZEPHALOR_GMT gmt)
target_sources(zephalor_gis PRIVATE page/page_writer.cpp page/page_writer.h page/page_data.cpp
               page/page_data.h page/page_grid.cpp page/page_grid.h page/page_assets.h
               ${zephalor_page_gen}/page_assets.cpp)
if(NOT ZLIB_FOUND)
  message(FATAL_ERROR "zephalor-gis: zlib not found (Debian zlib1g-dev)")
endif()
target_link_libraries(zephalor_gis PRIVATE ZLIB::ZLIB)

set(ZEPHALOR_PAGE_VIEWER OFF CACHE INTERNAL "")
if(ZEPHALOR_NODE AND ZEPHALOR_NPM)
  set(ZEPHALOR_PAGE_VIEWER ON CACHE INTERNAL "")
  set(zephalor_page_modules ${zephalor_page_gen}/node_modules)
  add_custom_command(
    OUTPUT ${zephalor_page_gen}/npm-ci.stamp
    COMMAND ${CMAKE_COMMAND} -E copy ${zephalor_page_src}/web/package.json ${zephalor_page_src}/web/package-lock.json
            ${zephalor_page_gen}
    COMMAND ${ZEPHALOR_NPM} ci --no-audit --no-fund --ignore-scripts --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${zephalor_page_gen}/npm-ci.stamp
    BYPRODUCTS ${zephalor_page_modules}/leaflet/dist/leaflet.js ${zephalor_page_modules}/leaflet/dist/leaflet.css
               ${zephalor_page_modules}/leaflet/LICENSE
    WORKING_DIRECTORY ${zephalor_page_gen}
    DEPENDS ${zephalor_page_src}/web/package.json ${zephalor_page_src}/web/package-lock.json
    COMMENT "npm ci: the web page's map library"
    VERBATIM)
  set(zephalor_page_base)
  set(zephalor_page_base_files)
  if(ZEPHALOR_GMT AND EXISTS /usr/share/gmt-gshhg/binned_GSHHS_l.nc)
    add_custom_command(
      OUTPUT ${zephalor_page_gen}/shore.txt ${zephalor_page_gen}/borders.txt ${zephalor_page_gen}/states.txt
      COMMAND ${CMAKE_COMMAND} -DGMT=${ZEPHALOR_GMT} -DOUT=${zephalor_page_gen} -P
              ${zephalor_page_src}/gshhg_lines.cmake
      WORKING_DIRECTORY ${zephalor_page_gen}
      DEPENDS ${zephalor_page_src}/gshhg_lines.cmake
      COMMENT "gmt coast: the GSHHG coasts, lakes and borders of the web page"
      VERBATIM)
    set(zephalor_page_base --shore ${zephalor_page_gen}/shore.txt --borders ${zephalor_page_gen}/borders.txt
        --states ${zephalor_page_gen}/states.txt)
    set(zephalor_page_base_files ${zephalor_page_gen}/shore.txt ${zephalor_page_gen}/borders.txt ${zephalor_page_gen}/states.txt)
  else()
    message(STATUS "zephalor-gis web page: GMT with its GSHHG data (Debian gmt, gmt-gshhg-low) not found, "
                   "pages without a base map")
  endif()
  add_executable(embed_assets page/embed_assets.cpp)
  target_link_libraries(embed_assets PRIVATE zephalor_warnings)
  # A tool of the build, not a program: beside what it makes, not among the programs.
  set_target_properties(embed_assets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${zephalor_page_gen})
  set(zephalor_page_parts ${zephalor_page_src}/web/viewer.js ${zephalor_page_src}/web/viewer.css
      ${zephalor_page_src}/web/page.html ${zephalor_page_src}/web/licences.txt)
  add_custom_command(
    OUTPUT ${zephalor_page_gen}/page_assets.cpp
    COMMAND embed_assets ${zephalor_page_gen}/page_assets.cpp "Leaflet 1.9.4"
            --script ${zephalor_page_modules}/leaflet/dist/leaflet.js ${zephalor_page_src}/web/viewer.js
            --style ${zephalor_page_modules}/leaflet/dist/leaflet.css ${zephalor_page_src}/web/viewer.css
            --template ${zephalor_page_src}/web/page.html
            --licences ${zephalor_page_src}/web/licences.txt ${zephalor_page_modules}/leaflet/LICENSE
            ${zephalor_page_base}
    DEPENDS embed_assets ${zephalor_page_gen}/npm-ci.stamp ${zephalor_page_parts}
            ${zephalor_page_base_files}
    COMMENT "The web page's fixed parts"
    VERBATIM)
  # The browser tests' driver (puppeteer-core, a development dependency) lies here too.
  set(ZEPHALOR_PAGE_MODULES ${zephalor_page_modules} CACHE INTERNAL "")
else()
  message(STATUS "zephalor-gis web page: node and npm not found, skipped")
  file(WRITE ${zephalor_page_gen}/page_assets.cpp.new
       "// Without node and npm at build time: no viewer.\n"
       "#include \"tools/gis/page/page_assets.h\"\n"
       "namespace zephalor::gis::page_assets {\n"
       "const bool kViewer = false;\nconst std::string_view kLibrary, kScript, kStyle, kScriptHash, kStyleHash,\n"
       "    kTemplate, kLicences, kCoast;\n}\n")
  file(COPY_FILE ${zephalor_page_gen}/page_assets.cpp.new ${zephalor_page_gen}/page_assets.cpp ONLY_IF_DIFFERENT)
endif()
