# Objective-C++ wrappers of the platform classes (platform/ios/objc/*.mm):
# the static library `orvex_objc`, built by the C++ compiler with
# -x objective-c++ and GNUstep's flags (GNU runtime, manual reference
# counting; no blocks, literals or ARC). The engine's libraries never
# include it, so a host without the toolchain builds everything else.
#
# ORVEX_BUILD_OBJC: AUTO (default) builds it when the compiler compiles and
# links Objective-C++ against GNUstep Foundation and no sanitizer is on
# (GNUstep is not instrumented: its runtime's allocations show as leaks, so
# the wrappers and their tests run in a plain configuration); ON requires
# it; OFF skips it.
set(ORVEX_BUILD_OBJC AUTO CACHE STRING "Objective-C++ wrappers: AUTO, ON or OFF")
set_property(CACHE ORVEX_BUILD_OBJC PROPERTY STRINGS AUTO ON OFF)

function(orvex_add_objc)
  if(ORVEX_BUILD_OBJC STREQUAL "OFF")
    return()
  endif()
  if(ORVEX_BUILD_OBJC STREQUAL "AUTO" AND ORVEX_SANITIZE)
    message(STATUS "Objective-C++ wrappers: off under sanitizers (ORVEX_BUILD_OBJC=ON forces them)")
    return()
  endif()
  set(_why "")
  find_program(GNUSTEP_CONFIG gnustep-config)
  if(NOT GNUSTEP_CONFIG)
    set(_why "gnustep-config not found (packages gobjc++ and libgnustep-base-dev)")
  else()
    execute_process(COMMAND ${GNUSTEP_CONFIG} --objc-flags
      OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${GNUSTEP_CONFIG} --base-libs
      OUTPUT_VARIABLE _libs OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(_flags UNIX_COMMAND "${_flags}")
    separate_arguments(_libs UNIX_COMMAND "${_libs}")
    # Keep definitions and code-generation flags; the build chooses its own
    # optimisation, debug information, warnings and dependency files, and
    # GNUstep's headers are system headers (their warnings are not ours).
    set(_options "")
    set(_includes "")
    foreach(f IN LISTS _flags)
      if(f MATCHES "^-I(.+)$")
        if(NOT CMAKE_MATCH_1 STREQUAL "." AND IS_DIRECTORY "${CMAKE_MATCH_1}")
          list(APPEND _includes "${CMAKE_MATCH_1}")
        endif()
      elseif(f MATCHES "^-(D|f|pthread)")
        list(APPEND _options "${f}")
      endif()
    endforeach()
    set(_probe "${CMAKE_BINARY_DIR}/objc-probe")
    file(WRITE "${_probe}/probe.mm" [=[
#import <Foundation/NSString.h>
#include <string>
int main() {
  NSString* text = [[NSString alloc] initWithUTF8String:"probe"];
  const std::string copy([text UTF8String]);
  [text release];
  return copy.size() == 5 ? 0 : 1;
}
]=])
    set(_include_flags "")
    foreach(dir IN LISTS _includes)
      list(APPEND _include_flags "-isystem${dir}")
    endforeach()
    try_compile(_objc_ok "${_probe}/build" SOURCES "${_probe}/probe.mm"
      COMPILE_DEFINITIONS -x objective-c++ ${_options} ${_include_flags}
      LINK_LIBRARIES ${_libs}
      OUTPUT_VARIABLE _probe_log)
    if(NOT _objc_ok)
      string(REGEX MATCH "[^\n]*error[^\n]*" _first_error "${_probe_log}")
      set(_why "the compiler does not build Objective-C++ against GNUstep: ${_first_error}")
    endif()
  endif()
  if(_why)
    if(ORVEX_BUILD_OBJC STREQUAL "ON")
      message(FATAL_ERROR "Objective-C++ wrappers: ${_why}")
    endif()
    message(STATUS "Objective-C++ wrappers: skipped, ${_why}")
    return()
  endif()

  # The flags, for single Objective-C++ sources in otherwise C++ targets.
  # (GNUstep's headers as system headers).
  set_property(GLOBAL PROPERTY ORVEX_OBJC_OPTIONS -x objective-c++ ${_options} ${_include_flags})

  # orvex_objc: the platform classes' wrappers (on the AR code);
  # orvex_video_objc: the video library's class (on the video code alone).
  foreach(_lib IN ITEMS objc video_objc)
    if(_lib STREQUAL "objc")
      set(_folder platform/ios/objc)
      set(_base orvex_core)
    else()
      set(_folder video/objc)
      set(_base orvex_video)
    endif()
    file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${_folder}/*.mm)
    if(NOT _src)
      continue()
    endif()
    set_source_files_properties(${_src} PROPERTIES LANGUAGE CXX)
    add_library(orvex_${_lib} STATIC ${_src})
    # Public: whatever includes the wrappers' headers is Objective-C++ too.
    target_compile_options(orvex_${_lib} PUBLIC "SHELL:-x objective-c++" ${_options})
    target_include_directories(orvex_${_lib} SYSTEM PUBLIC ${_includes})
    target_include_directories(orvex_${_lib} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(orvex_${_lib} PUBLIC ${_base} ${_libs} PRIVATE orvex_flags)
    message(STATUS "Objective-C++ wrappers: orvex_${_lib}")
  endforeach()
endfunction()
