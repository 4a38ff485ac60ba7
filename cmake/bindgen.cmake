# The binding generator: bindings/*.toml -> C++ tables (one file per bindings file), shims, the
# generic tables, and the C# glue of the interop assembly, all into the build folder by one run.
set(ORVANE_GEN_DIR ${CMAKE_BINARY_DIR}/gen)
# The generator runs with an interpreter of its own (tomllib: 3.11 or later), found apart from the
# Python the module is built for, so that configuring for an older target does not fail here.
set(ORVANE_TOOLS_PYTHON "" CACHE FILEPATH "Python 3.11 or later that runs the binding generator")
function(_orvane_tools_python_fits exe out)
  execute_process(COMMAND ${exe} -c "import sys; sys.exit(sys.version_info < (3, 11))"
                  RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
  if(_rc EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()
if(ORVANE_TOOLS_PYTHON)
  _orvane_tools_python_fits(${ORVANE_TOOLS_PYTHON} _fits)
  if(NOT _fits)
    message(FATAL_ERROR "ORVANE_TOOLS_PYTHON=${ORVANE_TOOLS_PYTHON} is no Python 3.11 or later")
  endif()
else()
  foreach(_name python3 python3.14 python3.13 python3.12 python3.11)
    find_program(_orvane_tools_candidate ${_name})
    set(_candidate ${_orvane_tools_candidate})
    unset(_orvane_tools_candidate CACHE)  # each name is looked up afresh
    if(_candidate)
      _orvane_tools_python_fits(${_candidate} _fits)
      if(_fits)
        set(ORVANE_TOOLS_PYTHON ${_candidate} CACHE FILEPATH
            "Python 3.11 or later that runs the binding generator" FORCE)
        break()
      endif()
    endif()
  endforeach()
  if(NOT ORVANE_TOOLS_PYTHON)
    message(FATAL_ERROR "no Python 3.11 or later on the PATH to run the binding generator: "
                        "set ORVANE_TOOLS_PYTHON")
  endif()
endif()
message(STATUS "Binding generator runs with ${ORVANE_TOOLS_PYTHON}")
# The generic tables and their shards; the shard count is the generator's SHARDS.
file(STRINGS ${PROJECT_SOURCE_DIR}/tools/bindgen/gen_generic.py _gn_shards REGEX "^SHARDS = [0-9]+$")
string(REGEX REPLACE "^SHARDS = " "" _gn_shards "${_gn_shards}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/bindgen/gen_generic.py)
set(ORVANE_GENERIC_CPP ${ORVANE_GEN_DIR}/generic/pygn_tables.cpp)
math(EXPR _gn_last "${_gn_shards} - 1")
foreach(_i RANGE ${_gn_last})
  list(APPEND ORVANE_GENERIC_CPP ${ORVANE_GEN_DIR}/generic/pygn_types_${_i}.cpp)
endforeach()
file(GLOB _bindings CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bindings/*)
file(GLOB _binding_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bindings/*.toml)
file(GLOB _bindgen CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/bindgen/*.py)
# One C++ file, one header and one C# glue unit per bindings file, known at configure time (the
# catalogue is no module).
set(ORVANE_MODULE_CPP)
set(ORVANE_MODULE_H)
set(ORVANE_GLUE_CS)  # and one C# glue unit
foreach(_file ${_binding_files})
  get_filename_component(_name ${_file} NAME)
  if(NOT _name STREQUAL "generic.toml")
    string(REGEX REPLACE "\\.toml$" ".cpp" _cpp ${_name})
    list(APPEND ORVANE_MODULE_CPP ${ORVANE_GEN_DIR}/${_cpp})
    string(REGEX REPLACE "\\.toml$" ".h" _h ${_name})
    list(APPEND ORVANE_MODULE_H ${ORVANE_GEN_DIR}/${_h})
    string(REGEX REPLACE "\\.toml$" ".g.cs" _cs ${_name})
    list(APPEND ORVANE_GLUE_CS ${ORVANE_GEN_DIR}/cs/${_cs})
  endif()
endforeach()
set(ORVANE_GENERATED_CPP ${ORVANE_MODULE_CPP} ${ORVANE_GEN_DIR}/shims.cpp ${ORVANE_GENERIC_CPP})
# The names of the bindings files, rewritten only when they change: a deleted file is no newer
# input, so without this list the generator would not run again and its outputs would keep it.
string(REPLACE ";" "\n" _binding_names "${_bindings}")
file(CONFIGURE OUTPUT ${ORVANE_GEN_DIR}/bindings.list CONTENT "${_binding_names}\n" @ONLY)
add_custom_command(
  OUTPUT ${ORVANE_GEN_DIR}/bindgen.stamp
  BYPRODUCTS ${ORVANE_GENERATED_CPP} ${ORVANE_MODULE_H} ${ORVANE_GEN_DIR}/bound.h ${ORVANE_GEN_DIR}/shims.h
             ${ORVANE_GEN_DIR}/modules.inc ${ORVANE_GLUE_CS} ${ORVANE_GEN_DIR}/model/Enums.g.cs
             ${ORVANE_GEN_DIR}/model/Model.g.cs
             ${ORVANE_GEN_DIR}/generic/pygn_names.h ${ORVANE_GEN_DIR}/cs/GenericInterop.g.cs
  COMMAND ${ORVANE_TOOLS_PYTHON} ${PROJECT_SOURCE_DIR}/tools/bindgen/generate.py
          ${PROJECT_SOURCE_DIR}/bindings ${ORVANE_GEN_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${ORVANE_GEN_DIR}/bindgen.stamp
  DEPENDS ${_bindings} ${ORVANE_GEN_DIR}/bindings.list ${_bindgen} ${PROJECT_SOURCE_DIR}/standin/dotnet/Orvane.Email/model.toml
  COMMENT "Generating the bindings"
  VERBATIM)
add_custom_target(orvane_bindgen DEPENDS ${ORVANE_GEN_DIR}/bindgen.stamp)
