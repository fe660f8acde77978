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
