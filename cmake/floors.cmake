# The floors of src/, lowest first: each folder is a library that may use only the folders below
# it and its own. A library's include path is a folder of the build holding links to its own
# folder and to those below it and to nothing else, so that an include going up a floor is a
# missing file, not a habit that grows. Tests, benchmarks and the fuzz harness see the whole of
# src/.
set(ZEPT_FLOORS base models events storage security net documents pdf memory mcp projects policy
    providers shell updater packages tools runtime app commands)

set(ZEPT_FLOOR_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/floors)

# What every floor's code is built with: the version, spdlog over the system's fmt, and the
# third-party libraries (each floor's objects take from them only what they use).
add_library(zept_third_party INTERFACE)
target_compile_definitions(zept_third_party INTERFACE ZEPT_VERSION="${PROJECT_VERSION}"
  SPDLOG_FMT_EXTERNAL)
target_link_libraries(zept_third_party INTERFACE
  fmt::fmt spdlog::spdlog nlohmann_json::nlohmann_json SQLite::SQLite3 CURL::libcurl
  OpenSSL::Crypto PkgConfig::SODIUM PkgConfig::SECRET PkgConfig::YAMLCPP PkgConfig::RE2
  PkgConfig::BROTLI PkgConfig::ICU PkgConfig::POPPLER_CPP PkgConfig::LIBARCHIVE
  PkgConfig::EXPAT PkgConfig::IDN2 Threads::Threads ${CMAKE_DL_LIBS})

# The folders `floor` may include: its own and those below it.
function(zept_floor_visible floor out)
  set(visible)
  foreach(candidate ${ZEPT_FLOORS})
    list(APPEND visible ${candidate})
    if(candidate STREQUAL floor)
      break()
    endif()
  endforeach()
  set(${out} ${visible} PARENT_SCOPE)
endfunction()

# The include folder of `floor` (made once, at configure time).
foreach(floor ${ZEPT_FLOORS})
  zept_floor_visible(${floor} visible)
  set(dir ${ZEPT_FLOOR_INCLUDE_ROOT}/${floor})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  foreach(folder ${visible})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${dir}/${folder} SYMBOLIC)
  endforeach()
endforeach()

# zept_add_floors(<prefix> TYPE <OBJECT|STATIC> [COMPILE_OPTIONS <options>...] [FLOORS <floor>...])
# defines the library <prefix><floor> for each floor (all of them by default) from the sources of
# its folder, built with the floor's include folder and `COMPILE_OPTIONS`, each linking the one
# defined before it and so every one below. The program's floors are OBJECT libraries whose
# objects make the core and the modules loaded on first use; the fuzz targets' are instrumented
# STATIC libraries of the floors they need.
function(zept_add_floors prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TYPE" "COMPILE_OPTIONS;FLOORS")
  if(NOT arg_FLOORS)
    set(arg_FLOORS ${ZEPT_FLOORS})
  endif()
  set(below)
  foreach(floor ${arg_FLOORS})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${floor}/*.cpp)
    # The desktop window is a module of its own, loaded when a window opens (cmake/shell.cmake).
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/src/shell/window/")
    set(target ${prefix}${floor})
    add_library(${target} ${arg_TYPE} ${sources})
    target_include_directories(${target} PUBLIC ${ZEPT_FLOOR_INCLUDE_ROOT}/${floor})
    target_compile_options(${target} PRIVATE ${ZEPT_WARNINGS} ${arg_COMPILE_OPTIONS})
    target_link_libraries(${target} PUBLIC zept_third_party ${below})
    set(below ${target})
  endforeach()
endfunction()

# The floors' check: for each floor, a source that includes a header of the first floor above it
# that it may not see must fail with that header missing, and the same source including a header
# of the floor below (its own, for the lowest) must compile, both with the floor's include folder
# and the third-party include paths.
function(zept_floor_header floor out)
  file(GLOB headers ${CMAKE_SOURCE_DIR}/src/${floor}/*.hpp)
  if(NOT headers)
    file(GLOB_RECURSE headers ${CMAKE_SOURCE_DIR}/src/${floor}/*.hpp)
  endif()
  list(SORT headers)
  list(GET headers 0 header)
  file(RELATIVE_PATH header ${CMAKE_SOURCE_DIR}/src ${header})
  set(${out} ${header} PARENT_SCOPE)
endfunction()

function(zept_add_floor_checks prefix)
  # The compiler's own folders stay out of the flags: named with -I they would come before its
  # C++ headers' wrappers of the C headers.
  set(implicit)
  foreach(dir ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
    string(REGEX REPLACE "([.+])" "\\\\\\1" dir "${dir}")
    list(APPEND implicit "${dir}")
  endforeach()
  list(JOIN implicit "|" implicit)
  set(implicit "^(${implicit})$")
  set(previous "")
  foreach(floor ${ZEPT_FLOORS})
    zept_floor_visible(${floor} visible)
    set(above "")
    set(passed OFF)
    foreach(candidate ${ZEPT_FLOORS})
      if(passed AND NOT candidate IN_LIST visible)
        set(above ${candidate})
        break()
      endif()
      if(candidate STREQUAL floor)
        set(passed ON)
      endif()
    endforeach()
    if(previous)
      zept_floor_header(${previous} allowed)
    else()
      zept_floor_header(${floor} allowed)
    endif()
    set(refused "")
    if(above)
      zept_floor_header(${above} refused)
    endif()
    set(flags ${CMAKE_BINARY_DIR}/floor-checks/${floor}.flags)
    set(dirs "$<REMOVE_DUPLICATES:$<TARGET_PROPERTY:${prefix}${floor},INCLUDE_DIRECTORIES>>")
    file(GENERATE OUTPUT ${flags} CONTENT
      "-I$<JOIN:$<FILTER:${dirs},EXCLUDE,${implicit}>,\n-I>\n")
    add_test(NAME floor_${floor}
      COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER} -DFLAGS=${flags}
              -DALLOWED=${allowed} -DREFUSED=${refused}
              -DWORK=${CMAKE_BINARY_DIR}/floor-checks/${floor}
              -P ${CMAKE_SOURCE_DIR}/tests/floors/check_floor.cmake)
    set_tests_properties(floor_${floor} PROPERTIES LABELS floors TIMEOUT 120)
    set(previous ${floor})
  endforeach()
endfunction()
