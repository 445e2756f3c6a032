# The desktop shell: GTK 3 and WebKitGTK for the window, cpp-httplib for the browser bridge, and the
# table of embedded front-end files, generated at build time from the front end's build.

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

# The window layer (GTK, WebKitGTK and everything they load) is a shared module beside the
# executable, opened only when a window opens, so that `zept call` and `zept --serve` start
# without the window libraries. It takes the core's code from the executable that loads it:
# such an executable links the whole core and exports its symbols.
file(GLOB ZEPT_WINDOW_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/window/*.cpp)
add_library(zept_window SHARED ${ZEPT_WINDOW_SOURCES})
set_target_properties(zept_window PROPERTIES OUTPUT_NAME zept_window)
# The window is a part of the shell's floor: it sees what the shell's folder sees, and builds with
# the libraries cmake/floors.cmake names for it.
zept_add_floor_part(zept_window shell/window)
target_compile_options(zept_window PRIVATE ${ZEPT_WARNINGS})

function(zept_link_core_for_window_module target)
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zept_core>")
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  add_dependencies(${target} zept_window)
endfunction()

# A program that drives the real window (a test or a benchmark): the core linked whole, the window
# module beside it, and the tests' support headers.
function(zept_add_window_program target source)
  add_executable(${target} ${source})
  target_compile_options(${target} PRIVATE ${ZEPT_WARNINGS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  zept_link_core_for_window_module(${target})
  target_link_libraries(${target} PRIVATE zept_window PkgConfig::WEBKIT)
endfunction()

# A test of the real window under Xvfb against the fake model server: its script runs the program,
# the driver and the server, and keeps screenshots; the window tests share one lock.
function(zept_add_window_test name driver timeout)
  if(ZEPT_XVFB_RUN AND ZEPT_FRONTEND_BUILT)
    add_test(NAME ${name}
             COMMAND ${ZEPT_XVFB_RUN} -a ${CMAKE_SOURCE_DIR}/tests/shell/${name}.sh
                     $<TARGET_FILE:zept> $<TARGET_FILE:${driver}>
                     $<TARGET_FILE:fake_model_server> ${CMAKE_BINARY_DIR}/screenshots)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} RESOURCE_LOCK xvfb LABELS window)
  endif()
endfunction()

# Settings of the build: the update manifest's address and the key that signs update packages.
set(ZEPT_UPDATER_ENDPOINT "" CACHE STRING "HTTPS address of the update manifest (.../alpha/latest.json)")
set(ZEPT_UPDATER_PUBKEY "" CACHE STRING "Base64 text of the minisign public key of update packages")
if(ZEPT_UPDATER_ENDPOINT)
  set_property(SOURCE src/shell/app_config.cpp APPEND PROPERTY COMPILE_DEFINITIONS
               ZEPT_UPDATER_ENDPOINT="${ZEPT_UPDATER_ENDPOINT}")
endif()
if(ZEPT_UPDATER_PUBKEY)
  set_property(SOURCE src/shell/app_config.cpp APPEND PROPERTY COMPILE_DEFINITIONS
               ZEPT_UPDATER_PUBKEY="${ZEPT_UPDATER_PUBKEY}")
endif()

set(ZEPT_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
find_program(ZEPT_NPM npm)
find_program(ZEPT_NODE node)
# A new top-level file of the front end (its index.html arriving) configures the build again.
file(GLOB ZEPT_FRONTEND_TOP CONFIGURE_DEPENDS ${ZEPT_FRONTEND_DIR}/*)

set(ZEPT_FRONTEND_BUILT OFF)
set(embed_input ${CMAKE_BINARY_DIR}/no-frontend)  # a folder without index.html: the stand-in page
set(embed_depends)
if(ZEPT_WITH_FRONTEND AND ZEPT_NPM AND ZEPT_NODE AND EXISTS ${ZEPT_FRONTEND_DIR}/index.html)
  file(GLOB_RECURSE frontend_inputs CONFIGURE_DEPENDS
       ${ZEPT_FRONTEND_DIR}/src/* ${ZEPT_FRONTEND_DIR}/public/*)
  list(APPEND frontend_inputs ${ZEPT_FRONTEND_TOP})
  set(frontend_stamp ${CMAKE_BINARY_DIR}/frontend-build.stamp)
  add_custom_command(
    OUTPUT ${frontend_stamp}
    COMMAND ${CMAKE_COMMAND} -DNPM=${ZEPT_NPM} -DFRONTEND_DIR=${ZEPT_FRONTEND_DIR}
            -P ${CMAKE_SOURCE_DIR}/cmake/build_frontend.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${frontend_stamp}
    DEPENDS ${frontend_inputs} ${CMAKE_SOURCE_DIR}/cmake/build_frontend.cmake
    COMMENT "Building the web front end with npm"
    USES_TERMINAL)
  set(embed_input ${ZEPT_FRONTEND_DIR}/dist)
  set(embed_depends ${frontend_stamp})
  set(ZEPT_FRONTEND_BUILT ON)
elseif(ZEPT_WITH_FRONTEND)
  message(WARNING "The web front end is not built (npm, node or frontend/index.html missing); "
                  "the program embeds a stand-in page.")
endif()

add_executable(zept_embed_files cmake/embed_files.cpp src/shell/embedded/builder.cpp
  src/base/base64.cpp src/base/text.cpp)
target_include_directories(zept_embed_files PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(zept_embed_files PRIVATE ${ZEPT_WARNINGS})
target_link_libraries(zept_embed_files PRIVATE fmt::fmt OpenSSL::Crypto PkgConfig::BROTLI)

set(embedded_source ${CMAKE_BINARY_DIR}/generated/embedded_files.cpp)
add_custom_command(
  OUTPUT ${embedded_source}
  COMMAND zept_embed_files ${embed_input} ${embedded_source}
  DEPENDS zept_embed_files ${embed_depends}
  COMMENT "Embedding the front end's files")
target_sources(zept_floor_shell PRIVATE ${embedded_source})

# The smoke test of the real window: a program of its own, run under Xvfb, twice with one home
# folder so that the second run finds what the first stored in the page's local storage.
add_executable(zept_window_smoke tests/shell/window_smoke.cpp)
target_compile_options(zept_window_smoke PRIVATE ${ZEPT_WARNINGS})
zept_link_core_for_window_module(zept_window_smoke)
target_link_libraries(zept_window_smoke PRIVATE zept_window PkgConfig::WEBKIT)
find_program(ZEPT_XVFB_RUN xvfb-run)
if(ZEPT_XVFB_RUN)
  add_test(NAME window_smoke
           COMMAND ${ZEPT_XVFB_RUN} -a sh -c
                   "home=$(mktemp -d) && \"$0\" \"$home\" \"$1\" write && \"$0\" \"$home\" \"$1\" read; rc=$?; rm -rf \"$home\"; exit $rc"
                   $<TARGET_FILE:zept_window_smoke> ${CMAKE_BINARY_DIR}/window-smoke.png)
  # xvfb-run -a picks its display by looking for a free one, which two starting at once can both
  # take: the window tests share one lock.
  set_tests_properties(window_smoke PROPERTIES TIMEOUT 180 RESOURCE_LOCK xvfb LABELS window)
endif()

# The project studio, the update dialog, the Settings, Onboarding, Tools and Memory views and the
# command palette in the real window against the real back end, under Xvfb.
zept_add_window_program(zept_studio_window_smoke tests/shell/studio_window_smoke.cpp)
zept_add_window_test(studio_window_smoke zept_studio_window_smoke 600)

# A long session in the real window: 50 runs against a scripted fake model, each asking twice
# for permission, some answers given after a quiet pause, every run answered with a long text.
zept_add_window_program(zept_window_long_session tests/shell/window_long_session.cpp)
zept_add_window_test(window_long_session zept_window_long_session 900)

# Long stored answers in the real window: a benchmark, built and never run by the tests
# (bench/window/window_answers_bench.sh runs it under Xvfb).
zept_add_window_program(window_answers_bench bench/window/window_answers_bench.cpp)

# The window's memory, bare, idle and with the studio open: a benchmark, built and never run by
# the tests (bench/window/window_memory_bench.sh runs it under Xvfb).
zept_add_window_program(window_memory_bench bench/window/window_memory_bench.cpp)

# The window's cold start, bare and to the first view: a benchmark, built and never run by the
# tests (bench/window/window_cold_start_bench.sh runs it under Xvfb).
zept_add_window_program(window_cold_start_bench bench/window/window_cold_start_bench.cpp)

# A long session typed into the chat of the real window, its memory and run time every ten runs:
# a benchmark, built and never run by the tests (bench/window/window_session_bench.sh runs it
# under Xvfb).
zept_add_window_program(window_session_bench bench/window/window_session_bench.cpp)

# The front end's own unit tests (vitest), run where the front end is built.
if(ZEPT_FRONTEND_BUILT)
  add_test(NAME frontend_unit COMMAND ${ZEPT_NPM} test WORKING_DIRECTORY ${ZEPT_FRONTEND_DIR})
  set_tests_properties(frontend_unit PROPERTIES TIMEOUT 300)
endif()

# End-to-end tests: the real front end in Debian's Chromium against `zept --serve`. Their one
# npm package (playwright-core, which drives the installed browser) is installed at build time.
find_program(ZEPT_CHROMIUM chromium)
if(ZEPT_FRONTEND_BUILT AND ZEPT_CHROMIUM)
  set(e2e_dir ${ZEPT_FRONTEND_DIR}/e2e)
  set(e2e_stamp ${CMAKE_BINARY_DIR}/frontend-e2e-install.stamp)
  add_custom_command(
    OUTPUT ${e2e_stamp}
    COMMAND ${ZEPT_NPM} ci --no-audit --no-fund
    COMMAND ${CMAKE_COMMAND} -E touch ${e2e_stamp}
    WORKING_DIRECTORY ${e2e_dir}
    DEPENDS ${e2e_dir}/package.json ${e2e_dir}/package-lock.json
    COMMENT "Installing the end-to-end tests' npm packages")
  add_custom_target(frontend_e2e_packages ALL DEPENDS ${e2e_stamp})
  add_test(NAME frontend_e2e COMMAND ${ZEPT_NODE} --test shell.e2e.mjs WORKING_DIRECTORY ${e2e_dir})
  set_tests_properties(frontend_e2e PROPERTIES LABELS window TIMEOUT 300
                       ENVIRONMENT "ZEPT_BINARY=$<TARGET_FILE:zept>;ZEPT_CHROMIUM=${ZEPT_CHROMIUM}")
  # Runs, their history and analytics, and the run progress in the studio's chat; live runs talk
  # to the fake model server.
  add_test(NAME frontend_e2e_runs COMMAND ${ZEPT_NODE} --test runs_activity.e2e.mjs WORKING_DIRECTORY ${e2e_dir})
  set_tests_properties(frontend_e2e_runs PROPERTIES LABELS window TIMEOUT 600
                       ENVIRONMENT "ZEPT_BINARY=$<TARGET_FILE:zept>;ZEPT_CHROMIUM=${ZEPT_CHROMIUM};ZEPT_FAKE_MODEL_SERVER=$<TARGET_FILE:fake_model_server>;ZEPT_SCREENSHOTS=${CMAKE_BINARY_DIR}/e2e-screens")
  add_test(NAME frontend_e2e_projects COMMAND ${ZEPT_NODE} --test projects_studio.e2e.mjs
           WORKING_DIRECTORY ${e2e_dir})
  set_tests_properties(frontend_e2e_projects PROPERTIES LABELS window TIMEOUT 600
                       ENVIRONMENT "ZEPT_BINARY=$<TARGET_FILE:zept>;ZEPT_CHROMIUM=${ZEPT_CHROMIUM};ZEPT_FAKE_MODEL_SERVER=$<TARGET_FILE:fake_model_server>;ZEPT_SCREENSHOTS=${CMAKE_BINARY_DIR}/e2e-screens")
  # What the chat keeps of runs that did not end well (a killed program, a refused key, Stop),
  # the prompt's unsent text, and a run followed again when its project is opened anew.
  add_test(NAME frontend_e2e_chat_history COMMAND ${ZEPT_NODE} --test chat_history.e2e.mjs
           WORKING_DIRECTORY ${e2e_dir})
  set_tests_properties(frontend_e2e_chat_history PROPERTIES LABELS window TIMEOUT 600
                       ENVIRONMENT "ZEPT_BINARY=$<TARGET_FILE:zept>;ZEPT_CHROMIUM=${ZEPT_CHROMIUM};ZEPT_FAKE_MODEL_SERVER=$<TARGET_FILE:fake_model_server>;ZEPT_SCREENSHOTS=${CMAKE_BINARY_DIR}/e2e-screens")
  # The studio's files: explorer, drops, tabs, previews and the print window.
  add_test(NAME frontend_e2e_files COMMAND ${ZEPT_NODE} --test files_preview.e2e.mjs WORKING_DIRECTORY ${e2e_dir})
  set_tests_properties(frontend_e2e_files PROPERTIES LABELS window TIMEOUT 600
                       ENVIRONMENT "ZEPT_BINARY=$<TARGET_FILE:zept>;ZEPT_CHROMIUM=${ZEPT_CHROMIUM};ZEPT_SCREENSHOTS=${CMAKE_BINARY_DIR}/e2e-screens")
  # The window as a person uses it: keyboard only, the chat at the end of a run, tooltips, and
  # the studio, the previews and Activity at three window sizes.
  add_test(NAME frontend_e2e_keyboard COMMAND ${ZEPT_NODE} --test keyboard_layout.e2e.mjs
           WORKING_DIRECTORY ${e2e_dir})
  set_tests_properties(frontend_e2e_keyboard PROPERTIES LABELS window TIMEOUT 600
                       ENVIRONMENT "ZEPT_BINARY=$<TARGET_FILE:zept>;ZEPT_CHROMIUM=${ZEPT_CHROMIUM};ZEPT_FAKE_MODEL_SERVER=$<TARGET_FILE:fake_model_server>;ZEPT_SCREENSHOTS=${CMAKE_BINARY_DIR}/e2e-screens")
  # The global dialogs and the Settings, Onboarding, Tools and Memory views; a run asks for
  # permission through the fake model server, updates come from an HTTPS server of the test's own.
  add_test(NAME frontend_e2e_dialogs COMMAND ${ZEPT_NODE} --test dialogs_settings.e2e.mjs
           WORKING_DIRECTORY ${e2e_dir})
  set_tests_properties(frontend_e2e_dialogs PROPERTIES LABELS window TIMEOUT 600
                       ENVIRONMENT "ZEPT_BINARY=$<TARGET_FILE:zept>;ZEPT_CHROMIUM=${ZEPT_CHROMIUM};ZEPT_FAKE_MODEL_SERVER=$<TARGET_FILE:fake_model_server>;ZEPT_SCREENSHOTS=${CMAKE_BINARY_DIR}/e2e-screens")
  # Every view in Vietnamese: no English text of the interface, only the names the back end stores.
  add_test(NAME frontend_e2e_language COMMAND ${ZEPT_NODE} --test language_walk.e2e.mjs
           WORKING_DIRECTORY ${e2e_dir})
  set_tests_properties(frontend_e2e_language PROPERTIES LABELS window TIMEOUT 600
                       ENVIRONMENT "ZEPT_BINARY=$<TARGET_FILE:zept>;ZEPT_CHROMIUM=${ZEPT_CHROMIUM};ZEPT_FAKE_MODEL_SERVER=$<TARGET_FILE:fake_model_server>;ZEPT_SCREENSHOTS=${CMAKE_BINARY_DIR}/e2e-screens")
  # A new user's first steps, each in a fresh home: the offline demo, a local model server saved
  # and fetched, a project that starts on its model, a restart, Clear All.
  add_test(NAME frontend_e2e_first_run COMMAND ${ZEPT_NODE} --test first_run.e2e.mjs
           WORKING_DIRECTORY ${e2e_dir})
  set_tests_properties(frontend_e2e_first_run PROPERTIES LABELS window TIMEOUT 600
                       ENVIRONMENT "ZEPT_BINARY=$<TARGET_FILE:zept>;ZEPT_CHROMIUM=${ZEPT_CHROMIUM};ZEPT_SCREENSHOTS=${CMAKE_BINARY_DIR}/e2e-screens")
  # Thirty runs of long answers in one session of the chat: the page's script heap after the
  # last stays near its size after the tenth.
  add_test(NAME frontend_e2e_long_session COMMAND ${ZEPT_NODE} --test long_session.e2e.mjs
           WORKING_DIRECTORY ${e2e_dir})
  set_tests_properties(frontend_e2e_long_session PROPERTIES LABELS window TIMEOUT 1800
                       ENVIRONMENT "ZEPT_BINARY=$<TARGET_FILE:zept>;ZEPT_CHROMIUM=${ZEPT_CHROMIUM};ZEPT_FAKE_MODEL_SERVER=$<TARGET_FILE:fake_model_server>;ZEPT_SCREENSHOTS=${CMAKE_BINARY_DIR}/e2e-screens")
endif()
