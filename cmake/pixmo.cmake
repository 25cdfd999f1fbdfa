# A folder named in a list must be there: a missing one is a mistake, not a subsystem to skip.
function(pixmo_add_dir dir)
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${dir}: listed folder without a CMakeLists.txt")
  endif()
  add_subdirectory(${dir})
endfunction()

# pixmo_test(NAME SOURCES a.cpp b.cpp LIBS lib... LABELS lib|cli|gui|sound [ENV VAR=VALUE ...] [SERIAL]
#            [PREFIX p.])
# A GoogleTest program; its cases are discovered when ctest runs. SERIAL: cases that play at
# a real-time sound server's pace, or measure a program's memory and progress, run alone, so
# parallel tests cannot starve them. PREFIX goes before every case's
# name, for a second program built from the same cases.
function(pixmo_test name)
  cmake_parse_arguments(T "SERIAL" "PREFIX" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    PIXMO_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    PIXMO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(NOT T_LABELS)
    set(T_LABELS lib)
  endif()
  # An empty value would shift the property list, so add only what is set.
  set(props LABELS "${T_LABELS}")
  if(T_ENV)
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${T_PREFIX}"
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${props}
    DISCOVERY_TIMEOUT 30)
endfunction()

# pixmo_fuzzer(NAME SOURCES a.cpp LIBS lib...): a libFuzzer program (clang only).
function(pixmo_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  # A short run from the committed seeds (corpus/ beside the sources, or corpus-NAME/ when
  # targets share a folder), after the kept crashers, as part of the tests of this build.
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus-${name})
  if(NOT EXISTS ${corpus})
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  endif()
  add_test(NAME ${name}.briefly
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz-briefly.sh $<TARGET_FILE:${name}> ${PIXMO_FUZZ_SECONDS}
            ${corpus} ${PROJECT_SOURCE_DIR}/fuzz/crashers/${name})
  set_tests_properties(${name}.briefly PROPERTIES LABELS fuzz)
endfunction()
