# Fuzz targets of the text parsers that read model output and of the office package readers. GCC
# cannot instrument for libFuzzer itself, so the parsers are compiled with AddressSanitizer,
# UndefinedBehaviorSanitizer and comparison tracing, and linked to the libFuzzer driver of clang 14,
# which steers its mutations by the compared values (-use_value_profile=1). Each target runs for a
# bounded time as a test.

file(GLOB zept_libfuzzer_found "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a")
set(ZEPT_LIBFUZZER "")
if(zept_libfuzzer_found)
  list(SORT zept_libfuzzer_found)
  list(GET zept_libfuzzer_found -1 ZEPT_LIBFUZZER)
endif()
if(NOT ZEPT_LIBFUZZER OR ZEPT_SANITIZE)
  message(STATUS "libFuzzer of clang 14 not found (or a sanitized build): no fuzz targets")
  return()
endif()
set(ZEPT_FUZZ_SECONDS 60 CACHE STRING "How long each fuzz target runs as a test")

set(ZEPT_FUZZ_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
    -fsanitize-coverage=trace-cmp -fno-omit-frame-pointer -g -O1)
add_library(zept_fuzz_parsers STATIC
  src/base/error.cpp src/base/files.cpp src/base/json.cpp src/base/siphash.cpp
  src/base/text.cpp src/base/text_case.cpp src/base/time.cpp src/base/uuid.cpp
  src/runtime/execution/planning.cpp src/runtime/execution/text_tool_calls.cpp)
