# One floor's check (cmake/floors.cmake): with the floor's include paths (FLAGS, a response file),
# a source including ALLOWED must compile, and one including REFUSED (a header of a floor above)
# must fail because that header is not found, not for any other reason.
#   cmake -DCOMPILER=<c++> -DFLAGS=<file> -DALLOWED=<header> [-DREFUSED=<header>] -DWORK=<dir>
#         -P check_floor.cmake
file(MAKE_DIRECTORY ${WORK})

function(compile header out_result out_output)
  file(WRITE ${WORK}/probe.cpp "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} -std=c++23 @${FLAGS} -fsyntax-only ${WORK}/probe.cpp
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

compile(${ALLOWED} result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "including ${ALLOWED} should compile:\n${output}")
endif()
if(REFUSED)
  compile(${REFUSED} result output)
  string(FIND "${output}" "${REFUSED}: No such file" found)
  if(result EQUAL 0 OR found EQUAL -1)
    message(FATAL_ERROR "including ${REFUSED} should fail as a missing file:\n${output}")
  endif()
  message(STATUS "${ALLOWED} compiles, ${REFUSED} is not found")
else()
  message(STATUS "${ALLOWED} compiles; no floor above is out of sight")
endif()
