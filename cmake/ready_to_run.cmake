# Run as a script (cmake -P) after the stand-ins are built: places each of INPUTS (a |-list of
# assemblies) in OUT_DIR, compiled ReadyToRun by the crossgen2 executable CROSSGEN2, against the
# framework in FRAMEWORK_DIR and the assemblies of REFERENCE_DIRS (a |-list). An assembly is
# compiled again only when its input or this script is newer than its output: each is its own
# version bubble, so its code stays valid when the assemblies it calls change (the runtime checks
# what it relies on).
foreach(_var CROSSGEN2 OUT_DIR FRAMEWORK_DIR INPUTS REFERENCE_DIRS)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "ready_to_run.cmake: ${_var} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" INPUTS "${INPUTS}")
string(REPLACE "|" ";" REFERENCE_DIRS "${REFERENCE_DIRS}")
file(MAKE_DIRECTORY ${OUT_DIR})
set(_references -r ${FRAMEWORK_DIR}/*.dll)
foreach(_dir IN LISTS REFERENCE_DIRS)
  list(APPEND _references -r ${_dir}/*.dll)
endforeach()
foreach(_in IN LISTS INPUTS)
  get_filename_component(_name ${_in} NAME)
  set(_out ${OUT_DIR}/${_name})
  if(EXISTS ${_out} AND NOT ${_in} IS_NEWER_THAN ${_out} AND NOT ${CMAKE_CURRENT_LIST_FILE} IS_NEWER_THAN ${_out})
    continue()
  endif()
  # The framework's generic code that an assembly instantiates, and the small methods it calls, are
  # compiled into it as well: otherwise the JIT makes them at first use. The runtime checks each such
  # body against the framework it runs on and compiles one that changed itself.
  execute_process(COMMAND ${CROSSGEN2} ${_in} -o ${_out}.tmp -O ${_references}
                          --non-local-generics-module:* --opt-cross-module:*
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _log ERROR_VARIABLE _log)
  if(NOT _rc EQUAL 0)
    file(REMOVE ${_out}.tmp)
    message(FATAL_ERROR "crossgen2 failed on ${_in} (${_rc}):\n${_log}")
  endif()
  file(RENAME ${_out}.tmp ${_out})
endforeach()
