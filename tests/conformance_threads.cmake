# Threaded conformance: every stream of conformance_streams.txt decoded with
# several worker counts and frame delays must give the manifest's MD5, the
# same as on one thread. Each configuration is its own test so that a hang or
# mismatch names the configuration.
if(QUOLT_BUILD_TOOLS)
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/conformance_streams.txt QUOLT_THREAD_STREAMS
       REGEX "^[^#].*")
  # threads:frame delay (0: automatic, the rounded-up square root).
  set(QUOLT_THREAD_CONFIGS 2:1 4:1 2:2 4:2 8:3 13:0 8:0)
  foreach(entry ${QUOLT_THREAD_STREAMS})
    string(STRIP "${entry}" entry)
    if(entry STREQUAL "")
      continue()
    endif()
    # An entry is a stream name, optionally followed by tool options.
    separate_arguments(entry_args UNIX_COMMAND "${entry}")
    list(POP_FRONT entry_args entry)
    foreach(cfg ${QUOLT_THREAD_CONFIGS})
      string(REPLACE ":" ";" parts ${cfg})
      list(GET parts 0 n_threads)
      list(GET parts 1 delay)
      add_test(NAME conformance_threads/${entry}/t${n_threads}d${delay}
               COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_conformance.sh
                       $<TARGET_FILE:quolt_tool> ${QUOLT_SHARED_DIR}/conformance ${entry} ${entry_args}
                       --threads ${n_threads} --framedelay ${delay})
      set_tests_properties(conformance_threads/${entry}/t${n_threads}d${delay} PROPERTIES
                           LABELS conformance_threads SKIP_RETURN_CODE 77 TIMEOUT 60)
    endforeach()
  endforeach()
endif()
