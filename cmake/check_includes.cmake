# The include check of the floors (cmake/floors.cmake). Every #include of a floor's code must name
# a header beside the including file, a header of its own floor or of a floor it names, a header
# of a library it names (or one that a floor it names exports), or a header of the system; any
# other include stops the build. The compiler refuses most of these by itself (a floor not named
# is not in the include folder), but the headers of most libraries lie in its own folders, where
# every floor finds them: for those this check is what refuses them.
#
#   cmake "-DDECLARATIONS=<file>;..." -P check_includes.cmake
#
# checks the folders the declaration files describe (see cmake/floors.cmake); the floors' tests
# include this file for its functions.

cmake_minimum_required(VERSION 3.25)

# zept_read_includes(<file> <out>): what the file's #include lines name, each as "quote:<name>",
# "angle:<name>", "macro:<name>" or "unread:<line>".
function(zept_read_includes file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
  set(includes)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include")
      continue()  # the rest of a line that held a ';'
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      list(APPEND includes "quote:${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
      list(APPEND includes "angle:${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]*(//.*)?$")
      list(APPEND includes "macro:${CMAKE_MATCH_1}")
    else()
      list(APPEND includes "unread:${line}")
    endif()
  endforeach()
  set(${out} ${includes} PARENT_SCOPE)
endfunction()

# zept_judge_include(<file> <include> <out_error> <out_floor_header> <out_library>), with the
# declarations of the file's folder in scope: an error message if the include is refused, and the
# header of a floor or the library it names when it is allowed.
function(zept_judge_include file include out_error out_floor_header out_library)
  set(${out_error} "" PARENT_SCOPE)
  set(${out_floor_header} "" PARENT_SCOPE)
  set(${out_library} "" PARENT_SCOPE)
  string(REGEX MATCH "^[a-z]+" kind "${include}")
  string(REGEX REPLACE "^[a-z]+:" "" name "${include}")
  set(where "${file}: #include of ${name}")
  if(kind STREQUAL "unread")
    set(${out_error} "${file}: an #include this check cannot read: ${name}" PARENT_SCOPE)
    return()
  endif()
  if(name MATCHES "(^|/)\\.\\.(/|$)")
    set(${out_error} "${where}: goes up a folder; name a floor's header from src/" PARENT_SCOPE)
    return()
  endif()
  if(NOT kind STREQUAL "macro")
    string(REGEX MATCH "^[^/]+/" top "${name}")
    string(REPLACE "/" "" top "${top}")
    if(top IN_LIST ALL_FLOORS AND EXISTS ${SOURCE_ROOT}/${name}
       AND NOT IS_DIRECTORY ${SOURCE_ROOT}/${name})
      if(top IN_LIST SEEN_FLOORS)
        set(${out_floor_header} ${name} PARENT_SCOPE)
        return()
      endif()
      list(FIND ALL_FLOORS ${top} top_index)
      list(FIND ALL_FLOORS ${FLOOR} floor_index)
      if(top_index GREATER floor_index)
        set(${out_error} "${where}: ${top} is a floor above ${FLOOR}" PARENT_SCOPE)
      else()
        set(${out_error} "${where}: ${FLOOR} does not name the floor ${top} in cmake/floors.cmake"
            PARENT_SCOPE)
      endif()
      return()
    endif()
    get_filename_component(dir ${file} DIRECTORY)
    if(kind STREQUAL "quote" AND EXISTS ${dir}/${name})
      return()
    endif()
  endif()
  foreach(library ${LIBRARIES})
    if(name MATCHES "${LIBRARY_HEADERS_${library}}")
      if(library IN_LIST SEEN_LIBRARIES)
        set(${out_library} ${library} PARENT_SCOPE)
      else()
        set(${out_error} "${where}: a header of ${library}, which src/${FOLDER}/ does not name in \
cmake/floors.cmake" PARENT_SCOPE)
      endif()
      return()
    endif()
  endforeach()
  if(NOT kind STREQUAL "macro" AND name MATCHES "${SYSTEM_HEADERS}")
    return()
  endif()
  set(${out_error} "${where}: neither a system header nor a header of a library in \
cmake/floors.cmake" PARENT_SCOPE)
endfunction()

# zept_check_files(<out_errors> <out_floor_headers> <out_libraries> <file>...): the refused
# includes of the files, and the floors' headers and the libraries they include.
function(zept_check_files out_errors out_floor_headers out_libraries)
  set(errors)
  set(headers)
  set(libraries)
  foreach(file ${ARGN})
    zept_read_includes(${file} includes)
    foreach(include IN LISTS includes)
      zept_judge_include(${file} "${include}" error header library)
      if(error)
        list(APPEND errors "${error}")
      endif()
      list(APPEND headers ${header})
      list(APPEND libraries ${library})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES headers)
  list(REMOVE_DUPLICATES libraries)
  set(${out_errors} ${errors} PARENT_SCOPE)
  set(${out_floor_headers} ${headers} PARENT_SCOPE)
  set(${out_libraries} ${libraries} PARENT_SCOPE)
endfunction()

# zept_check_folder(<declarations> <out_errors> <out_floor_headers> <out_libraries>): the same for
# every source and header of the folder the declaration file describes, less its parts.
function(zept_check_folder declarations out_errors out_floor_headers out_libraries)
  include(${declarations})
  file(GLOB_RECURSE files ${SOURCE_ROOT}/${FOLDER}/*.cpp ${SOURCE_ROOT}/${FOLDER}/*.hpp
       ${SOURCE_ROOT}/${FOLDER}/*.h)
  foreach(part ${EXCLUDED})
    list(FILTER files EXCLUDE REGEX "^${SOURCE_ROOT}/${part}/")
  endforeach()
  list(SORT files)
  zept_check_files(errors headers libraries ${files})
  set(${out_errors} ${errors} PARENT_SCOPE)
  set(${out_floor_headers} ${headers} PARENT_SCOPE)
  set(${out_libraries} ${libraries} PARENT_SCOPE)
endfunction()

# zept_report_refused(<errors>...): stops with every refused include, one a line.
function(zept_report_refused)
  if(ARGN)
    list(JOIN ARGN "\n  " lines)
    message(FATAL_ERROR "Includes the floors do not allow (cmake/floors.cmake):\n  ${lines}\n")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  set(all_errors)
  foreach(declarations ${DECLARATIONS})
    zept_check_folder(${declarations} errors headers libraries)
    list(APPEND all_errors ${errors})
  endforeach()
  zept_report_refused(${all_errors})
endif()
