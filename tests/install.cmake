# Installation: `cmake --install` into a scratch prefix, then the README's
# example player built against the installed header and library, through
# pkg-config and through find_package(quolt), and run on conformance streams.
if(NOT QUOLT_BUILD_32 AND NOT QUOLT_SANITIZE)
  add_test(NAME install
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_install_test.sh
                   ${CMAKE_BINARY_DIR} ${CMAKE_CXX_COMPILER} ${PROJECT_SOURCE_DIR}/README.md
                   ${QUOLT_SHARED_DIR}/conformance)
  set_tests_properties(install PROPERTIES LABELS install)
  # Without the GoogleTest suites (no GoogleTest, CMAKE_DISABLE_FIND_PACKAGE_GTest,
  # QUOLT_BUILD_TESTS=OFF) the project still configures the library and the tool.
  add_test(NAME build_without_gtest
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_build_without_gtest.sh
                   ${CMAKE_COMMAND} ${PROJECT_SOURCE_DIR} ${CMAKE_GENERATOR} ${CMAKE_CXX_COMPILER})
  set_tests_properties(build_without_gtest PROPERTIES LABELS install)
endif()
