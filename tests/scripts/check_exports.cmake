# Compares the functions the shared library defines in its dynamic symbol
# table with the list of public functions. Run with -DNM=... -DLIB=...
set(expected
  quolt_apply_grain quolt_close quolt_data_create quolt_data_props_unref
  quolt_data_unref quolt_data_wrap quolt_data_wrap_user_data quolt_default_settings
  quolt_flush quolt_get_decode_error_data_props quolt_get_event_flags
  quolt_get_frame_delay quolt_get_picture quolt_open quolt_parse_sequence_header
  quolt_picture_unref quolt_send_data quolt_set_cpu_flags_mask quolt_version)
execute_process(COMMAND ${NM} -D --defined-only ${LIB}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found "")
set(others "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ @]+)")
    set(kind ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    if(kind STREQUAL "T" OR kind STREQUAL "W" OR kind STREQUAL "i")
      list(APPEND found ${name})
    elseif(NOT kind STREQUAL "A")
      list(APPEND others ${name})
    endif()
  endif()
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported functions differ\n  expected: ${expected}\n  found:    ${found}")
endif()
if(others)
  message(FATAL_ERROR "unexpected exported symbols: ${others}")
endif()
message(STATUS "exactly the public functions are exported")
