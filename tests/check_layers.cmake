# Fails when a file of engine/ includes a header of a unit folder: the engine
# reaches the instruments and effects only through the unit registry.
#   cmake -DSOURCE_DIR=path/to/repository -P check_layers.cmake
file(GLOB_RECURSE engine_files ${SOURCE_DIR}/engine/*.h ${SOURCE_DIR}/engine/*.cpp)
set(found "")
foreach(path ${engine_files})
  file(STRINGS ${path} includes REGEX "^#include \"(instruments|effects|units)/")
  foreach(line ${includes})
    file(RELATIVE_PATH name ${SOURCE_DIR} ${path})
    list(APPEND found "${name}: ${line}")
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "engine/ includes unit folders:\n  ${text}")
endif()
list(LENGTH engine_files count)
message(STATUS "engine/: ${count} files, none includes a unit folder")
