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
# The floors that hold the parsers under test, built by the same definition as the program's
# (cmake/floors.cmake) with the instrumentation: the text parsers of the run loop (runtime/), the
# Markdown-to-PDF compiler (pdf/), the office readers (documents/) and the base under them. Each
# target takes from these archives only the objects its harness reaches, over the uninstrumented
# system libraries.
zept_add_floors(zept_fuzz_ TYPE STATIC COMPILE_OPTIONS ${ZEPT_FUZZ_FLAGS}
                FLOORS base documents pdf runtime)
# The driver comes after every archive on the link line: its references to the standard library's
# string functions are for the standard library to meet, not for an archive member that happens to
# hold a copy (which would pull that member and all it needs into the target).
target_link_libraries(zept_fuzz_base PUBLIC ${ZEPT_LIBFUZZER})
# The hooks are objects of each target, ahead of the archives whose comparisons call them.
add_library(zept_fuzz_hooks OBJECT tests/fuzz/float_compare_hooks.cpp)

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

# The xls reader is seeded with a workbook stream and with LibreOffice's and SheetJS's xls files
# copied from the fixtures.
set(zept_xls_seeds ${CMAKE_BINARY_DIR}/fuzz-seeds/xls)
file(COPY ${CMAKE_SOURCE_DIR}/tests/fixtures/workbooks/legacy_1904.xls
          ${CMAKE_SOURCE_DIR}/tests/fixtures/workbooks/legacy_biff5.xls
          ${CMAKE_SOURCE_DIR}/tests/fixtures/workbooks/legacy_long_strings.xls
     DESTINATION ${zept_xls_seeds})

file(GLOB ZEPT_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
foreach(fuzz_source ${ZEPT_FUZZ_SOURCES})
  get_filename_component(fuzz_name ${fuzz_source} NAME_WE)
  add_executable(${fuzz_name} ${fuzz_source})
  target_include_directories(${fuzz_name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${fuzz_name} PRIVATE ${ZEPT_FUZZ_FLAGS} ${ZEPT_WARNINGS})
  target_link_options(${fuzz_name} PRIVATE -fsanitize=address,undefined)
  set(seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/seeds)
  set(extra_options "")
  set(environment "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  if(fuzz_name MATCHES "^ods_")
    set(seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/ods_seeds)
    set(extra_options -dict=${CMAKE_SOURCE_DIR}/tests/fuzz/ods.dict -max_len=65536)
  endif()
  if(fuzz_name MATCHES "^pdf_")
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
    set(seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/xlsb_seeds)
  endif()
  if(fuzz_name STREQUAL "xls_workbook_fuzz")
    set(seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/xls_seeds ${zept_xls_seeds})
  endif()
  if(fuzz_name MATCHES "^compound_file_")
    set(seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/compound_file_seeds)
    set(extra_options -max_len=65536)
  endif()
  # Each floor's archive (an archive brings only the floors it names), every library for the
  # headers of src/ that the harnesses include, and zlib for the ods reader's inflated parts.
  target_link_libraries(${fuzz_name} PRIVATE zept_fuzz_hooks zept_fuzz_runtime zept_fuzz_pdf
                        zept_fuzz_documents zept_fuzz_base zept_third_party z)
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
