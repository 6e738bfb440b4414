# kpz_deliverable(<target>
#     SOURCES <src>...
#     EXPORTS <version script>          exact list of exported names
#     [PUBLIC_HEADERS <hdr>...]         installed under include/<target>/
#     [INCLUDE_DIRS <dir>...]           public include directories
#     [LINK <lib>...]                   private link libraries
#     [ALLOW_UNDEFINED]                 symbols come from the host process
#     [DESCRIPTION <text>])
#
# Makes lib<target>.so with hidden visibility, the given export list, every
# symbol bound at load (-z now), a pkg-config file and a check that the
# library exports exactly the names of its version script.
function(kpz_deliverable target)
  cmake_parse_arguments(D "ALLOW_UNDEFINED" "EXPORTS;DESCRIPTION"
                        "SOURCES;PUBLIC_HEADERS;INCLUDE_DIRS;LINK" ${ARGN})
  add_library(${target} SHARED ${D_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${target}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
    LINK_DEPENDS ${D_EXPORTS})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${KPZ_DEPENDENCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  foreach(dir IN LISTS D_INCLUDE_DIRS)
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${dir}>)
  endforeach()
  target_link_options(${target} PRIVATE
    -Wl,-z,now -Wl,--version-script=${D_EXPORTS})
  if(NOT D_ALLOW_UNDEFINED AND NOT KPZ_SANITIZE AND NOT KPZ_TSAN AND NOT KPZ_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  if(D_LINK)
    target_link_libraries(${target} PRIVATE ${D_LINK})
  endif()

  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(D_PUBLIC_HEADERS)
    install(FILES ${D_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${target})
  endif()
  if(NOT D_DESCRIPTION)
    set(D_DESCRIPTION "${target} service platform library")
  endif()
  set(PC_NAME ${target})
  set(PC_DESCRIPTION ${D_DESCRIPTION})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/deliverable.pc.in
                 ${CMAKE_BINARY_DIR}/pkgconfig/${target}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${target}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  if(KPZ_BUILD_TESTS)
    add_test(NAME ${target}.exports
             COMMAND python3 ${PROJECT_SOURCE_DIR}/cmake/check_exports.py
                     $<TARGET_FILE:${target}> ${D_EXPORTS})
  endif()
endfunction()

# kpz_test(<name> SOURCES <src>... [LINK <lib>...] [THREADED] [LABELS <l>...])
# A GoogleTest executable registered with CTest; tests run in a scratch
# directory of their own under the build tree. THREADED tests also run in
# the ThreadSanitizer build (./test.sh --tsan runs the label "threaded").
function(kpz_test name)
  cmake_parse_arguments(T "THREADED" "TIMEOUT" "SOURCES;LINK;LABELS" ${ARGN})
  if(T_THREADED)
    list(APPEND T_LABELS threaded)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main Threads::Threads ${T_LINK})
  target_compile_definitions(${name} PRIVATE
    KPZ_LIB_DIR="${CMAKE_BINARY_DIR}/lib"
    KPZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(workdir ${CMAKE_BINARY_DIR}/testwork/${name})
  file(MAKE_DIRECTORY ${workdir})
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${workdir})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# kpz_fuzzer(<name> SOURCES <src>... [LINK <lib>...])
# A libFuzzer target, built only in the fuzz build (./test.sh --fuzz, clang);
# its executable lands in <build>/fuzz/, where the fuzz run finds it. Seed
# inputs, when there are any, go in a directory named <name>.corpus beside
# the first source.
function(kpz_fuzzer name)
  if(NOT KPZ_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE Threads::Threads ${F_LINK})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  list(GET F_SOURCES 0 first)
  get_filename_component(first "${first}" ABSOLUTE)
  get_filename_component(dir "${first}" DIRECTORY)
  if(EXISTS ${dir}/${name}.corpus)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.seeds "${dir}/${name}.corpus")
  endif()
endfunction()
