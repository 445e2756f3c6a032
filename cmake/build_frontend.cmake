# Builds the web front end: installs its npm packages when they are missing or the lock file
# changed since they were installed, then runs its build, which writes frontend/dist.
#   cmake -DNPM=<npm> -DFRONTEND_DIR=<frontend> -P build_frontend.cmake
set(installed ${FRONTEND_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${installed} OR ${FRONTEND_DIR}/package-lock.json IS_NEWER_THAN ${installed})
  message(STATUS "Installing the front end's npm packages")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${FRONTEND_DIR}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${FRONTEND_DIR}")
  endif()
endif()
execute_process(COMMAND ${NPM} run build WORKING_DIRECTORY ${FRONTEND_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the front end's build failed (npm run build in ${FRONTEND_DIR})")
endif()
