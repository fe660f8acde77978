# The library's layers: every file of src/ belongs to one, and includes only
# files of its own layer or of a lower one. Functions reach other modules
# through the headers that declare them, so calls follow the same direction;
# the only calls that run upwards go through function-pointer tables a higher
# layer fills (the kernel tables, the frame's ReconFunctions, the scheduler's
# FrameTaskFunctions); with the library's objects the check verifies that as
# well (below). Run with -DSRC=<the src folder>; a file of src/ that is in no
# layer fails the check too, so the table stays complete.
#
# A module is a file name without its extension (recon.h and recon_tmpl.cpp
# are modules recon and recon_tmpl); every file under src/x86 is in "kernels".
# Layers, lowest first:
#   public       the public header
#   base         helpers, memory, references, CPU flags, the symbol decoder,
#                the start-up tables, the motion-vector and warp helpers and
#                the pipeline trace
#   kernels      the kernel families, their tables and their SIMD routines
#   records      the records several modules share, the instance record
#   services     logging, input data, pictures, CDF sets, deblocking masks,
#                lowest referenced rows: operations on the records
#   reconstruction  block reconstruction and the post-filters
#   block        the syntax of one block
#   tile         superblock rows of a tile
#   scheduler    tasks and worker threads
#   frame        the frame decode driver, the frame side of submission
#   instance     reference slots, the delay line, submission
#   obu          OBU parsing
#   api          the exported functions
set(layers public base kernels records services reconstruction block tile scheduler frame
    instance obu api)
set(layer_public quolt)
set(layer_base common levels cpu mem ref getbits msac tables scan dequant_tables qm qm_data
    wedge wedge_data intra_edge itx_1d refmvs warpmv trace)
set(layer_kernels cdef cdef_tmpl filmgrain filmgrain_tmpl ipred ipred_tmpl itx itx_tmpl
    loopfilter loopfilter_tmpl looprestoration looprestoration_tmpl mc mc_tmpl kernel_context)
set(layer_records cdf_types picture_types task_types block_types postfilter_types frame_types
    internal)
set(layer_services log data picture cdf cdf_defaults lf_mask lowest_rows)
set(layer_reconstruction recon recon_tmpl ipred_prepare_tmpl postfilter lf_apply_tmpl
    cdef_apply_tmpl lr_apply_tmpl filter_sbrow_tmpl fg_apply fg_apply_tmpl)
set(layer_block decode_block)
set(layer_tile decode_tile)
set(layer_scheduler thread_task)
set(layer_frame decode_frame)
set(layer_instance instance)
set(layer_obu obu)
set(layer_api lib)

if(NOT SRC OR NOT IS_DIRECTORY "${SRC}")
  message(FATAL_ERROR "run with -DSRC=<the src folder>")
endif()
get_filename_component(top "${SRC}/.." ABSOLUTE)

# The rank of `file` (a path) in `var`; -1 when it is in no layer.
function(rank_of file var)
  get_filename_component(dir "${file}" DIRECTORY)
  get_filename_component(module "${file}" NAME_WE)
  set(r -1)
  if(dir STREQUAL "${SRC}/x86")
    list(FIND layers kernels r)
  else()
    set(i 0)
    foreach(layer ${layers})
      list(FIND layer_${layer} ${module} found)
      if(found GREATER -1)
        set(r ${i})
      endif()
      math(EXPR i "${i} + 1")
    endforeach()
  endif()
  set(${var} ${r} PARENT_SCOPE)
endfunction()

file(GLOB files "${SRC}/*.h" "${SRC}/*.cpp" "${SRC}/x86/*.h" "${SRC}/x86/*.cpp")
set(bad "")
set(n_includes 0)
foreach(file ${files})
  file(RELATIVE_PATH name "${top}" "${file}")
  rank_of("${file}" rank)
  if(rank EQUAL -1)
    string(APPEND bad "\n  ${name}: in no layer")
    continue()
  endif()
  list(GET layers ${rank} layer)
  get_filename_component(dir "${file}" DIRECTORY)
  file(STRINGS "${file}" lines REGEX "^#include \"")
  foreach(line ${lines})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" inc "${line}")
    # Quoted includes resolve beside the file, then in src/ and include/.
    set(path "")
    foreach(base "${dir}" "${SRC}" "${top}/include")
      if(NOT path AND EXISTS "${base}/${inc}")
        get_filename_component(path "${base}/${inc}" ABSOLUTE)
      endif()
    endforeach()
    if(NOT path)
      string(APPEND bad "\n  ${name}: includes ${inc}, which is not found")
      continue()
    endif()
    math(EXPR n_includes "${n_includes} + 1")
    rank_of("${path}" inc_rank)
    if(inc_rank EQUAL -1)
      file(RELATIVE_PATH inc_name "${top}" "${path}")
      string(APPEND bad "\n  ${name}: includes ${inc_name}, which is in no layer")
    elseif(inc_rank GREATER rank)
      list(GET layers ${inc_rank} inc_layer)
      string(APPEND bad "\n  ${name} (${layer}) includes ${inc} (${inc_layer}), a higher layer")
    endif()
  endforeach()
