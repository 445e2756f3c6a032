# Modules loaded on first use (see src/base/lazy_modules.hpp). The code that needs the large
# libraries is built into shared modules beside the executable, so that `zept call` and
# `zept --serve` start without mapping and relocating poppler, qpdf, cairo, pango, libarchive,
# curl and its TLS, libsecret and GLib, or ICU. Each module's sources are named here by folder;
# they are compiled once, into the core library that the tests and benchmarks link whole as
# before, and the executable takes the core's other objects.
#
#   libzept_net.so        the HTTP client over libcurl (models, web tools, MCP, updates)
#   libzept_documents.so  the context engine and the document readers (PDF, office, others)
#   libzept_pdf.so        the Markdown-to-PDF compiler and the raster writer
#   libzept_desktop.so    the Secret Service keychain and the desktop opener (GLib, libsecret)
#   libzept_text.so       Unicode case mapping (ICU)

set(ZEPT_LAZY_MODULE_NAMES net documents pdf desktop text)
set(ZEPT_LAZY_MODULE_net src/net/client.cpp)
file(GLOB_RECURSE ZEPT_LAZY_MODULE_documents CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
     ${CMAKE_SOURCE_DIR}/src/documents/*.cpp)
# The PDF tools themselves (tools/pdf/: their arguments, policy and files) stay in the executable.
file(GLOB_RECURSE ZEPT_LAZY_MODULE_pdf CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
     ${CMAKE_SOURCE_DIR}/src/pdf/*.cpp)
set(ZEPT_LAZY_MODULE_desktop src/security/secret_service_store.cpp src/shell/opener.cpp)
set(ZEPT_LAZY_MODULE_text src/base/text_case.cpp)

# Elsewhere, or with the option off, the executable links the whole core as the tests do.
set(zept_lazy_default OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(zept_lazy_default ON)
endif()
option(ZEPT_LAZY_MODULES "Build the large libraries' code as modules loaded on first use"
       ${zept_lazy_default})

function(zept_link_program target)
  if(NOT ZEPT_LAZY_MODULES)
    zept_link_core_for_window_module(${target})
    return()
  endif()
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zept_program_core>")
  target_link_options(${target} PRIVATE -Wl,--as-needed)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  add_dependencies(${target} zept_window)
  foreach(name ${ZEPT_LAZY_MODULE_NAMES})
    add_dependencies(${target} zept_${name})
  endforeach()
endfunction()

if(NOT ZEPT_LAZY_MODULES)
  return()
endif()

# The libraries the core links, for the modules and the executable; each takes only those its
# own objects use.
get_target_property(zept_core_libraries zept_core INTERFACE_LINK_LIBRARIES)

set(zept_core_objects "$<TARGET_OBJECTS:zept_core>")
set(zept_lazy_dir ${CMAKE_BINARY_DIR}/generated/lazy_modules)
set(zept_lazy_all_patterns)
set(zept_lazy_generated)
set(zept_lazy_arguments)
foreach(name ${ZEPT_LAZY_MODULE_NAMES})
  set(patterns)
  foreach(source ${ZEPT_LAZY_MODULE_${name}})
    set_property(SOURCE ${CMAKE_SOURCE_DIR}/${source} APPEND PROPERTY COMPILE_OPTIONS -fPIC)
    string(REPLACE "." "\\." pattern "${source}")
    list(APPEND patterns "${pattern}")
  endforeach()
  list(JOIN patterns "|" alternatives)
  set(pattern "/zept_core\\.dir/(\\./)?(${alternatives})\\.o$")
  list(APPEND zept_lazy_all_patterns "(${alternatives})")
  set(objects "$<FILTER:${zept_core_objects},INCLUDE,${pattern}>")

  # The objects come in as sources added afterwards: a library cannot be declared with sources
  # that are all generator expressions.
  add_library(zept_${name} SHARED)
  target_sources(zept_${name} PRIVATE ${objects})
  set_target_properties(zept_${name} PROPERTIES OUTPUT_NAME zept_${name} LINKER_LANGUAGE CXX)
  # Calls inside the module stay inside it; what it takes from the rest of the program comes
  # from the executable that loads it.
  target_link_options(zept_${name} PRIVATE -Wl,--as-needed -Wl,-Bsymbolic-functions)
  target_link_libraries(zept_${name} PRIVATE ${zept_core_libraries})
  add_dependencies(zept_${name} zept_core)

  file(GENERATE OUTPUT ${zept_lazy_dir}/${name}.rsp CONTENT "$<JOIN:${objects},\n>\n")
  list(APPEND zept_lazy_arguments "${name}=${zept_lazy_dir}/${name}.rsp")
  list(APPEND zept_lazy_generated ${zept_lazy_dir}/lazy_${name}.cpp)
endforeach()
# The builder of the embedded front-end table runs at build time (and in the tests); the program
# only reads the table, so it leaves the builder and its hashing library out.
list(APPEND zept_lazy_all_patterns "(src/shell/embedded/builder\\.cpp)")
list(JOIN zept_lazy_all_patterns "|" alternatives)
set(zept_program_objects
    "$<FILTER:${zept_core_objects},EXCLUDE,/zept_core\\.dir/(\\./)?(${alternatives})\\.o$>")
file(GENERATE OUTPUT ${zept_lazy_dir}/outside.rsp
     CONTENT "$<JOIN:${zept_program_objects};$<TARGET_OBJECTS:zept_window>,\n>\n")

add_executable(zept_lazy_stubs cmake/lazy_stubs.cpp)
target_compile_options(zept_lazy_stubs PRIVATE ${ZEPT_WARNINGS})
add_custom_command(
  OUTPUT ${zept_lazy_generated}
  COMMAND zept_lazy_stubs ${CMAKE_NM} ${zept_lazy_dir} ${zept_lazy_dir}/outside.rsp
          ${zept_lazy_arguments}
  DEPENDS zept_lazy_stubs zept_core zept_window
  COMMENT "Generating the executable's entries into its modules")

# The executable's core: the core's objects outside the modules, and the entries into them.
add_library(zept_program_core STATIC ${zept_lazy_generated})
target_sources(zept_program_core PRIVATE ${zept_program_objects})
target_include_directories(zept_program_core PUBLIC
                           $<TARGET_PROPERTY:zept_core,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(zept_program_core PUBLIC
                           $<TARGET_PROPERTY:zept_core,INTERFACE_COMPILE_DEFINITIONS>)
target_link_libraries(zept_program_core PUBLIC ${zept_core_libraries})
set_target_properties(zept_program_core PROPERTIES LINKER_LANGUAGE CXX)
add_dependencies(zept_program_core zept_core)
