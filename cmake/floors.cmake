# The floors of src/, lowest first: each folder is a library that uses only the lower floors it
# names below and its own, and only the third-party libraries it names. A library's include path
# is a folder of the build holding links to its own folder and to the floors it names and to
# nothing else, so that an include of any other floor (one above, or one below it does not name)
# is a missing file, not a habit that grows. Its compile flags carry only its own libraries' (and
# those its floors' headers pass on, EXPORTS), so that a library whose headers live in a folder of
# their own (poppler, libsecret, GLib, pango, cairo, FreeType, WebKitGTK) is missing there too.
# Most libraries' headers lie in the compiler's own folders, where no include path can hide them:
# for those, every floor's includes are checked against these lines as the floor is built
# (cmake/check_includes.cmake), and the build stops at an include of a library the floor does not
# name, or of a header of no library below. Tests, benchmarks and the fuzz harness see the whole
# of src/ and every library.

# The third-party libraries, by the names the floors give them: the CMake target that builds with
# it, a header of it (the floors' check tries it where the library is not named), and every name an
# include of one of its headers may give (a regular expression).
set(ZEPT_LIBRARIES)
function(zept_library name target probe headers)
  set(ZEPT_LIBRARIES ${ZEPT_LIBRARIES} ${name} PARENT_SCOPE)
  set(ZEPT_LIBRARY_TARGET_${name} ${target} PARENT_SCOPE)
  set(ZEPT_LIBRARY_PROBE_${name} ${probe} PARENT_SCOPE)
  set(ZEPT_LIBRARY_HEADERS_${name} ${headers} PARENT_SCOPE)
endfunction()
#            name        target                        a header                 its headers
zept_library(fmt         fmt::fmt                      fmt/format.h             "^fmt/")
zept_library(json        nlohmann_json::nlohmann_json  nlohmann/json.hpp        "^nlohmann/")
zept_library(sqlite      SQLite::SQLite3               sqlite3.h                "^sqlite3(ext)?\\.h$")
zept_library(curl        CURL::libcurl                 curl/curl.h              "^curl/")
zept_library(openssl     OpenSSL::Crypto               openssl/sha.h            "^openssl/")
zept_library(sodium      PkgConfig::SODIUM             sodium.h                 "^sodium(\\.h$|/)")
zept_library(secret      PkgConfig::SECRET             libsecret/secret.h       "^libsecret/")
zept_library(yaml        PkgConfig::YAMLCPP            yaml-cpp/yaml.h          "^yaml-cpp/")
zept_library(re2         PkgConfig::RE2                re2/re2.h                "^re2/")
zept_library(brotli      PkgConfig::BROTLI             brotli/decode.h          "^brotli/")
zept_library(icu         PkgConfig::ICU                unicode/uchar.h          "^unicode/")
zept_library(poppler     PkgConfig::POPPLER_CPP        poppler-document.h       "^poppler[-/]")
zept_library(libarchive  PkgConfig::LIBARCHIVE         archive.h                "^archive(_entry)?\\.h$")
zept_library(expat       PkgConfig::EXPAT              expat.h                  "^expat(_external)?\\.h$")
zept_library(idn2        PkgConfig::IDN2               idn2.h                   "^idn2\\.h$")
zept_library(glib        PkgConfig::GIO                gio/gio.h                "^(gio|glib|gobject)/|^glib(-[a-z]+)?\\.h$")
zept_library(cairo       PkgConfig::CAIRO              cairo.h                  "^cairo(-[a-z]+)?\\.h$")
zept_library(pango       PkgConfig::PANGO              pango/pango.h            "^pango/")
zept_library(freetype    PkgConfig::FREETYPE           ft2build.h               "^ft2build\\.h$|^freetype/|^FT_[A-Z0-9_]+_H$")
zept_library(fontconfig  PkgConfig::FONTCONFIG         fontconfig/fontconfig.h  "^fontconfig/")
zept_library(qpdf        PkgConfig::QPDF               qpdf/QPDF.hh             "^qpdf/")
zept_library(png         PkgConfig::PNG                png.h                    "^png(conf|libconf)?\\.h$|^libpng")
zept_library(jpeg        PkgConfig::JPEG               jpeglib.h                "^j(peglib|config|morecfg|error)\\.h$")
zept_library(webkit      PkgConfig::WEBKIT             webkit2/webkit2.h        "^(webkit2|gtk|gdk|gdk-pixbuf|libsoup|jsc|JavaScriptCore)/")
zept_library(httplib     PkgConfig::HTTPLIB            httplib.h                "^httplib\\.h$")
zept_library(spdlog      spdlog::spdlog                spdlog/spdlog.h          "^spdlog/")

