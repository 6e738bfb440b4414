# kpz_deliverable(<target>
#     SOURCES <src>...
#     EXPORTS <version script>          exact list of exported names
#     [PUBLIC_HEADERS <hdr>...]         installed under include/<target>/
#     [INCLUDE_DIRS <dir>...]           public include directories
#     [LINK <lib>...]                   private link libraries
#     [REQUIRES <name>...]              what a host needs with this one beyond the
#                                       project libraries its headers include:
#                                       project targets, or pkg-config modules
#                                       of the system (those whose headers the
#                                       public headers include, or whose calls
#                                       hosts make on what this one returns)
#     [ALLOW_UNDEFINED]                 symbols come from the host process
#     [PLUGIN]                          loaded with dlopen by the service
#                                       framework, never linked: symbols come
#                                       from the process, and a pkg-config file
#                                       is staged only for public headers
#     [DESCRIPTION <text>])
#
# Makes lib<target>.so with hidden visibility, the given export list, every
# symbol bound at load (-z now), RUNPATH $ORIGIN (a staged or installed tree
# finds its siblings), a pkg-config file and a check that the library exports
# exactly the names of its version script, each under the one version node
# of the library: <TARGET>_1, the target's name in upper case. A script whose
# node has no name gets that one; a script with another name is an error.
#
# The pkg-config file lists every project library of LINK (and REQUIRES):
# under Requires: those whose headers the public headers include (and those
# of REQUIRES, with its system modules), under Requires.private: the others.
# Its Libs carry the library directory as run path, so a host links and runs
# with nothing but pkg-config --cflags --libs. A plug-in's file, staged only
# when it has public headers, has their Cflags and links nothing: the code
# that uses them binds their names from the process, where the framework has
# loaded the plug-in.
function(kpz_deliverable target)
  cmake_parse_arguments(D "ALLOW_UNDEFINED;PLUGIN" "EXPORTS;DESCRIPTION"
                        "SOURCES;PUBLIC_HEADERS;INCLUDE_DIRS;LINK;REQUIRES" ${ARGN})
  _kpz_versioned_script(${target} "${D_EXPORTS}" D_EXPORTS version_node)
  add_library(${target} SHARED ${D_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${target}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
    LINK_DEPENDS ${D_EXPORTS}
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN")
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${KPZ_DEPENDENCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  foreach(dir IN LISTS D_INCLUDE_DIRS)
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${dir}>)
  endforeach()
  target_link_options(${target} PRIVATE
    -Wl,-z,now -Wl,--enable-new-dtags -Wl,--version-script=${D_EXPORTS})
  if(D_PLUGIN)
    set(D_ALLOW_UNDEFINED ON)
  endif()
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
  _kpz_pc_requires("${D_PUBLIC_HEADERS}" "${D_LINK}" "${D_REQUIRES}" PC_REQUIRES PC_REQUIRES_PRIVATE)
  set(header_names "")
  foreach(h IN LISTS D_PUBLIC_HEADERS)
    get_filename_component(n "${h}" NAME)
    list(APPEND header_names "${n}")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KPZ_DELIVERABLES ${target})
  set_property(GLOBAL PROPERTY KPZ_HEADERS_${target} "${header_names}")
  # How a host takes it in: links it, links it and provides names for it,
  # or (a plug-in) loads it as the framework does.
  if(D_PLUGIN)
    set_property(GLOBAL PROPERTY KPZ_KIND_${target} plugin)
  elseif(D_ALLOW_UNDEFINED)
    set_property(GLOBAL PROPERTY KPZ_KIND_${target} process)
  else()
    set_property(GLOBAL PROPERTY KPZ_KIND_${target} link)
  endif()
  _kpz_first_c_name("${D_EXPORTS}" first_name)
  set_property(GLOBAL PROPERTY KPZ_SYMBOL_${target} "${first_name}")
  set(PC_LIBS "-L\${libdir} -Wl,-rpath,\${libdir} -l${target}")
  if(D_PLUGIN)
    set(PC_LIBS "")
  endif()
  if(NOT D_PLUGIN OR D_PUBLIC_HEADERS)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/deliverable.pc.in
                   ${CMAKE_BINARY_DIR}/pkgconfig/${target}.pc @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${target}.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endif()

  if(KPZ_BUILD_TESTS)
    add_test(NAME ${target}.exports
             COMMAND python3 ${PROJECT_SOURCE_DIR}/cmake/check_exports.py
                     $<TARGET_FILE:${target}> ${D_EXPORTS} ${version_node})
  endif()
endfunction()

# The version script of a library with its node named <TARGET>_1: the script
# itself when it is so named, else a copy under the build tree with the name
# added to its unnamed node.
function(_kpz_versioned_script target script out_script out_node)
  string(TOUPPER "${target}_1" node)
  file(READ "${script}" text)
  string(REGEX REPLACE "#[^\n]*" "" bare "${text}")
  string(REGEX MATCH "^[ \t\r\n]*([A-Za-z0-9_.]*)[ \t\r\n]*{" head "${bare}")
  if(NOT head)
    message(FATAL_ERROR "${script}: no version node")
  endif()
  set(name "${CMAKE_MATCH_1}")
  if(name STREQUAL "")
    string(REGEX REPLACE "^([ \t\r\n]*(#[^\n]*\n[ \t\r\n]*)*){" "\\1${node} {" text "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${script}")
    set(script "${CMAKE_BINARY_DIR}/versionscripts/${target}.map")
    file(WRITE "${script}.tmp" "${text}")
    file(COPY_FILE "${script}.tmp" "${script}" ONLY_IF_DIFFERENT)
  elseif(NOT name STREQUAL node)
    message(FATAL_ERROR "${script}: the version node is ${name}; lib${target} versions its names under ${node}")
  endif()
  set(${out_script} "${script}" PARENT_SCOPE)
  set(${out_node} "${node}" PARENT_SCOPE)
endfunction()

# The first plain C name of a version script's global list ("" if none).
function(_kpz_first_c_name script out)
  file(READ "${script}" text)
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  string(REGEX REPLACE "extern[ \t\r\n]+\"C\\+\\+\"[ \t\r\n]*{[^}]*}[ \t\r\n]*;" "" text "${text}")
  set(${out} "" PARENT_SCOPE)
  if(text MATCHES "global[ \t\r\n]*:[ \t\r\n]*([A-Za-z_][A-Za-z0-9_]*)[ \t\r\n]*;")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  endif()
endfunction()

# Requires and Requires.private of a pkg-config file: project libraries
# among the link items, public when a public header includes one of theirs,
# and the forced names, public; a forced name that is no project library is
# a system pkg-config module, which must be there.
function(_kpz_pc_requires headers links forced out_public out_private)
  set(public "")
  set(private "")
  foreach(lib IN LISTS forced)
    get_property(known GLOBAL PROPERTY KPZ_HEADERS_${lib} SET)
    if(NOT known)
      execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --exists ${lib} RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "REQUIRES ${lib}: neither a library of this project (defined before) nor a pkg-config module")
      endif()
      list(APPEND public ${lib})
    endif()
  endforeach()
  foreach(lib IN LISTS links forced)
    if(NOT TARGET ${lib})
      continue()
    endif()
    get_property(dep_headers GLOBAL PROPERTY KPZ_HEADERS_${lib})
    get_property(known GLOBAL PROPERTY KPZ_HEADERS_${lib} SET)
    if(NOT known)
      continue() # not a library of this project
    endif()
    set(included OFF)
    if(lib IN_LIST forced)
      set(included ON)
    endif()
    foreach(h IN LISTS headers)
      if(NOT IS_ABSOLUTE "${h}")
        set(h "${CMAKE_CURRENT_SOURCE_DIR}/${h}")
      endif()
      file(STRINGS "${h}" lines REGEX "^[ \t]*#[ \t]*include")
      foreach(dh IN LISTS dep_headers)
        foreach(line IN LISTS lines)
          if(line MATCHES "[\"</]${dh}[\">]")
            set(included ON)
          endif()
        endforeach()
      endforeach()
    endforeach()
    if(included)
      list(APPEND public ${lib})
    else()
      list(APPEND private ${lib})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES public)
  list(REMOVE_DUPLICATES private)
  list(REMOVE_ITEM private ${public})
  string(REPLACE ";" ", " public "${public}")
  string(REPLACE ";" ", " private "${private}")
  set(${out_public} "${public}" PARENT_SCOPE)
  set(${out_private} "${private}" PARENT_SCOPE)
