# Fails when a unit of the program includes a layer above its own. The layers
# from the bottom: common and platform, console, fileio, hostrecords,
# doorfile, driver; a layer may include only itself and the layers below it.
set(order common platform console fileio hostrecords doorfile driver)
# common and platform are both leaves: neither may include the other's
# layers above, and common includes only itself.
set(allowed_common common)
set(allowed_platform common platform)
set(allowed_console common platform console)
set(allowed_fileio common platform console fileio)
set(allowed_hostrecords common platform console fileio hostrecords)
set(allowed_doorfile common platform console fileio hostrecords doorfile)
set(allowed_driver ${order})

set(faults "")
foreach(layer IN LISTS order)
  file(GLOB units ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp)
  foreach(unit IN LISTS units)
    file(STRINGS ${unit} includes REGEX "^#include \"[a-z]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([a-z]+)/.*" "\\1" target "${line}")
      list(FIND order ${target} known)
      list(FIND allowed_${layer} ${target} fits)
      if(known GREATER_EQUAL 0 AND fits LESS 0)
        file(RELATIVE_PATH name ${ROOT} ${unit})
        string(APPEND faults "  ${name}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "includes that reach up a layer:\n${faults}")
endif()
