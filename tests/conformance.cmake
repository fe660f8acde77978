# Conformance: decode every stream named in conformance_streams.txt with the
# tool and compare the MD5 of its output with the manifest's.
if(QUOLT_BUILD_TOOLS)
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/conformance_streams.txt QUOLT_CONFORMANCE_STREAMS
       REGEX "^[^#].*")
  foreach(entry ${QUOLT_CONFORMANCE_STREAMS})
    string(STRIP "${entry}" entry)
    if(entry STREQUAL "")
      continue()
    endif()
    # An entry is a stream name, optionally followed by tool options.
    separate_arguments(entry_args UNIX_COMMAND "${entry}")
    list(POP_FRONT entry_args entry)
    add_test(NAME conformance/${entry}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_conformance.sh
                     $<TARGET_FILE:quolt_tool> ${QUOLT_SHARED_DIR}/conformance ${entry} ${entry_args})
    set_tests_properties(conformance/${entry} PROPERTIES LABELS conformance SKIP_RETURN_CODE 77)
  endforeach()
  add_test(NAME tool_info
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_tool_info.sh
                   $<TARGET_FILE:quolt_tool> ${QUOLT_SHARED_DIR}/conformance)
  set_tests_properties(tool_info PROPERTIES LABELS tool SKIP_RETURN_CODE 77)
  add_test(NAME tool_options
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_tool_options.sh
                   $<TARGET_FILE:quolt_tool> ${QUOLT_SHARED_DIR}/conformance)
  set_tests_properties(tool_options PROPERTIES LABELS tool SKIP_RETURN_CODE 77)
endif()
