# Conformance: decode every stream named in conformance_streams.txt with the
# tool and compare the MD5 of its output with the manifest's, with the default
# settings and at each CPU mask.
#
# Threaded conformance: a subset of those streams (one per feature: intra,
# inter with hidden frames, several tiles, 128x128 superblocks,
# super-resolution, scaled references, palette and intra block copy, film
# grain, 10 and 12 bits, 4:2:2, 4:4:4 and 4:0:0, frame-size switches, spatial
# layers with every layer and with the top layer output) decoded with several
# worker counts and frame delays must give the same MD5. Each
# configuration is its own test so that a hang or mismatch names the
# configuration.
if(QUOLT_BUILD_TOOLS)
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/conformance_streams.txt QUOLT_CONFORMANCE_STREAMS
       REGEX "^[^#].*")
  set(QUOLT_THREAD_STREAMS
      intra-nofilter-8 inter-nofilter-10 inter-nofilter-8-obu tiles-8 tiles-rav1e-8 sb128-8
      superres-8 resize-8 screen-8 filmgrain-8 420-12 422-10 444-8 mono-8 odd-size-8
      switch-8 full-p8-8 layers-10 layers-10-top)
  # threads:frame delay (0: automatic, the rounded-up square root).
  set(QUOLT_THREAD_CONFIGS 2:1 4:2 8:3 13:0)
  foreach(entry ${QUOLT_CONFORMANCE_STREAMS})
    string(STRIP "${entry}" entry)
    if(entry STREQUAL "")
      continue()
    endif()
    # An entry is a stream name, optionally followed by tool options.
    separate_arguments(entry_args UNIX_COMMAND "${entry}")
    list(POP_FRONT entry_args name)
    add_test(NAME conformance/${name}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_conformance.sh
                     $<TARGET_FILE:quolt_tool> ${QUOLT_SHARED_DIR}/conformance ${name} ${entry_args})
    set_tests_properties(conformance/${name} PROPERTIES LABELS conformance SKIP_RETURN_CODE 77)
    # Every stream at the four CPU masks: the portable kernels with the SSE2
    # routines that go in without a test (0), SSE2 (1), up to SSSE3 (3), every
    # level (7). Not in the sanitizer builds, whose kernels are the same.
    if(NOT QUOLT_SANITIZE)
      foreach(mask 0 1 3 7)
        add_test(NAME conformance_cpu/${name}/mask${mask}
                 COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_conformance.sh
                         $<TARGET_FILE:quolt_tool> ${QUOLT_SHARED_DIR}/conformance ${name}
                         ${entry_args} --cpumask ${mask})
        set_tests_properties(conformance_cpu/${name}/mask${mask} PROPERTIES
                             LABELS conformance_cpu SKIP_RETURN_CODE 77)
      endforeach()
    endif()
    list(FIND QUOLT_THREAD_STREAMS "${name}" threaded)
    if(threaded EQUAL -1)
      continue()
    endif()
    foreach(cfg ${QUOLT_THREAD_CONFIGS})
      string(REPLACE ":" ";" parts ${cfg})
      list(GET parts 0 n_threads)
      list(GET parts 1 delay)
      add_test(NAME conformance_threads/${name}/t${n_threads}d${delay}
               COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_conformance.sh
                       $<TARGET_FILE:quolt_tool> ${QUOLT_SHARED_DIR}/conformance ${name}
                       ${entry_args} --threads ${n_threads} --framedelay ${delay})
      set_tests_properties(conformance_threads/${name}/t${n_threads}d${delay} PROPERTIES
                           LABELS conformance_threads SKIP_RETURN_CODE 77 TIMEOUT 120)
    endforeach()
  endforeach()
  # The tool's own behaviour: --info, option parsing, damaged input, the
  # output forms and its messages (run_tool_<name>.sh).
  foreach(t info options damaged output messages)
    add_test(NAME tool_${t}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_tool_${t}.sh
                     $<TARGET_FILE:quolt_tool> ${QUOLT_SHARED_DIR}/conformance)
    # The sanitizers of the build, for the cases a sanitizer cannot run.
    set_tests_properties(tool_${t} PROPERTIES LABELS tool SKIP_RETURN_CODE 77
                         ENVIRONMENT "QUOLT_SANITIZE=${QUOLT_SANITIZE}")
  endforeach()
  # A traced build: the trace's own messages, and the report on a trace of
  # one worker thread.
  if(QUOLT_TRACE AND QUOLT_BUILD_BENCH)
    add_test(NAME tool_trace
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_tool_trace.sh
                     $<TARGET_FILE:quolt_tool> ${QUOLT_SHARED_DIR}/conformance $<TARGET_FILE:trace_report>)
    set_tests_properties(tool_trace PROPERTIES LABELS tool SKIP_RETURN_CODE 77)
  endif()
  # --cpumask chooses the routines that run (callgrind; not under the
  # sanitizers, and x86-64 only, where valgrind knows every level).
  if(NOT QUOLT_SANITIZE AND NOT QUOLT_BUILD_32)
    add_test(NAME tool_cpumask
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_tool_cpumask.sh
                     $<TARGET_FILE:quolt_tool> ${QUOLT_SHARED_DIR}/conformance)
    set_tests_properties(tool_cpumask PROPERTIES LABELS tool SKIP_RETURN_CODE 77)
  endif()
endif()
