# The binding generator: bindings/*.toml -> C++ tables (one file per bindings file), shims, the
# generic tables, and the C# glue of the interop assembly, all into the build folder by one run.
set(ORVANE_GEN_DIR ${CMAKE_BINARY_DIR}/gen)
set(ORVANE_GLUE_CS ${ORVANE_GEN_DIR}/cs/Glue.g.cs)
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
# One C++ file and one header per bindings file, known at configure time (the catalogue is no module).
set(ORVANE_MODULE_CPP)
set(ORVANE_MODULE_H)
foreach(_file ${_binding_files})
  get_filename_component(_name ${_file} NAME)
  if(NOT _name STREQUAL "generic.toml")
    string(REGEX REPLACE "\\.toml$" ".cpp" _cpp ${_name})
    list(APPEND ORVANE_MODULE_CPP ${ORVANE_GEN_DIR}/${_cpp})
    string(REGEX REPLACE "\\.toml$" ".h" _h ${_name})
    list(APPEND ORVANE_MODULE_H ${ORVANE_GEN_DIR}/${_h})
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
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/bindgen/generate.py
          ${PROJECT_SOURCE_DIR}/bindings ${ORVANE_GEN_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${ORVANE_GEN_DIR}/bindgen.stamp
  DEPENDS ${_bindings} ${ORVANE_GEN_DIR}/bindings.list ${_bindgen} ${PROJECT_SOURCE_DIR}/standin/dotnet/Orvane.Email/model.toml
  COMMENT "Generating the bindings"
  VERBATIM)
add_custom_target(orvane_bindgen DEPENDS ${ORVANE_GEN_DIR}/bindgen.stamp)