# The headers of the system that any floor may include: the C++ and C libraries, POSIX and Linux.
set(ZEPT_SYSTEM_HEADERS "^[a-z_0-9]+$|^(sys|bits|linux|asm|asm-generic|netinet|arpa|net)/|\
^(aio|alloca|assert|byteswap|complex|cpio|ctype|dirent|dlfcn|elf|endian|err|errno|error|execinfo|\
fcntl|features|fenv|float|fmtmsg|fnmatch|ftw|getopt|glob|grp|iconv|ifaddrs|inttypes|iso646|\
langinfo|libgen|limits|link|locale|malloc|math|monetary|mntent|mqueue|netdb|nl_types|paths|poll|\
pthread|pwd|regex|sched|search|semaphore|setjmp|signal|spawn|stdalign|stdarg|stdatomic|stdbool|\
stddef|stdint|stdio|stdlib|stdnoreturn|string|strings|sysexits|syslog|tar|termios|tgmath|threads|\
time|uchar|ucontext|ulimit|unistd|utime|utmpx|wchar|wctype|wordexp)\\.h$")

# The floors, lowest first, one line each: the lower floors whose headers its code includes (also
# through their headers), the libraries whose headers it includes, and EXPORTS: libraries its own
# headers include, which every floor naming it may then include as well.
set(ZEPT_FLOORS)
function(zept_floor floor)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FLOORS;LIBRARIES;EXPORTS")
  foreach(lower ${arg_FLOORS})
    if(NOT lower IN_LIST ZEPT_FLOORS)
      message(FATAL_ERROR "cmake/floors.cmake: ${floor} names ${lower}, which is no floor below it")
    endif()
  endforeach()
  foreach(library ${arg_LIBRARIES} ${arg_EXPORTS})
    if(NOT library IN_LIST ZEPT_LIBRARIES)
      message(FATAL_ERROR "cmake/floors.cmake: ${floor} names ${library}, which is no library")
    endif()
  endforeach()
  set(ZEPT_FLOORS ${ZEPT_FLOORS} ${floor} PARENT_SCOPE)
  set(ZEPT_FLOOR_USES_${floor} ${arg_FLOORS} PARENT_SCOPE)
  set(ZEPT_FLOOR_LIBRARIES_${floor} ${arg_LIBRARIES} PARENT_SCOPE)
  set(ZEPT_FLOOR_EXPORTS_${floor} ${arg_EXPORTS} PARENT_SCOPE)
endfunction()
zept_floor(base      LIBRARIES icu sodium EXPORTS fmt json)
zept_floor(models    FLOORS base)
zept_floor(events    FLOORS base models)
zept_floor(storage   FLOORS base models EXPORTS sqlite)
zept_floor(security  FLOORS base models storage LIBRARIES secret)
zept_floor(net       FLOORS base LIBRARIES curl)
zept_floor(documents FLOORS base models storage LIBRARIES re2 poppler libarchive expat)
zept_floor(pdf       FLOORS base LIBRARIES cairo freetype fontconfig qpdf png jpeg EXPORTS pango glib)
zept_floor(memory    FLOORS base models storage)
zept_floor(mcp       FLOORS base models net)
zept_floor(projects  FLOORS base models events storage documents)
zept_floor(policy    FLOORS base models)
zept_floor(providers FLOORS base models storage security net)
zept_floor(shell     FLOORS base events LIBRARIES sodium brotli openssl glib)
zept_floor(updater   FLOORS base net LIBRARIES sodium)
zept_floor(packages  FLOORS base models storage LIBRARIES yaml)
zept_floor(tools     FLOORS base models events storage net documents pdf memory mcp policy providers LIBRARIES idn2)
zept_floor(runtime   FLOORS base models events storage security net documents memory projects policy providers tools LIBRARIES re2)
zept_floor(app       FLOORS base models events storage security net memory policy providers shell tools)
zept_floor(commands  FLOORS base models events storage security net documents pdf memory mcp projects policy providers shell updater packages tools runtime app)