endforeach()

list(LENGTH files n_files)
if(n_files EQUAL 0 OR n_includes EQUAL 0)
  message(FATAL_ERROR "no sources or includes found under ${SRC}")
endif()
set(summary "${n_files} files, ${n_includes} includes, none from a lower layer to a higher one")

# With -DNM=<nm> -DOBJECTS=<the library's objects>, the calls too: every
# reference of one module's object to a symbol another module's object
# defines goes to the same layer or a lower one, and the modules of a layer
# do not call each other in a loop. The SIMD objects implement functions
# their family's header declares and are left out.
if(OBJECTS)
  set(modules "")
  foreach(obj ${OBJECTS})
    get_filename_component(name "${obj}" NAME)
    if(obj MATCHES "/x86/" OR NOT name MATCHES "^(.+)\\.cpp\\.o(bj)?$")
      continue()
    endif()
    set(module ${CMAKE_MATCH_1})
    rank_of("${SRC}/${module}.cpp" rank)
    if(rank EQUAL -1)
      string(APPEND bad "\n  ${name}: an object of no layer")
      continue()
    endif()
    list(APPEND modules ${module})
    set(rank_${module} ${rank})
    set(obj_${module} "${obj}")
    # Strong definitions only: weak ones (inline functions, template
    # instances) are defined by every object that uses them.
    execute_process(COMMAND ${NM} --defined-only ${obj} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "nm failed on ${obj}")
    endif()
    string(REGEX MATCHALL "[0-9a-fA-F]+ [TDRB] [^\n]+" defs "${out}")
    foreach(d ${defs})
      string(REGEX REPLACE "^[0-9a-fA-F]+ [TDRB] " "" sym "${d}")
      set("def_${sym}" ${module})
    endforeach()
  endforeach()
  set(n_calls 0)
  foreach(module ${modules})
    execute_process(COMMAND ${NM} --undefined-only ${obj_${module}} OUTPUT_VARIABLE out)
    string(REGEX MATCHALL "U [^\n]+" refs "${out}")
    set(calls_${module} "")
    foreach(r ${refs})
      string(REGEX REPLACE "^U " "" sym "${r}")
      set(callee "${def_${sym}}")
      if(NOT callee OR callee STREQUAL module)
        continue()
      endif()
      math(EXPR n_calls "${n_calls} + 1")
      if(rank_${callee} GREATER rank_${module})
        list(GET layers ${rank_${module}} layer)
        list(GET layers ${rank_${callee}} callee_layer)
        string(APPEND bad "\n  ${module} (${layer}) calls ${callee} (${callee_layer}), a higher layer, for ${sym}")
      elseif(rank_${callee} EQUAL rank_${module})
        list(APPEND calls_${module} ${callee})
      endif()
    endforeach()
  endforeach()
  # Within a layer: take away, round after round, the modules that call no
  # module still left or that no module still left calls; the modules that
  # remain call each other in a loop.
  set(left ${modules})
  set(progress 1)
  while(progress)
    set(progress 0)
    set(called "")
    foreach(module ${left})
      foreach(callee ${calls_${module}})
        list(FIND left ${callee} found)
        if(found GREATER -1)
          list(APPEND called ${callee})
          set(calls_left_${module} 1)
        endif()
      endforeach()
    endforeach()
    set(next "")
    foreach(module ${left})
      list(FIND called ${module} is_called)
      if(calls_left_${module} AND is_called GREATER -1)
        list(APPEND next ${module})
      else()
        set(progress 1)
      endif()
      unset(calls_left_${module})
    endforeach()
    set(left ${next})
  endwhile()
  if(left)
    string(REPLACE ";" ", " left "${left}")
    string(APPEND bad "\n  a call loop among ${left}")
  endif()
  if(n_calls EQUAL 0)
    message(FATAL_ERROR "no calls between the objects found")
  endif()
  string(APPEND summary "; ${n_calls} references between objects, none to a higher layer or in a loop")
endif()

if(bad)
  message(FATAL_ERROR "layering broken:${bad}")
endif()
message(STATUS "${summary}")
