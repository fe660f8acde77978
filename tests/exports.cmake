# The shared library exports exactly the public C functions.
find_program(QUOLT_NM nm)
if(QUOLT_NM)
  add_test(NAME exports
    COMMAND ${CMAKE_COMMAND} -DNM=${QUOLT_NM} -DLIB=$<TARGET_FILE:quolt>
            -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_exports.cmake)
  set_tests_properties(exports PROPERTIES LABELS "exports")
endif()

# The SIMD objects define only their slot routines, each in the object's
# level list.
find_program(QUOLT_OBJDUMP objdump)
if(QUOLT_NM)
  add_test(NAME simd_symbols
    COMMAND ${CMAKE_COMMAND} -DNM=${QUOLT_NM} -DOBJDUMP=${QUOLT_OBJDUMP}
            "-DOBJECTS=$<TARGET_OBJECTS:quolt_objects>"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_simd_symbols.cmake)
  set_tests_properties(simd_symbols PROPERTIES LABELS "exports")
endif()
