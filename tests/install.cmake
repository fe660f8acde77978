# Installation: `cmake --install` into a scratch prefix, then a program built
# against the installed header and library through pkg-config.
if(NOT QUOLT_BUILD_32 AND NOT QUOLT_SANITIZE)
  add_test(NAME install
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_install_test.sh
                   ${CMAKE_BINARY_DIR} ${CMAKE_CXX_COMPILER})
  set_tests_properties(install PROPERTIES LABELS install)
endif()
