# The committed table sources must be what scripts/gen_tables.py generates
# from the AV1 reference text (skipped when Python or the text is missing).
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  add_test(NAME generated_tables
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/gen_tables.py
                   ${QUOLT_SHARED_DIR}/av1-spec ${PROJECT_SOURCE_DIR} --check)
  set_tests_properties(generated_tables PROPERTIES LABELS tables SKIP_RETURN_CODE 77)
endif()
