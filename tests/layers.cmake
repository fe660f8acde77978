# The layering of src/ (tests/scripts/check_layers.cmake holds the table):
# no file includes one of a higher layer. The second test runs the check on
# a fixture with one upward include, which it must name.
add_test(NAME layers
  COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/src
          -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_layers.cmake)
add_test(NAME layers_fixture
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_CURRENT_SOURCE_DIR}/scripts/layers_fixture/src
          -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_layers.cmake)
set_tests_properties(layers layers_fixture PROPERTIES LABELS "layers")
set_tests_properties(layers_fixture PROPERTIES PASS_REGULAR_EXPRESSION
  "ref.h \\(base\\) includes thread_task.h \\(scheduler\\), a higher layer")

# The calls: no reference between the library's objects runs to a higher
# layer, and no modules of one layer call each other in a loop. The fixture's
# objects hold one upward call and one loop, which the check must name.
find_program(QUOLT_NM nm)
if(QUOLT_NM)
  add_test(NAME layers_calls
    COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/src -DNM=${QUOLT_NM}
            "-DOBJECTS=$<TARGET_OBJECTS:quolt_objects>"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_layers.cmake)
  set(fixture ${CMAKE_CURRENT_SOURCE_DIR}/scripts/layers_fixture/calls)
  add_library(layers_calls_fixture OBJECT ${fixture}/ref.cpp ${fixture}/thread_task.cpp
              ${fixture}/mem.cpp ${fixture}/getbits.cpp)
  add_test(NAME layers_calls_fixture
    COMMAND ${CMAKE_COMMAND} -DSRC=${fixture} -DNM=${QUOLT_NM}
            "-DOBJECTS=$<TARGET_OBJECTS:layers_calls_fixture>"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_layers.cmake)
  set_tests_properties(layers_calls layers_calls_fixture PROPERTIES LABELS "layers")
  set_tests_properties(layers_calls_fixture PROPERTIES PASS_REGULAR_EXPRESSION
    "ref \\(base\\) calls thread_task \\(scheduler\\), a higher layer.*a call loop among (getbits, mem|mem, getbits)")
endif()
