# Settings every quorcap target shares, applied per target.
set(QUORCAP_SANITIZE "" CACHE STRING "Sanitizers for every quorcap target, e.g. address,undefined or thread")

function(quorcap_configure_target target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE
    $<$<CXX_COMPILER_ID:MSVC>:/W4 /permissive- /utf-8>
    $<$<NOT:$<CXX_COMPILER_ID:MSVC>>:-Wall -Wextra -Wpedantic>)
  # <windows.h> would otherwise define min and max as macros in C++ (MinGW only
  # in C). MSVC's C4996 asks for its non-portable _s forms of fopen, strerror and
  # getenv; the standard ones are used on every platform.
  target_compile_definitions(${target} PRIVATE $<$<PLATFORM_ID:Windows>:NOMINMAX>
                                               $<$<CXX_COMPILER_ID:MSVC>:_CRT_SECURE_NO_WARNINGS>)
  if(QUORCAP_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE $<IF:$<CXX_COMPILER_ID:MSVC>,/WX,-Werror>)
  endif()
  if(QUORCAP_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${QUORCAP_SANITIZE} -fno-omit-frame-pointer
                                             -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${QUORCAP_SANITIZE})
    # GCC's instrumentation misleads its flow analysis: optimised sanitizer builds
    # report -Wmaybe-uninitialized inside libstdc++ (std::regex at -O3). The plain
    # builds, Release included, keep the warning and fail on it.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  endif()
  # MinGW: carry the C++ runtime inside, so a station needs no MinGW DLLs.
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "STATIC_LIBRARY")
    target_link_options(${target} PRIVATE $<$<AND:$<PLATFORM_ID:Windows>,$<CXX_COMPILER_ID:GNU>>:-static>)
  endif()
endfunction()
