# One static library per folder: every source under <folder>/src, headers under <folder>/include.
function(tamsel_library name folder)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/src/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/${folder}/include)
endfunction()

# The programs are built into one folder, bin/, since each finds the others beside itself.
set(TAMSEL_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
function(tamsel_program name)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TAMSEL_BIN_DIR})
endfunction()

# One test program per folder from <folder>/tests/*_test.cpp; each test case is its own CTest test.
# A file named vectors_test.cpp becomes the separate test "vectors". The files named after EXCLUDE
# belong to another test program.
function(tamsel_add_tests folder lib)
  cmake_parse_arguments(arg "" "" "EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/tests/*_test.cpp)
  list(FILTER srcs EXCLUDE REGEX "/vectors_test\\.cpp$")
  foreach(name IN LISTS arg_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_SOURCE_DIR}/${folder}/tests/${name})
  endforeach()
  if(srcs)
    add_executable(${folder}_tests ${srcs})
    target_link_libraries(${folder}_tests PRIVATE ${lib} tamsel_testing GTest::gtest GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${folder}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300)
  endif()
  if(EXISTS ${CMAKE_SOURCE_DIR}/${folder}/tests/vectors_test.cpp)
    add_executable(vectors_test ${CMAKE_SOURCE_DIR}/${folder}/tests/vectors_test.cpp)
    target_link_libraries(vectors_test PRIVATE ${lib} tamsel_testing GTest::gtest GTest::gtest_main)
    add_test(NAME vectors COMMAND vectors_test)
    set_tests_properties(vectors PROPERTIES TIMEOUT 600)
  endif()
endfunction()

# Carries the file `input` inside `target`: a generated source defines its bytes as
# `namespace::name[]` and their count as `namespace::name_size`. Rebuilt when the file changes.
function(tamsel_embed_file target input namespace name)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAMESPACE=${namespace} -DNAME=${name}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
