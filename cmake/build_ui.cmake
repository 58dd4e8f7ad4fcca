# Builds the web interface into OUT_DIR and touches STAMP. Installs the npm packages first when they are missing.
# The Node.js that the set-up brought into TOOLS_DIR, when there is one, comes first on PATH.
if(TOOLS_DIR AND EXISTS ${TOOLS_DIR}/node/bin/node)
  set(ENV{PATH} "${TOOLS_DIR}/node/bin:$ENV{PATH}")
endif()
if(NOT EXISTS ${UI_DIR}/node_modules)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed")
  endif()
endif()
execute_process(COMMAND ${NPM} run build -- --outDir ${OUT_DIR} --emptyOutDir
  WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the web interface failed")
endif()
file(TOUCH ${STAMP})
