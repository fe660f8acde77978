# The shared library exports exactly the public C functions.
find_program(QUOLT_NM nm)
if(QUOLT_NM)
  add_test(NAME exports
    COMMAND ${CMAKE_COMMAND} -DNM=${QUOLT_NM} -DLIB=$<TARGET_FILE:quolt>
            -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_exports.cmake)
  set_tests_properties(exports PROPERTIES LABELS "exports")
endif()
