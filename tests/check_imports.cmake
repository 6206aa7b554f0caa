# Fails when the program imports a transcendental function from the C
# library: the engine computes its own, the same on every machine.
#   cmake -DNM=nm -DBINARY=path/to/qelwav -P check_imports.cmake
execute_process(COMMAND ${NM} -D --undefined-only ${BINARY} OUTPUT_VARIABLE imports RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -D ${BINARY} failed (${status})")
endif()
set(found "")
foreach(name sin cos sincos atan pow exp2 sinf cosf sincosf atanf powf exp2f)
  if(imports MATCHES "(^|\n)[ \t]*U ${name}(@[^\n]*)?(\n|$)")
    list(APPEND found ${name})
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "${BINARY} imports ${found} from the C library")
endif()
message(STATUS "${BINARY}: no transcendental function imported")
