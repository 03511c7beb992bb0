# orvex_subsystem(NAME FOLDER): one static library `orvex_NAME` from every
# .cpp and .c file below FOLDER. Headers are included from the source root,
# e.g. #include "foundation/image/GrayImage.h".
set(ORVEX_AR_SUBSYSTEMS "")
set(ORVEX_ALL_SUBSYSTEMS "")

function(orvex_subsystem name folder)
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.c)
  if(NOT _src)
    return()
  endif()
  add_library(orvex_${name} STATIC ${_src})
  target_include_directories(orvex_${name} PUBLIC
    ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/runtime/include)
  target_link_libraries(orvex_${name} PUBLIC orvex_deps PRIVATE orvex_flags)
  target_compile_definitions(orvex_${name} PRIVATE ORVEX_BUILDING_LIBRARY=1)
  set_property(TARGET orvex_${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
  set(ORVEX_ALL_SUBSYSTEMS ${ORVEX_ALL_SUBSYSTEMS} orvex_${name} PARENT_SCOPE)
  if(NOT name STREQUAL "video")
    set(ORVEX_AR_SUBSYSTEMS ${ORVEX_AR_SUBSYSTEMS} orvex_${name} PARENT_SCOPE)
  endif()
endfunction()

# The subsystems of the AR library call each other in both directions (the
# runtime creates the tracking modes, the modes publish through the runtime),
# so every AR subsystem library links all the others; the linker resolves
# the cycle among static libraries. `orvex_core` is what tests and tools link.
function(orvex_link_subsystems)
  foreach(lib IN LISTS ORVEX_AR_SUBSYSTEMS)
    foreach(other IN LISTS ORVEX_AR_SUBSYSTEMS)
      if(NOT lib STREQUAL other)
        target_link_libraries(${lib} PUBLIC ${other})
      endif()
    endforeach()
  endforeach()
  add_library(orvex_core INTERFACE)
  target_link_libraries(orvex_core INTERFACE ${ORVEX_AR_SUBSYSTEMS} orvex_deps)
  target_include_directories(orvex_core INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/runtime/include)
endfunction()
