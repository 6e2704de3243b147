# Shared build settings and the helpers every component uses.

add_compile_options(-Wall -Wextra -Wpedantic)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Asio's coroutine frames come from its own recycling allocator and go back to it, and the
  # counting allocators of tests and benchmarks replace the global new; once g++ 12 inlines such a
  # delete it pairs it with the wrong new and warns wrongly.
  add_compile_options(-Wno-mismatched-new-delete)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  # libstdc++ 12 hides std::expected behind the final concepts feature macro, which these clang
  # releases implement in substance but do not yet announce.
  add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined -Wno-builtin-macro-redefined)
endif()

if(MIVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # The instrumentation makes g++ 12 see uninitialised reads in std::variant that are not there.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=address,undefined)
  # Fontconfig and libdbus keep caches for the life of the process, which LeakSanitizer reports at
  # exit; only those libraries are suppressed, so a leak of our own still fails its test.
  set(MIVO_TEST_ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0")
endif()

if(MIVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Test code keeps line tables only: enough for a failure's file and line and for stack traces, and
# a quarter cheaper to compile than full debugging information, which the libraries and the
# program keep. A Debug build keeps it everywhere.
set(MIVO_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-g1>)

# Large libraries whose sources share heavy headers (OpenSSL, the schema's records, Asio) compile
# as unity builds: the headers are parsed once per batch instead of once per file. Batches stay
# small so an edit to one file recompiles a few neighbours only. Tests stay one object per file:
# their shared precompiled header already takes most of the parse.
option(MIVO_UNITY "Build the large libraries as unity builds" ON)
set(MIVO_UNITY_BATCH 8)

# mivo_unity(<target>)
function(mivo_unity target)
  if(NOT MIVO_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${MIVO_UNITY_BATCH})
  # GCC takes a source read into a batch for a header, and warns of its classes that hold types
  # of the source's anonymous namespace; within one library that is harmless.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# mivo_library(<target> [UNITY] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library with public headers in include/ and sources in src/; UNITY makes it a unity
# build, where names in anonymous namespaces must not repeat between its files.
function(mivo_library target)
  cmake_parse_arguments(ARG "UNITY" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  if(ARG_UNITY)
    mivo_unity(${target})
  endif()
  target_include_directories(${target}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# mivo_test(<target> SOURCES ... DEPS ... [WRAPPER <script>])
# One GoogleTest binary per library; tests may reach the library's private headers. With WRAPPER
# the binary runs as one test, through <script> given the binary's path (for tests that need a
# service of their own around them); the script exits 77 to skip where it cannot start one.
function(mivo_test target)
  if(NOT MIVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "WRAPPER" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${target} PRIVATE ${MIVO_TEST_COMPILE_OPTIONS})
  mivo_share_pch(${target} test)
  if(ARG_WRAPPER)
    add_test(NAME ${target} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:${target}>)
    set_tests_properties(${target} PROPERTIES SKIP_RETURN_CODE 77)
    mivo_test_environment(${target})
  elseif(MIVO_TEST_ENVIRONMENT)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "${MIVO_TEST_ENVIRONMENT}")
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# mivo_test_environment(<test>...)
# Gives tests added with add_test what the build's tests need in their environment.
function(mivo_test_environment)
  if(MIVO_TEST_ENVIRONMENT)
    set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT "${MIVO_TEST_ENVIRONMENT}")
  endif()
endfunction()

# mivo_proto_join(<output> <dir> <parts...>)
# Writes the schema file <output> from <dir>/<part>.proto.part, in the order given, at configure
# time; editing a part re-runs the configure step. For records that hold one another, which one
# schema file must declare, kept in parts by family.
function(mivo_proto_join output dir)
  set(text "// Joined at configure time from the parts in ${dir}. Do not edit.\n")
  foreach(part IN LISTS ARGN)
    set(file ${dir}/${part}.proto.part)
    file(READ ${file} body)
    string(APPEND text "\n// ---- ${part}.proto.part\n${body}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  endforeach()
  mivo_write_if_changed(${output} "${text}")
endfunction()

# mivo_write_if_changed(<path> <content>)
# Writes a file made at configure time only when its content changes, so what is built from it
# is not rebuilt for nothing.
function(mivo_write_if_changed path content)
  file(WRITE ${path}.new "${content}")
  file(COPY_FILE ${path}.new ${path} ONLY_IF_DIFFERENT)
  file(REMOVE ${path}.new)
endfunction()

# mivo_proto_library(<target> SCHEMA <files...> [DEPS ...] [SPLIT <n>])
# Generates the records of the schema files with tools/protoc-gen-mivo at build time into the
# build tree and builds them as a static library on corvana_proto. A schema file may import the
# schema files of the libraries in DEPS. Headers are included as corvana_proto/schema/<name>.hpp.
# SPLIT spreads each file's code over n sources, for schemas too large for one.
set(MIVO_PROTO_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/protoc-gen-mivo)
set(MIVO_PROTO_OPTIONS_DIR ${CMAKE_CURRENT_LIST_DIR}/../tools)
function(mivo_proto_library target)
  cmake_parse_arguments(ARG "" "SPLIT" "SCHEMA;DEPS" ${ARGN})
  if(NOT ARG_SPLIT)
    set(ARG_SPLIT 1)
  endif()
  find_program(MIVO_PROTOC protoc REQUIRED)
  set(out_root ${CMAKE_CURRENT_BINARY_DIR}/${target}_generated)
  set(prefix corvana_proto/schema)

  set(schema_dirs)
  set(schema_files)
  foreach(file IN LISTS ARG_SCHEMA)
    get_filename_component(abs ${file} ABSOLUTE)
    get_filename_component(dir ${abs} DIRECTORY)
    list(APPEND schema_dirs ${dir})
    list(APPEND schema_files ${abs})
  endforeach()
  set(import_dirs ${schema_dirs})
  set(import_files)
  foreach(dep IN LISTS ARG_DEPS)
    if(TARGET ${dep})
      get_target_property(dep_dirs ${dep} MIVO_PROTO_DIRS)
      get_target_property(dep_files ${dep} MIVO_PROTO_FILES)
      if(dep_dirs)
        list(APPEND import_dirs ${dep_dirs})
        list(APPEND import_files ${dep_files})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES import_dirs)
  set(include_args -I ${MIVO_PROTO_OPTIONS_DIR})
  foreach(dir IN LISTS import_dirs)
    list(APPEND include_args -I ${dir})
  endforeach()

  set(sources)
  foreach(abs IN LISTS schema_files)
    get_filename_component(name ${abs} NAME_WE)
    set(hpp ${out_root}/${prefix}/${name}.hpp)
    set(cpps ${out_root}/${prefix}/${name}.cpp)
    if(ARG_SPLIT GREATER 1)
      math(EXPR last "${ARG_SPLIT} - 1")
      foreach(part RANGE 1 ${last})
        list(APPEND cpps ${out_root}/${prefix}/${name}_${part}.cpp)
      endforeach()
    endif()
    add_custom_command(
      OUTPUT ${hpp} ${cpps}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_root}
      COMMAND ${MIVO_PROTOC} --plugin=protoc-gen-mivo=${MIVO_PROTO_GENERATOR}
              --mivo_out=prefix=${prefix},split=${ARG_SPLIT}:${out_root} ${include_args} ${abs}
      DEPENDS ${abs} ${schema_files} ${import_files} ${MIVO_PROTO_GENERATOR}
              ${MIVO_PROTO_OPTIONS_DIR}/mivo_options.proto
      COMMENT "Generating the records of ${name}.proto"
      VERBATIM)
    list(APPEND sources ${hpp} ${cpps})
  endforeach()

  add_library(${target} STATIC ${sources})
  mivo_unity(${target})
  target_include_directories(${target} PUBLIC ${out_root})
  target_link_libraries(${target} PUBLIC corvana_proto ${ARG_DEPS})
  set_target_properties(${target} PROPERTIES
    MIVO_PROTO_DIRS "${import_dirs}"
    MIVO_PROTO_FILES "${schema_files};${import_files}")
endfunction()