target_include_directories(zept_fuzz_parsers PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(zept_fuzz_parsers PUBLIC ${ZEPT_FUZZ_FLAGS} PRIVATE ${ZEPT_WARNINGS})
target_link_options(zept_fuzz_parsers PUBLIC -fsanitize=address,undefined)
target_link_libraries(zept_fuzz_parsers PUBLIC fmt::fmt nlohmann_json::nlohmann_json
  PkgConfig::ICU PkgConfig::SODIUM Threads::Threads)

add_library(zept_fuzz_hooks STATIC tests/fuzz/float_compare_hooks.cpp)

# The Markdown-to-PDF compiler (parser and layout into recorded page operations), instrumented
# the same way, over the uninstrumented text and font libraries of the system.
file(GLOB zept_fuzz_pdf_sources ${CMAKE_SOURCE_DIR}/src/pdf/compiler/*.cpp)
add_library(zept_fuzz_pdf STATIC ${zept_fuzz_pdf_sources}
  src/pdf/embedded_fonts.cpp src/pdf/font_system.cpp)
target_compile_options(zept_fuzz_pdf PRIVATE ${ZEPT_WARNINGS})
target_link_libraries(zept_fuzz_pdf PUBLIC zept_fuzz_parsers PkgConfig::PDFLIBS)
# Markdown seeds are kept apart from the model-output seeds; the long lines (400,000 three-byte
# characters, markers, an unclosed fence) are written into the build, not kept in the source tree.
set(zept_markdown_seeds ${CMAKE_BINARY_DIR}/fuzz-seeds/markdown)
file(MAKE_DIRECTORY ${zept_markdown_seeds})
string(REPEAT "ก" 400000 zept_long_line)
file(WRITE ${zept_markdown_seeds}/long_line.md "${zept_long_line}")
string(REPEAT "**[`|" 80000 zept_long_line)
file(WRITE ${zept_markdown_seeds}/long_markers.md "${zept_long_line}")
string(REPEAT "x" 400000 zept_long_line)
file(WRITE ${zept_markdown_seeds}/long_fence.md "```\n${zept_long_line}")

# The readers of office packages (the ZIP archive, the streaming XML reader, the workbook model
# and the XLSX walk), instrumented the same way, over the uninstrumented archive and XML libraries.
add_library(zept_fuzz_office STATIC
  src/documents/adapters/office/zip_archive.cpp src/documents/adapters/office/xml_reader.cpp
  src/documents/adapters/office/workbook.cpp src/documents/adapters/office/xlsx_workbook.cpp
  src/documents/adapters/office/typed_sheet.cpp)
target_compile_options(zept_fuzz_office PRIVATE ${ZEPT_WARNINGS})
target_link_libraries(zept_fuzz_office PUBLIC zept_fuzz_parsers PkgConfig::LIBARCHIVE PkgConfig::EXPAT)

# The record readers of binary workbooks, with the typed sheets they fill.
add_library(zept_fuzz_xlsb STATIC src/documents/adapters/office/typed_sheet.cpp
  src/documents/adapters/office/workbook.cpp src/documents/adapters/office/xlsb_records.cpp)
target_compile_options(zept_fuzz_xlsb PRIVATE ${ZEPT_WARNINGS})
target_link_libraries(zept_fuzz_xlsb PUBLIC zept_fuzz_parsers)

# The xls reader (compound file, BIFF8 records, typed sheets), seeded with a workbook stream and
# with LibreOffice's and SheetJS's xls files copied from the fixtures.
add_library(zept_fuzz_xls STATIC
  src/documents/adapters/office/compound_file.cpp src/documents/adapters/office/typed_sheet.cpp
  src/documents/adapters/office/workbook.cpp src/documents/adapters/office/xls_workbook.cpp)
target_compile_options(zept_fuzz_xls PRIVATE ${ZEPT_WARNINGS})
target_link_libraries(zept_fuzz_xls PUBLIC zept_fuzz_parsers)
set(zept_xls_seeds ${CMAKE_BINARY_DIR}/fuzz-seeds/xls)
file(COPY ${CMAKE_SOURCE_DIR}/tests/fixtures/workbooks/legacy_1904.xls
          ${CMAKE_SOURCE_DIR}/tests/fixtures/workbooks/legacy_biff5.xls
          ${CMAKE_SOURCE_DIR}/tests/fixtures/workbooks/legacy_long_strings.xls
     DESTINATION ${zept_xls_seeds})

# The compound-file reader and the legacy Word and PowerPoint scans over its streams.
add_library(zept_fuzz_compound_file STATIC src/documents/adapters/office/compound_file.cpp
  src/documents/adapters/office/legacy_text.cpp)
target_compile_options(zept_fuzz_compound_file PRIVATE ${ZEPT_WARNINGS})
target_link_libraries(zept_fuzz_compound_file PUBLIC zept_fuzz_parsers)

file(GLOB ZEPT_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
foreach(fuzz_source ${ZEPT_FUZZ_SOURCES})
  get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
  add_executable(${fuzz_name} ${fuzz_source})
  target_compile_options(${fuzz_name} PRIVATE ${ZEPT_WARNINGS})
  set(seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/seeds)
  set(extra_options "")
  set(environment "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  if(fuzz_name MATCHES "^ods_")
    target_link_libraries(${fuzz_name} PRIVATE zept_fuzz_ods)
    set(seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/ods_seeds)
    set(extra_options -dict=${CMAKE_SOURCE_DIR}/tests/fuzz/ods.dict -max_len=65536)
  endif()
  if(fuzz_name MATCHES "^pdf_")
    target_link_libraries(${fuzz_name} PRIVATE zept_fuzz_pdf)
    # The font system is made by the first input and kept for the process, which a per-input
    # leak check would count as a leak.
    set(extra_options -dict=${CMAKE_SOURCE_DIR}/tests/fuzz/markdown.dict -detect_leaks=0)
    list(APPEND environment "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/sanitize/lsan.supp")
    # The parser takes the long lines; the layout, whose time goes to the text engine, shorter
    # documents, so that a run tries many of them.
    if(fuzz_name STREQUAL "pdf_markdown_fuzz")
      set(seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/markdown_seeds ${zept_markdown_seeds})
      list(APPEND extra_options -max_len=1300000)
    else()
      set(seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/markdown_seeds)
      list(APPEND extra_options -max_len=65536)
    endif()
  endif()
  if(fuzz_name MATCHES "^xlsx_")
    target_link_libraries(${fuzz_name} PRIVATE zept_fuzz_office)
    # Archives as they come (a LibreOffice workbook, stored and deflated packages) or parts as
    # text; inputs stay small enough that a deflated entry cannot reach the entry bound.
    if(fuzz_name STREQUAL "xlsx_package_fuzz")
      set(seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/xlsx_package_seeds)
    else()
      set(seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/xlsx_part_seeds)
    endif()
    set(extra_options -dict=${CMAKE_SOURCE_DIR}/tests/fuzz/xlsx.dict -max_len=65536)
  endif()
  if(fuzz_name MATCHES "^xlsb_")
    target_link_libraries(${fuzz_name} PRIVATE zept_fuzz_xlsb)
    set(seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/xlsb_seeds)
  endif()
  if(fuzz_name STREQUAL "xls_workbook_fuzz")
    target_link_libraries(${fuzz_name} PRIVATE zept_fuzz_xls)
    set(seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/xls_seeds ${zept_xls_seeds})
  endif()
  if(fuzz_name MATCHES "^compound_file_")
    target_link_libraries(${fuzz_name} PRIVATE zept_fuzz_compound_file)
    set(seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/compound_file_seeds)
    set(extra_options -max_len=65536)
  endif()
  target_link_libraries(${fuzz_name} PRIVATE zept_fuzz_parsers zept_fuzz_hooks ${ZEPT_LIBFUZZER})
  # New inputs go to a folder of the build; the seeds in the source tree are only read.
  set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${fuzz_name})
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${fuzz_name}
    COMMAND ${fuzz_name} -max_total_time=${ZEPT_FUZZ_SECONDS} -use_value_profile=1
            -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 ${extra_options}
            -artifact_prefix=${CMAKE_BINARY_DIR}/fuzz-corpus/ ${corpus} ${seeds})
  set_tests_properties(${fuzz_name} PROPERTIES LABELS fuzz
    TIMEOUT 600 ENVIRONMENT "${environment}")
endforeach()

# The ods reader with the ZIP and XML readers under it, over the system's archive, XML and zlib
# libraries.
add_library(zept_fuzz_ods STATIC src/documents/adapters/office/ods_workbook.cpp
  src/documents/adapters/office/typed_sheet.cpp src/documents/adapters/office/workbook.cpp
  src/documents/adapters/office/xml_reader.cpp src/documents/adapters/office/zip_archive.cpp)
target_compile_options(zept_fuzz_ods PRIVATE ${ZEPT_WARNINGS})
target_link_libraries(zept_fuzz_ods PUBLIC zept_fuzz_parsers PkgConfig::LIBARCHIVE PkgConfig::EXPAT z)
