# tandrell_effect_module(<LOOK> <getter> <look-index> [HEADER <header>] [FLAGS <global-out-flags>]
#                        [SOURCES <source> ...] [TEST])
#
# Builds the effect module TandrellFX_<LOOK> (TEST: the test-only module
# TandrellTest_<LOOK>, which no platform build carries): a shared library exporting
# EffectMain, PluginDataEntryFunction2 and xGPUFilterEntry (everything else
# hidden), whose host glue calls lume::<getter>() and no other descriptor
# getter. HEADER names the header that declares the getter (otherwise it is
# declared as `const lume::LookDescriptor& lume::<getter>()`); FLAGS overrides
# the look's global out flags; SOURCES adds sources to this module only.
# The module's plug-in resource bytes are written beside it as
# TandrellFX_<LOOK>.pipl. Modules are built into <build>/modules.
set(TANDRELL_MODULE_DIR ${CMAKE_BINARY_DIR}/modules CACHE INTERNAL "")

# The resource generator runs on the build machine. A cross build compiles it
# there with the machine's own C++ compiler.
if(CMAKE_CROSSCOMPILING)
  find_program(TANDRELL_HOST_CXX NAMES c++ g++ clang++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  set(_gen ${CMAKE_BINARY_DIR}/host-tools/tandrell_pipl_gen)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host-tools)
  execute_process(
    COMMAND ${TANDRELL_HOST_CXX} -std=c++20 -O1 -I${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_LIST_DIR}/pipl_gen.cpp
            ${CMAKE_CURRENT_LIST_DIR}/pipl.cpp -o ${_gen}
    RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "cannot build the plug-in resource generator for the build machine: ${_err}")
  endif()
  set(TANDRELL_PIPL_GEN ${_gen} CACHE INTERNAL "")
  set(TANDRELL_PIPL_GEN_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/pipl_gen.cpp ${CMAKE_CURRENT_LIST_DIR}/pipl.cpp
      CACHE INTERNAL "")
else()
  set(TANDRELL_PIPL_GEN tandrell_pipl_gen CACHE INTERNAL "")
  set(TANDRELL_PIPL_GEN_DEPENDS tandrell_pipl_gen CACHE INTERNAL "")
endif()

function(tandrell_effect_module LOOK GETTER INDEX)
  _tandrell_module(EFFECT ${LOOK} ${GETTER} ${INDEX} ${ARGN})
endfunction()

# tandrell_transition_module(<LOOK> <getter> <look-index> [HEADER <header>] [SOURCES <source> ...] [TEST])
#
# Builds the transition module TandrellFX_<LOOK>_Transition: the same look
# wired into the transition road, exporting EffectMain (the transition
# dispatcher), PluginDataEntryFunction2, xGPUFilterEntry, TandrellTrBaseReg and
# TandrellTrBase_<look-index> (the effect dispatcher), with every global out
# flag set, its PiPL beside it as TandrellFX_<LOOK>_Transition.pipl, and the
# transition GPU module embedded. TEST builds the test-only module
# TandrellTest_<LOOK>_Transition, which no platform build carries.
function(tandrell_transition_module LOOK GETTER INDEX)
  _tandrell_module(TRANSITION ${LOOK} ${GETTER} ${INDEX} FLAGS 0x2000006 ${ARGN})
endfunction()

