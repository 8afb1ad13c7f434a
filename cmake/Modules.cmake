# Helpers that let every library, module, test and benchmark folder describe itself
# without editing a shared list.

# Adds every direct subfolder of `dir` that has a CMakeLists.txt, in name order.
function(qv_add_subdirectories dir)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
         ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
    list(SORT children)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}
           AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
            add_subdirectory(${dir}/${child})
        endif()
    endforeach()
endfunction()

# The standard headers nearly every file of a library includes, parsed once per library into a
# precompiled header (a library's own flags decide whether a precompiled header fits, so each
# larger library has its own; a small one would spend more on it than it saves).
set(qv_std_headers <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <deque>
    <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <span> <string>
    <string_view> <thread> <unordered_map> <utility> <variant> <vector>)
function(qv_std_headers target)
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources count)
    if(count GREATER_EQUAL 8)
        # C++ headers only: a library may hold C files too (generated protocol code).
        set(headers)
        foreach(header IN LISTS qv_std_headers)
            string(REPLACE ">" "$<ANGLE-R>" header "${header}")
            list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
        endforeach()
        target_precompile_headers(${target} PRIVATE ${headers})
    endif()
endfunction()

# qv_module(<name> SOURCES ... [DEPS ...]): a module of the program (src/<name>), built as the
# static library qv_<name> and linked into the program.
function(qv_module name)
    cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
    add_library(qv_${name} STATIC ${M_SOURCES})
    target_link_libraries(qv_${name} PUBLIC qv_options ${M_DEPS})
    qv_std_headers(qv_${name})
    set_property(GLOBAL APPEND PROPERTY QV_MODULES qv_${name})
endfunction()

# GoogleTest's headers and the standard ones most tests include take a few seconds to parse in
# every test file, a third of what the test programs cost to compile: they are parsed once, into
# a header that every test program of the configuration reuses (its flags are the same).
function(qv_test_headers name)
    if(NOT TARGET qv_test_headers)
        add_library(qv_test_headers OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_headers.cpp)
        target_link_libraries(qv_test_headers PRIVATE qv_options GTest::gmock GTest::gtest)
        if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
            target_compile_options(qv_test_headers PRIVATE -Og)
        endif()
        target_precompile_headers(qv_test_headers PRIVATE
            <gtest/gtest.h> <gmock/gmock.h>
            <algorithm> <atomic> <chrono> <cstdlib> <cstring> <filesystem> <fstream>
            <functional> <map> <memory> <optional> <set> <sstream> <string> <string_view>
            <thread> <vector>)
    endif()
    target_precompile_headers(${name} REUSE_FROM qv_test_headers)
endfunction()

# qv_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [SHARDS n]): one GoogleTest program, run by
# CTest as one test, or as n tests that each run a share of its tests. Label "unit" (the default)
# runs in the sanitizer build too. Tests of the window's views ("view": they link qv_window) and of
# the display back ends ("platform") run in the normal build only: compiling those layers a second
# time under the sanitizers would cost the test command a third of its time on a two-core machine,
# while the untrusted input is parsed below them (and fuzzed). "e2e" needs a display server.
# "shell" tests start real shells with the user's tools and run in the normal build only.
# `ninja all_tests` builds every test program.
function(qv_test name)
    cmake_parse_arguments(T "" "SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT T_LABELS)
        if("qv_window" IN_LIST T_LIBS)
            set(T_LABELS view)
        else()
            set(T_LABELS unit)
        endif()
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE qv_options ${T_LIBS} GTest::gmock GTest::gtest_main)
    if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
        # The test programs' own code (GoogleTest's macros, fixtures) compiles a third faster at
        # -Og; the code under test keeps the configuration's optimisation.
        target_compile_options(${name} PRIVATE -Og)
    endif()
    qv_test_headers(${name})
    if("unit" IN_LIST T_LABELS)
        add_dependencies(unit_tests ${name})
    endif()
    add_dependencies(all_tests ${name})
    if(NOT T_SHARDS)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600
                             ENVIRONMENT "QV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
        return()
    endif()
    # A long program runs as SHARDS tests (GoogleTest's sharding), which CTest runs side by side.
    math(EXPR last "${T_SHARDS} - 1")
    foreach(shard RANGE ${last})
        add_test(NAME ${name}_${shard} COMMAND ${name})
        set_tests_properties(${name}_${shard} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600
                             ENVIRONMENT "QV_SOURCE_DIR=${PROJECT_SOURCE_DIR};GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
endfunction()

# qv_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark program (not run by CTest).
function(qv_bench name)
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE qv_options ${B_LIBS} benchmark::benchmark)
endfunction()

# qv_fuzz(<name> SOURCES ... [LIBS ...] [SECONDS n] [DICT file] [CORPUS dir] [SEED_FILES file...]):
# a libFuzzer target; CTest runs it briefly. A seed corpus is read, never written: new inputs go
# to a folder in the build tree, named first so that libFuzzer writes there.
function(qv_fuzz name)
    # SEEDS (or CORPUS): directories of inputs to start from, read only: new inputs go to a
    # corpus directory in the build tree. SEED_FILES: single files of the project used as seeds
    # (libFuzzer reads only directories, so they are copied into one in the build tree).
    # DICT: a libFuzzer dictionary file. Relative paths are taken from the calling folder.
    cmake_parse_arguments(F "" "SECONDS;DICT" "SOURCES;LIBS;SEEDS;CORPUS;SEED_FILES" ${ARGN})
    if(NOT F_SECONDS)
        set(F_SECONDS 60)
    endif()
    add_executable(${name} ${F_SOURCES})
    # The harness runs once per input: optimised like the libraries it drives (see fuzz/).
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer -O1)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE qv_options ${F_LIBS})
    set(extra)
    if(F_DICT)
        cmake_path(ABSOLUTE_PATH F_DICT BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
        list(APPEND extra -dict=${F_DICT})
    endif()
    list(APPEND F_SEEDS ${F_CORPUS})
    if(F_SEED_FILES)
        set(copies ${CMAKE_CURRENT_BINARY_DIR}/${name}_seed_files)
        foreach(file IN LISTS F_SEED_FILES)
            cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
            cmake_path(GET file FILENAME file_name)
            configure_file(${file} ${copies}/${file_name} COPYONLY)
        endforeach()
        list(APPEND F_SEEDS ${copies})
    endif()
    if(F_SEEDS)
        set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
        file(MAKE_DIRECTORY ${work})
        list(APPEND extra ${work})
        foreach(seed IN LISTS F_SEEDS)
            cmake_path(ABSOLUTE_PATH seed BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
            list(APPEND extra ${seed})
        endforeach()
    endif()
    add_test(NAME ${name}
             COMMAND ${name} -max_total_time=${F_SECONDS} -rss_limit_mb=2048 -max_len=65536
                     -print_final_stats=1 ${extra})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 900)
    add_dependencies(fuzz_targets ${name})
endfunction()