endfunction()

# A test that stages the install in a scratch directory and builds, from it
# and with nothing but pkg-config, hosts for every library: a small C and a
# small C++ host, and the first host of the library's README section, then
# runs them without LD_LIBRARY_PATH. A library with names left to the
# process must have the README's list of them complete; its hosts provide
# what that list says, and a plug-in's host is the framework's side (the
# framework's test stand-in). Added once every directory has been read. Only
# the plain build: the sanitizer builds' libraries need their runtimes first.
function(_kpz_staged_hosts_test)
  if(NOT KPZ_BUILD_TESTS OR KPZ_SANITIZE OR KPZ_TSAN OR KPZ_FUZZ)
    return()
  endif()
  get_property(libs GLOBAL PROPERTY KPZ_DELIVERABLES)
  set(manifest "")
  foreach(lib IN LISTS libs)
    get_property(kind GLOBAL PROPERTY KPZ_KIND_${lib})
    get_property(headers GLOBAL PROPERTY KPZ_HEADERS_${lib})
    get_property(symbol GLOBAL PROPERTY KPZ_SYMBOL_${lib})
    string(REPLACE ";" " " headers "${headers}")
    string(APPEND manifest "${lib}\t${kind}\t${symbol}\t${headers}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/staged_hosts.txt "${manifest}")
  add_test(NAME staged_hosts
           COMMAND python3 ${PROJECT_SOURCE_DIR}/cmake/check_staged_hosts.py
                   ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/staged_hosts.txt
                   ${PROJECT_SOURCE_DIR}/README.md
                   $<TARGET_FILE_DIR:bpframe_test_standin>)
  set_tests_properties(staged_hosts PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _kpz_staged_hosts_test)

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
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main Threads::Threads kpz_testsupport ${T_LINK})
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
