# Precompiled headers shared by a family of targets: one owner target builds the header once and
# the members reuse it (REUSE_FROM) instead of each building its own.
#
# g++ takes a precompiled header only where every macro defined when it was built is defined alike
# and -fPIC matches, so an owner links just what all of its members have in common: a member may
# define more, never less. A header it cannot use is reported (-Winvalid-pch) and parsed instead.
# Other compilers keep the libraries' own precompiled headers alone. A target whose files g++ 12
# warns about falsely under a shared header (it inlines differently there) sets MIVO_PCH to none.

option(MIVO_PCH "Share precompiled headers between targets (g++)" ON)
set(MIVO_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/pch)

# mivo_pch_family(<name> <header> LINK <targets...>)
function(mivo_pch_family name header)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  if(NOT MIVO_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  add_library(mivo_pch_${name} OBJECT ${MIVO_PCH_DIR}/owner.cpp)
  target_link_libraries(mivo_pch_${name} PRIVATE ${ARG_LINK})
  target_compile_options(mivo_pch_${name} PRIVATE ${MIVO_TEST_COMPILE_OPTIONS})
  target_precompile_headers(mivo_pch_${name} PRIVATE ${MIVO_PCH_DIR}/${header})
endfunction()

# mivo_share_pch(<target> <family>)
# Has the target reuse the family's header once all of the project is read, unless the target
# precompiles its own or its MIVO_PCH property names another family ("none" for none).
function(mivo_share_pch target family)
  # A deferred call reads its arguments when it runs: pass the values, not the variables.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]]
    CALL _mivo_share_pch_now [[${target}]] [[${family}]])")
endfunction()

function(_mivo_share_pch_now target family)
  get_target_property(chosen ${target} MIVO_PCH)
  if(chosen)
    set(family ${chosen})
  endif()
  get_target_property(own ${target} PRECOMPILE_HEADERS)
  get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(own OR reused OR family STREQUAL "none" OR NOT TARGET mivo_pch_${family})
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM mivo_pch_${family})
endfunction()
