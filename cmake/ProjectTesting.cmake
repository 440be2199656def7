# Test helpers shared by every subsystem.
#
# project_add_test(NAME <name> SOURCES <files...> LIBS <targets...> LABELS <labels...>)
#   One GoogleTest executable; every test case is registered with ctest and carries the labels.
function(project_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 TEST_LIST ${T_NAME}_TESTS
                       PROPERTIES TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
  # List-valued properties (labels, environment) do not survive the discovery script's flat
  # argument list, so a second script, read by ctest after the discovered tests, sets them.
  set(_props "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake")
  file(WRITE "${_props}"
    "if(DEFINED ${T_NAME}_TESTS)\n"
    "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${T_LABELS}\"\n"
    "    ENVIRONMENT \"QT_QPA_PLATFORM=offscreen;ZUP_BIN=${CMAKE_BINARY_DIR}/bin\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_props}")
endfunction()

# project_add_fuzzer(NAME <name> SOURCES <files...> LIBS <targets...> SEEDS <dir> LABELS <labels...>)
#   The source defines LLVMFuzzerTestOneInput. Always builds <name>_replay, which runs the
#   committed seeds through the target (a ctest test, so every sanitizer build replays them);
#   with -DFUZZ=ON under clang it also builds the libFuzzer binary <name>.
function(project_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;SEEDS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${F_NAME}_replay ${F_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
  target_link_libraries(${F_NAME}_replay PRIVATE ${F_LIBS})
  set_target_properties(${F_NAME}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_test(NAME ${F_NAME}_replay COMMAND ${F_NAME}_replay ${F_SEEDS})
  set_tests_properties(${F_NAME}_replay PROPERTIES LABELS "fuzz;${F_LABELS}" TIMEOUT 300)
  if(FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_dependencies(fuzzers ${F_NAME})
    set_property(GLOBAL APPEND PROPERTY PROJECT_FUZZERS "${F_NAME}=${F_SEEDS}")
  endif()
endfunction()

# project_add_library(<name> [LIBS <targets...>])
#   A library made of the .cpp files of the calling folder (an interface target while the
#   folder has none yet). The project root is the include root: #include "zup/codec/x.h".
function(project_add_library NAME)
  cmake_parse_arguments(L "" "" "LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_srcs)
    add_library(${NAME} STATIC ${_srcs})
    target_include_directories(${NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${NAME} PUBLIC ${L_LIBS})
  else()
    add_library(${NAME} INTERFACE)
    target_include_directories(${NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${NAME} INTERFACE ${L_LIBS})
  endif()
endfunction()
