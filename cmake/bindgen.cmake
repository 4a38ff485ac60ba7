# The binding generator: bindings/*.toml -> C++ tables and shims, and the C# glue of the interop
# assembly, all into the build folder.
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
set(ORVANE_GENERATED_CPP ${ORVANE_GEN_DIR}/modules.cpp ${ORVANE_GEN_DIR}/shims.cpp ${ORVANE_GENERIC_CPP})
file(GLOB _bindings CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bindings/*)
file(GLOB _bindgen CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/bindgen/*.py)
add_custom_command(
  OUTPUT ${ORVANE_GEN_DIR}/bindgen.stamp
  BYPRODUCTS ${ORVANE_GENERATED_CPP} ${ORVANE_GEN_DIR}/shims.h ${ORVANE_GEN_DIR}/modules.inc ${ORVANE_GLUE_CS}
             ${ORVANE_GEN_DIR}/model/Enums.g.cs ${ORVANE_GEN_DIR}/model/Model.g.cs
             ${ORVANE_GEN_DIR}/generic/pygn_names.h ${ORVANE_GEN_DIR}/cs/GenericInterop.g.cs
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/bindgen/bindgen.py
          ${PROJECT_SOURCE_DIR}/bindings ${ORVANE_GEN_DIR} ${ORVANE_GLUE_CS}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/bindgen/gen_generic.py
          ${PROJECT_SOURCE_DIR}/bindings --cpp ${ORVANE_GEN_DIR} --cs ${ORVANE_GEN_DIR}/cs
  COMMAND ${CMAKE_COMMAND} -E touch ${ORVANE_GEN_DIR}/bindgen.stamp
  DEPENDS ${_bindings} ${_bindgen} ${PROJECT_SOURCE_DIR}/standin/dotnet/Orvane.Email/model.toml
  COMMENT "Generating the bindings"
  VERBATIM)
add_custom_target(orvane_bindgen DEPENDS ${ORVANE_GEN_DIR}/bindgen.stamp)
