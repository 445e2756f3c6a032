# Fuzz targets keep the libFuzzer entry point, so that a libFuzzer build can take them as they
# are; here a small driver of our own feeds each a fixed, repeatable set of inputs under ctest.

add_library(zept_fuzz_driver OBJECT ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_driver.cpp)
target_compile_options(zept_fuzz_driver PRIVATE ${ZEPT_WARNINGS})

foreach(target pdf_markdown_fuzz pdf_layout_fuzz)
  add_executable(${target} ${CMAKE_SOURCE_DIR}/tests/fuzz/${target}.cpp
                 $<TARGET_OBJECTS:zept_fuzz_driver>)
  target_compile_options(${target} PRIVATE ${ZEPT_WARNINGS})
  target_link_libraries(${target} PRIVATE zept_core)
endforeach()

add_test(NAME fuzz_pdf_markdown COMMAND pdf_markdown_fuzz 20000 4096 400000)
add_test(NAME fuzz_pdf_layout COMMAND pdf_layout_fuzz 3000 2048 20000)
set_tests_properties(fuzz_pdf_markdown fuzz_pdf_layout PROPERTIES TIMEOUT 600)