function(_tandrell_module KIND LOOK GETTER INDEX)
  cmake_parse_arguments(M "TEST" "HEADER;FLAGS" "SOURCES" ${ARGN})
  if(KIND STREQUAL "TRANSITION")
    if(M_TEST)
      set(target TandrellTest_${LOOK}_Transition)
    else()
      set(target TandrellFX_${LOOK}_Transition)
    endif()
    set(_transition true)
  elseif(M_TEST)
    set(target TandrellTest_${LOOK})
    set(_transition false)
  else()
    set(target TandrellFX_${LOOK})
    set(_transition false)
  endif()
  # Global out flags: wide time input 0x2, non-parameter vary 0x4, deep colour aware 0x2000000.
  set(_all 0x2000006)
  set(_vary 0x2000004)
  set(_deep 0x2000000)
  set(_flags_KAIROS ${_all})
  set(_flags_SLURRY ${_all})
  set(_flags_STIPPLE ${_deep})
  set(_flags_GLYPHIC ${_vary})
  set(_flags_CAMCORD ${_all})
  set(_flags_SENTRY ${_all})
  set(_flags_JOSTLE ${_vary})
  set(_flags_ECHOLOT ${_vary})
  set(_flags_REFRAX ${_all})
  if(M_FLAGS)
    set(flags ${M_FLAGS})
  elseif(DEFINED _flags_${LOOK})
    set(flags ${_flags_${LOOK}})
  else()
    message(FATAL_ERROR "tandrell_effect_module: no global out flags known for ${LOOK}; pass FLAGS")
  endif()

  if(M_HEADER)
    set(_decl "#include \"${M_HEADER}\"")
  else()
    set(_decl "namespace lume {\nconst LookDescriptor& ${GETTER}();\n}")
  endif()
  set(_extra "")
  if(_transition)
    # The effect dispatcher under the look's own name; the hosts never call it.
    set(_extra "
#include \"host/ae/export.h\"
TANDRELL_EXPORT PF_Err TandrellTrBase_${INDEX}(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                             PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  return tandrell::guardedDispatch(tandrell::dispatchEffect, cmd, in_data, out_data, params, output, extra);
}
")
    set(_entry ${PROJECT_SOURCE_DIR}/host/ae/entry.cpp ${PROJECT_SOURCE_DIR}/host/ae/entry_transition.cpp
               $<TARGET_OBJECTS:tandrell_ae_transition>)
    # Premiere Pro's GPU filter: the transition form, with the effect road compiled in beside it.
    set(_gpu_filter ${PROJECT_SOURCE_DIR}/host/premiere/premiere_filter.cpp ${PROJECT_SOURCE_DIR}/host/premiere/premiere_transition.cpp)
    set(_map ${PROJECT_SOURCE_DIR}/host/ae/exports_transition.map)
    set(_pipl_kind transition)
  else()
    set(_entry ${PROJECT_SOURCE_DIR}/host/ae/entry.cpp ${PROJECT_SOURCE_DIR}/host/ae/entry_effect.cpp)
    set(_gpu_filter ${PROJECT_SOURCE_DIR}/host/premiere/premiere_filter.cpp)
    set(_map ${PROJECT_SOURCE_DIR}/host/ae/exports.map)
    set(_pipl_kind "")
  endif()
  set(wiring ${CMAKE_CURRENT_BINARY_DIR}/${target}_wiring.cpp)
  file(CONFIGURE OUTPUT ${wiring} CONTENT "// Generated: wires the ${LOOK} look into the host glue of ${target}.
#include <new>

#include \"host/ae/glue.h\"
#include \"runtime/look.h\"
${_decl}

namespace tandrell {
const lume::LookDescriptor& wiredLook() { return lume::${GETTER}(); }
const BuildInfo& buildInfo() {
  static const BuildInfo info{\"${LOOK}\", ${INDEX}, (A_long)${flags}, ${_transition}};
  return info;
}
}  // namespace tandrell
${_extra}")

  add_library(${target} SHARED ${wiring} ${_gpu_filter} ${_entry} ${M_SOURCES}
                               $<TARGET_OBJECTS:tandrell_ae_glue>)
  lume_link_core(${target})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                                             LIBRARY_OUTPUT_DIRECTORY ${TANDRELL_MODULE_DIR}
                                             RUNTIME_OUTPUT_DIRECTORY ${TANDRELL_MODULE_DIR})
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE AND NOT WIN32)
    target_link_options(${target} PRIVATE -Wl,--version-script=${_map} -Wl,--no-undefined)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_map})
  endif()

  set(pipl ${TANDRELL_MODULE_DIR}/${target}.pipl)
  add_custom_command(OUTPUT ${pipl}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TANDRELL_MODULE_DIR}
    COMMAND ${TANDRELL_PIPL_GEN} ${pipl} ${LOOK} ${flags} ${_pipl_kind}
    DEPENDS ${TANDRELL_PIPL_GEN_DEPENDS}
    COMMENT "Plug-in resource of ${target}"
    VERBATIM)
  add_custom_target(${target}_pipl DEPENDS ${pipl})
  add_dependencies(${target} ${target}_pipl)
  if(COMMAND lume_windows_module)
    lume_windows_module(${target} ${pipl})
  endif()
  if(M_TEST)
    # Test-only modules are in no module list.
  elseif(_transition)
    set_property(GLOBAL APPEND PROPERTY TANDRELL_TRANSITION_MODULES ${target})
    set_property(GLOBAL APPEND PROPERTY TANDRELL_TRANSITION_LOOKS "${LOOK}|${GETTER}|${M_HEADER}")
  else()
    set_property(GLOBAL APPEND PROPERTY TANDRELL_EFFECT_MODULES ${target})
    set_property(GLOBAL APPEND PROPERTY TANDRELL_EFFECT_LOOKS "${LOOK}|${GETTER}|${M_HEADER}")
  endif()
endfunction()

# tandrell_module_paths_header(<header> <array> <module targets...>): generates
# a header with the built modules' paths as `static const char* const <array>[]`.
function(tandrell_module_paths_header header array)
  set(_list "")
  foreach(m ${ARGN})
    string(APPEND _list "    \"$<TARGET_FILE:${m}>\",\n")
  endforeach()
  file(GENERATE OUTPUT ${header} CONTENT
       "// Generated: modules of this build.\n#pragma once\nstatic const char* const ${array}[] = {\n${_list}};\n")
endfunction()