# A folder of a floor built apart from it: it sees the floors its floor sees, and its own libraries
# instead of the floor's. The desktop window is a module loaded when a window opens
# (cmake/shell.cmake).
set(ZEPT_FLOOR_PARTS)
function(zept_floor_part folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES")
  set(ZEPT_FLOOR_PARTS ${ZEPT_FLOOR_PARTS} ${folder} PARENT_SCOPE)
  set(ZEPT_FLOOR_LIBRARIES_${folder} ${arg_LIBRARIES} PARENT_SCOPE)
endfunction()
zept_floor_part(shell/window LIBRARIES webkit glib)

# What builds with the whole program (the core, which the tests and benchmarks link, the window
# and the modules): the version, spdlog over the system's fmt, and every library but the window's,
# which only its module links.
add_library(zept_build_settings INTERFACE)
target_compile_definitions(zept_build_settings INTERFACE ZEPT_VERSION="${PROJECT_VERSION}")
add_library(zept_third_party INTERFACE)
target_compile_definitions(zept_third_party INTERFACE SPDLOG_FMT_EXTERNAL)
target_link_libraries(zept_third_party INTERFACE zept_build_settings Threads::Threads
                      ${CMAKE_DL_LIBS})
foreach(library ${ZEPT_LIBRARIES})
  if(NOT library STREQUAL "webkit")
    target_link_libraries(zept_third_party INTERFACE ${ZEPT_LIBRARY_TARGET_${library}})
  endif()
endforeach()

# The floors `floor` sees (its own first, then those it names), and the libraries: its own, and
# those exported by it and by the floors it names.
function(zept_floor_seen floor out_floors out_libraries)
  set(libraries ${ZEPT_FLOOR_LIBRARIES_${floor}})
  foreach(seen ${floor} ${ZEPT_FLOOR_USES_${floor}})
    list(APPEND libraries ${ZEPT_FLOOR_EXPORTS_${seen}})
  endforeach()
  list(REMOVE_DUPLICATES libraries)
  set(${out_floors} ${floor} ${ZEPT_FLOOR_USES_${floor}} PARENT_SCOPE)
  set(${out_libraries} ${libraries} PARENT_SCOPE)
endfunction()

# The targets of `libraries`, each once (several of the PDF libraries may share one).
function(zept_library_targets out)
  set(targets)
  foreach(library ${ARGN})
    list(APPEND targets ${ZEPT_LIBRARY_TARGET_${library}})
  endforeach()
  list(REMOVE_DUPLICATES targets)
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The first header of `floor` by name, preferring those at the top of its folder.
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

set(ZEPT_FLOOR_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/floors)
set(ZEPT_FLOOR_CHECKS ${CMAKE_BINARY_DIR}/floor-checks)

# The include folder of each floor (made once, at configure time), the declarations its includes
# are checked against (a file per floor and per part, rewritten only when they change), and the
# check itself, which every build of the floor's code waits for.
set(zept_library_lines)
foreach(floor ${ZEPT_FLOORS})
  string(APPEND zept_library_lines "set(EXPORTS_${floor} ${ZEPT_FLOOR_EXPORTS_${floor}})\n")
endforeach()
foreach(library ${ZEPT_LIBRARIES})
  string(APPEND zept_library_lines
    "set(LIBRARY_HEADERS_${library} [==[${ZEPT_LIBRARY_HEADERS_${library}}]==])\n"
    "set(LIBRARY_PROBE_${library} ${ZEPT_LIBRARY_PROBE_${library}})\n")
endforeach()
foreach(floor ${ZEPT_FLOORS})
  zept_floor_seen(${floor} seen_floors seen_libraries)
  set(dir ${ZEPT_FLOOR_INCLUDE_ROOT}/${floor})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  foreach(folder ${seen_floors})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${dir}/${folder} SYMBOLIC)
  endforeach()

  # The floor's folders: its own, less its parts, and each part with its own libraries.
  set(units ${floor})
  set(parts)
  foreach(part ${ZEPT_FLOOR_PARTS})
    if(part MATCHES "^${floor}/")
      list(APPEND units ${part})
      list(APPEND parts ${part})
    endif()
  endforeach()
  set(declarations)
  foreach(unit ${units})
    set(libraries ${seen_libraries})
    set(excluded ${parts})
    if(NOT unit STREQUAL floor)
      set(libraries ${ZEPT_FLOOR_LIBRARIES_${unit}})
      foreach(seen ${seen_floors})
        list(APPEND libraries ${ZEPT_FLOOR_EXPORTS_${seen}})
      endforeach()
      set(excluded)
    endif()
    string(REPLACE "/" "-" name ${unit})
    set(file ${ZEPT_FLOOR_CHECKS}/${name}.declared.cmake)
    file(CONFIGURE OUTPUT ${file} CONTENT
"# What src/${unit}/ may include, from cmake/floors.cmake.
set(SOURCE_ROOT ${CMAKE_SOURCE_DIR}/src)
set(FLOOR ${floor})
set(FOLDER ${unit})
set(EXCLUDED ${excluded})
set(ALL_FLOORS ${ZEPT_FLOORS})
set(SEEN_FLOORS ${seen_floors})
set(LIBRARIES ${ZEPT_LIBRARIES})
set(SEEN_LIBRARIES ${libraries})
set(OWN_LIBRARIES ${ZEPT_FLOOR_LIBRARIES_${unit}} ${ZEPT_FLOOR_EXPORTS_${unit}})
set(SYSTEM_HEADERS [==[${ZEPT_SYSTEM_HEADERS}]==])
${zept_library_lines}" @ONLY)
    list(APPEND declarations ${file})
  endforeach()
  set(ZEPT_FLOOR_DECLARATIONS_${floor} ${declarations})

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${floor}/*.cpp
       ${CMAKE_SOURCE_DIR}/src/${floor}/*.hpp ${CMAKE_SOURCE_DIR}/src/${floor}/*.h)
  set(stamp ${ZEPT_FLOOR_CHECKS}/${floor}.includes-checked)
  list(JOIN declarations "$<SEMICOLON>" declarations_argument)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} "-DDECLARATIONS=${declarations_argument}"
            -P ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${sources} ${declarations} ${CMAKE_SOURCE_DIR}/cmake/check_includes.cmake
    COMMENT "Checking the includes of src/${floor}/ against cmake/floors.cmake"
    VERBATIM)
  add_custom_target(zept_includes_${floor} DEPENDS ${stamp})
endforeach()

# zept_add_floors(<prefix> TYPE <OBJECT|STATIC> [COMPILE_OPTIONS <options>...] [FLOORS <floor>...])
# defines the library <prefix><floor> for each floor (all of them by default) from the sources of
# its folder, built with the floor's include folder, its libraries and `COMPILE_OPTIONS`, linking
# the libraries of the floors it names among those defined (for a STATIC library, what the
# libraries linking it link after it). The program's floors are OBJECT libraries whose objects make
# the core and the modules loaded on first use; the fuzz targets' are instrumented STATIC libraries
# of the floors they need.
function(zept_add_floors prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TYPE" "COMPILE_OPTIONS;FLOORS")
  if(NOT arg_FLOORS)
    set(arg_FLOORS ${ZEPT_FLOORS})
  endif()
  foreach(floor ${arg_FLOORS})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${floor}/*.cpp)
    foreach(part ${ZEPT_FLOOR_PARTS})
      list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/src/${part}/")
    endforeach()
    set(target ${prefix}${floor})
    add_library(${target} ${arg_TYPE} ${sources})
    add_dependencies(${target} zept_includes_${floor})
    target_include_directories(${target} PRIVATE ${ZEPT_FLOOR_INCLUDE_ROOT}/${floor})
    target_compile_options(${target} PRIVATE ${ZEPT_WARNINGS} ${arg_COMPILE_OPTIONS})
    zept_library_targets(libraries ${ZEPT_FLOOR_LIBRARIES_${floor}})
    zept_library_targets(exports ${ZEPT_FLOOR_EXPORTS_${floor}})
    set(lower)
    foreach(used ${ZEPT_FLOOR_USES_${floor}})
      if(used IN_LIST arg_FLOORS)
        list(APPEND lower ${prefix}${used})
      endif()
    endforeach()
    target_link_libraries(${target} PRIVATE zept_build_settings ${libraries} ${lower}
                          PUBLIC ${exports})
  endforeach()
endfunction()

# zept_add_floor_part(<target> <folder>) builds <target> from a floor's part as its floor's code
# is built: the floor's include folder and the part's libraries.
function(zept_add_floor_part target folder)
  string(REGEX REPLACE "/.*" "" floor ${folder})
  add_dependencies(${target} zept_includes_${floor})
  target_include_directories(${target} PRIVATE ${ZEPT_FLOOR_INCLUDE_ROOT}/${floor})
  set(libraries ${ZEPT_FLOOR_LIBRARIES_${folder}})
  foreach(seen ${floor} ${ZEPT_FLOOR_USES_${floor}})
    list(APPEND libraries ${ZEPT_FLOOR_EXPORTS_${seen}})
  endforeach()
  zept_library_targets(libraries ${libraries})
  target_link_libraries(${target} PRIVATE zept_build_settings ${libraries})
endfunction()

# The floors' check, a ctest entry per floor (tests/floors/check_floor.cmake): with the floor's
# include folder and libraries' include paths, a source including a header of each floor it names
# must compile; one including a header of the first floor above it, and one of the highest floor
# below it that it does not name, must fail with that header missing; its includes must match its
# declarations, each floor it names must be reached and each library it names included; and the
# include check must refuse a header of the floor above, of an unnamed floor and of every library
# it does not name (the check reports which of those the compiler refuses as well).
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
  foreach(floor ${ZEPT_FLOORS})
    zept_floor_seen(${floor} seen unused)
    set(above "")
    set(unnamed "")
    set(passed OFF)
    foreach(candidate ${ZEPT_FLOORS})
      if(candidate STREQUAL floor)
        set(passed ON)
      elseif(NOT passed AND NOT candidate IN_LIST seen)
        set(unnamed ${candidate})
      elseif(passed AND NOT above)
        set(above ${candidate})
      endif()
    endforeach()
    set(refused)
    foreach(other ${above} ${unnamed})
      zept_floor_header(${other} header)
      list(APPEND refused ${header})
    endforeach()
    set(flags ${ZEPT_FLOOR_CHECKS}/${floor}.flags)
    set(dirs "$<REMOVE_DUPLICATES:$<TARGET_PROPERTY:${prefix}${floor},INCLUDE_DIRECTORIES>>")
    file(GENERATE OUTPUT ${flags} CONTENT
      "-I$<JOIN:$<FILTER:${dirs},EXCLUDE,${implicit}>,\n-I>\n")
    add_test(NAME floor_${floor}
      COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER} -DFLAGS=${flags}
              "-DDECLARATIONS=${ZEPT_FLOOR_DECLARATIONS_${floor}}" "-DREFUSED=${refused}"
              "-DIMPLICIT=${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES}"
              -DWORK=${ZEPT_FLOOR_CHECKS}/${floor}
              -P ${CMAKE_SOURCE_DIR}/tests/floors/check_floor.cmake)
    set_tests_properties(floor_${floor} PROPERTIES LABELS floors TIMEOUT 120)
  endforeach()
endfunction()
