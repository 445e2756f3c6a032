# One floor's check (cmake/floors.cmake), with the floor's include paths (FLAGS, a response file)
# and its declarations (DECLARATIONS: the floor's file, then its parts'):
# - its code's includes are what its declarations allow (cmake/check_includes.cmake), each floor
#   it names is reached by them (directly or through the headers they include), each library it
#   names is included, and each library a header of another floor that they reach includes is one
#   that floor exports;
# - a source including one header of each floor it names, as its code includes them, compiles;
# - a source including a header of REFUSED (the first floor above it, the highest floor below it
#   that it does not name) fails because that header is not found, not for any other reason;
# - the include check refuses those headers and a header of every library the floor does not
#   name; the report names those the compiler would not find either, on the floor's include paths
#   and its own folders (IMPLICIT).
#   cmake -DCOMPILER=<c++> -DFLAGS=<file> -DDECLARATIONS=<file>;... [-DREFUSED=<header>;...]
#         -DIMPLICIT=<dir>;... -DWORK=<dir> -P check_floor.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/check_includes.cmake)
file(MAKE_DIRECTORY ${WORK})

function(compile name text mode out_result out_output)
  file(WRITE ${WORK}/${name}.cpp "${text}")
  execute_process(COMMAND ${COMPILER} -std=c++23 @${FLAGS} ${mode} ${WORK}/${name}.cpp
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

# The includes of the floor and its parts.
set(problems)
list(GET DECLARATIONS 0 floor_declarations)
foreach(declarations ${DECLARATIONS})
  zept_check_folder(${declarations} errors headers libraries)
  list(APPEND problems ${errors})
  include(${declarations})
  foreach(library ${OWN_LIBRARIES})
    if(NOT library IN_LIST libraries)
      list(APPEND problems "src/${FOLDER}/ names ${library} but includes none of its headers")
    endif()
  endforeach()
  if(declarations STREQUAL floor_declarations)
    set(floor_headers ${headers})
  endif()
endforeach()
include(${floor_declarations})

# The floors the floor's code reaches: those of its includes and of what their headers include.
set(reached)
set(pending ${floor_headers})
set(visited)
while(pending)
  list(POP_FRONT pending header)
  if(header IN_LIST visited)
    continue()
  endif()
  list(APPEND visited ${header})
  string(REGEX MATCH "^[^/]+" header_floor ${header})
  list(APPEND reached ${header_floor})
  zept_read_includes(${SOURCE_ROOT}/${header} includes)
  get_filename_component(dir ${header} DIRECTORY)
  foreach(include IN LISTS includes)
    # A library that another floor's header includes is one that floor passes on.
    string(REGEX REPLACE "^[a-z]+:" "" name "${include}")
    if(NOT header_floor STREQUAL FLOOR AND include MATCHES "^(angle|macro):")
      foreach(library ${LIBRARIES})
        if(name MATCHES "${LIBRARY_HEADERS_${library}}" AND NOT library IN_LIST
           EXPORTS_${header_floor})
          list(APPEND problems "src/${header} (reached from src/${FLOOR}/) includes a header of \
${library}, which ${header_floor} does not export")
        endif()
      endforeach()
    endif()
    if(NOT include MATCHES "^(quote|angle):(.+)$")
      continue()
    endif()
    set(name ${CMAKE_MATCH_2})
    string(REGEX MATCH "^[^/]+/" top ${name})
    string(REPLACE "/" "" top "${top}")
    if(top IN_LIST ALL_FLOORS AND EXISTS ${SOURCE_ROOT}/${name}
       AND NOT IS_DIRECTORY ${SOURCE_ROOT}/${name})
      list(APPEND pending ${name})
    elseif(include MATCHES "^quote:" AND EXISTS ${SOURCE_ROOT}/${dir}/${name})
      list(APPEND pending ${dir}/${name})
    endif()
  endforeach()
endwhile()
foreach(named ${SEEN_FLOORS})
  if(NOT named IN_LIST reached)
    list(APPEND problems "${FLOOR} names the floor ${named} but includes none of its headers")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " lines)
  message(FATAL_ERROR "src/${FLOOR}/ and its declarations in cmake/floors.cmake differ:\n"
                      "  ${lines}\n")
endif()

# One header of each floor it names, as its code includes them, compiles.
set(allowed)
set(probe "")
foreach(named ${SEEN_FLOORS})
  foreach(header ${floor_headers})
    if(header MATCHES "^${named}/")
      list(APPEND allowed ${header})
      string(APPEND probe "#include \"${header}\"\n")
      break()
    endif()
  endforeach()
endforeach()
compile(allowed "${probe}" -fsyntax-only result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "including ${allowed} should compile:\n${output}")
endif()

# The floors it may not see are missing files.
set(probe "")
foreach(header ${REFUSED})
  compile(refused "#include \"${header}\"\n" -fsyntax-only result output)
  string(FIND "${output}" "${header}: No such file" found)
  if(result EQUAL 0 OR found EQUAL -1)
    message(FATAL_ERROR "including ${header} should fail as a missing file:\n${output}")
  endif()
  string(APPEND probe "#include \"${header}\"\n")
endforeach()

# The include check refuses them, and every library the floor does not name; the compiler refuses
# those whose headers are not on its paths.
file(STRINGS ${FLAGS} search_path)
list(TRANSFORM search_path REPLACE "^-I" "")
list(APPEND search_path ${IMPLICIT})
set(by_compiler)
set(by_check)
foreach(library ${LIBRARIES})
  if(library IN_LIST SEEN_LIBRARIES)
    continue()
  endif()
  set(header ${LIBRARY_PROBE_${library}})
  string(APPEND probe "#include <${header}>\n")
  set(found OFF)
  foreach(dir ${search_path})
    if(EXISTS ${dir}/${header})
      set(found ON)
      break()
    endif()
  endforeach()
  if(found)
    list(APPEND by_check ${library})
  else()
    list(APPEND by_compiler ${library})
  endif()
endforeach()
file(WRITE ${WORK}/unnamed.cpp "${probe}")
zept_read_includes(${WORK}/unnamed.cpp includes)
foreach(include IN LISTS includes)
  zept_judge_include(${WORK}/unnamed.cpp "${include}" error header library)
  if(NOT error)
    message(FATAL_ERROR "the include check lets src/${FLOOR}/ include ${include}")
  endif()
endforeach()
list(LENGTH includes refused_count)

list(JOIN allowed " " allowed)
list(JOIN REFUSED " " refused)
list(JOIN by_compiler " " by_compiler)
list(JOIN by_check " " by_check)
message(STATUS "${FLOOR}: includes match the declarations; ${allowed} compile; "
               "not found: ${refused}; ${refused_count} unnamed includes refused by the check, "
               "libraries also refused by the compiler: ${by_compiler}; by the check alone: "
               "${by_check}")
