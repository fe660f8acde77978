# The committed default CDF tables are exactly what scripts/gen_cdf.py makes
# from the AV1 reference text (no hand edits, no stale output).
find_package(Python3 COMPONENTS Interpreter QUIET)
set(QUOLT_AV1_TABLES "${QUOLT_SHARED_DIR}/av1-spec/10.additional.tables.md")
if(Python3_Interpreter_FOUND AND EXISTS "${QUOLT_AV1_TABLES}")
  add_test(NAME cdf_generated
    COMMAND sh -c "\"$0\" \"$1\" \"$2\" | cmp - \"$3\""
            ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/gen_cdf.py
            ${QUOLT_AV1_TABLES} ${PROJECT_SOURCE_DIR}/src/cdf_defaults.cpp)
  set_tests_properties(cdf_generated PROPERTIES LABELS "cdf")
endif()
