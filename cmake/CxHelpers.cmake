# cx_library(NAME DIR [MODULE] [USES_HEADERS headers...] [PUBLIC deps...] [PRIVATE deps...])
# A library made of every .cpp in DIR (not recursive); an interface library
# while the folder has no sources yet. MODULE makes a library loaded at run
# time. USES_HEADERS names the header-only helpers of libraries it does not
# link. scripts/check-layering reads these calls: a library includes the
# headers of its own folder, of the libraries it links (directly or through
# them) and of USES_HEADERS, and no Qt header unless it links Qt.
function(cx_library name dir)
  cmake_parse_arguments(ARG "MODULE" "" "PUBLIC;PRIVATE;USES_HEADERS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(ARG_MODULE)
    add_library(${name} MODULE ${srcs})
  elseif(srcs)
    add_library(${name} STATIC ${srcs})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC})
    return()
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  cx_target_optimisation(${name})
  cx_qt_target(${name} ${ARG_PUBLIC} ${ARG_PRIVATE})
  cx_unity(${name})
endfunction()

# cx_engine_pass_sources(TARGET sources...)
# Sources of TARGET (in the calling folder, outside the engine, whose own
# sources all are) that run inside a render pass: built with CX_ENGINE_PASS,
# which hides the process-wide settings, camera and sun from them (see
# render/PassInputs.h), each compiled on its own so that no other source's
# declarations reach it.
function(cx_engine_pass_sources target)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  set_source_files_properties(${ARGN} PROPERTIES
    COMPILE_DEFINITIONS CX_ENGINE_PASS
    SKIP_UNITY_BUILD_INCLUSION ON
    SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# cx_program(NAME DIR [PRIVATE] deps...)
# A program made of every .cpp in DIR.
function(cx_program name dir)
  cmake_parse_arguments(ARG "" "" "PRIVATE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_PRIVATE})
  cx_target_optimisation(${name})
  cx_qt_target(${name} ${ARG_PRIVATE})
  cx_unity(${name})
endfunction()

# cx_unity(TARGET)
# Compiles the target's sources in batches of CX_UNITY_BATCH_SIZE, each batch
# as one file (a unity build): most of a compile is reading the same headers
# again, so a batch costs little more than one of its sources, and far fewer
# compilers start. What a source keeps to itself then reaches the sources
# after it in its batch; scripts/check-unity runs before the target compiles
# and fails on what would change meaning that way (one file-local name in two
# sources, a macro left defined, a macro that configures a header). A source
# that must compile on its own is marked SKIP_UNITY_BUILD_INCLUSION, with the
# reason, in its folder's CMakeLists.txt before the target is made; a folder
# whose target compiles file by file sets CX_UNITY to OFF before it.
function(cx_unity name)
  if(NOT CX_UNITY)
    return()
  endif()
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${CX_UNITY_BATCH_SIZE})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC takes a type of an included file for one of a header, and warns
    # when it derives from a type of the source's anonymous namespace (every
    # test fixture); in a batch the sources are included. And GCC 12 at -O3
    # takes std::string concatenations for copies out of bounds inside the
    # standard library, the more often the more a batch lets it inline (false
    # alarms; the sanitizer build checks bounds where they are real).
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage -Wno-restrict -Wno-array-bounds
                                           -Wno-stringop-overflow)
  endif()
  get_target_property(srcs ${name} SOURCES)
  set(batched)
  foreach(src ${srcs})
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    if(src MATCHES "\\.cpp$" AND NOT skip)
      list(APPEND batched ${src})
    endif()
  endforeach()
  if(NOT batched)
    return()
  endif()
  # the batches of every target are checked in one run of the script (a
  # start of it costs more than reading the sources), which the target's
  # compile waits for
  string(JOIN "|" entry ${name} ${batched})
  set_property(GLOBAL APPEND PROPERTY CX_UNITY_TARGETS "${entry}")
  add_dependencies(${name} cx_unity_check)
  get_property(deferred GLOBAL PROPERTY CX_UNITY_CHECK_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY CX_UNITY_CHECK_DEFERRED ON)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL cx_unity_check)
  endif()
endfunction()

# cx_unity_check(): at the end of the configuration, the one check of the
# batches of every target cx_unity made (a line per target of the list file:
# its name and its sources).
function(cx_unity_check)
  get_property(targets GLOBAL PROPERTY CX_UNITY_TARGETS)
  set(lines "")
  set(sources)
  foreach(entry ${targets})
    string(REPLACE "|" ";" entry "${entry}")
    string(APPEND lines "${entry}\n")
    list(POP_FRONT entry target)
    list(APPEND sources ${entry})
  endforeach()
  list(REMOVE_DUPLICATES sources)
  # rewritten only when it changes, so that a new configuration alone checks
  # nothing again
  set(list ${PROJECT_BINARY_DIR}/unity-batches.txt)
  file(CONFIGURE OUTPUT ${list} CONTENT "${lines}" @ONLY)
  set(stamp ${PROJECT_BINARY_DIR}/unity-batches.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-unity --stamp ${stamp} --targets ${list}
    DEPENDS ${sources} ${list} ${PROJECT_SOURCE_DIR}/scripts/check-unity
    COMMENT "Checking that the sources of each target may share a compile"
    VERBATIM)
  add_custom_target(cx_unity_check DEPENDS ${stamp})
endfunction()

# cx_links_qt(OUT deps...): OUT is ON when one of deps is Qt or a library
# that links it.
function(cx_links_qt out)
  set(qt OFF)
  foreach(dep ${ARGN})
    if(dep MATCHES "^Qt6::" OR dep MATCHES "^cx_(appui|editors|onlineui|onlinebrowser|qtsupport|extension_ui)$")
      set(qt ON)
    endif()
  endforeach()
  set(${out} ${qt} PARENT_SCOPE)
endfunction()

# Targets that link Qt get moc, and one precompiled header of the Qt and
# standard headers the windows use everywhere (a Qt header costs more to
# parse than most of our sources).
function(cx_qt_target name)
  cx_links_qt(qt ${ARGN})
  if(qt)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    if(CX_PCH)
      cx_shared_pch(${name} cx_pch_qt STATIC Qt6::Widgets)
    endif()
  endif()
endfunction()

# cx_shared_pch(TARGET DONOR KIND deps...)
# Every target of one kind compiles against one precompiled header, made once
# by a small donor target (KIND: STATIC or EXECUTABLE) that links only what
# all of them link; a header each would cost a build some gigabytes of disk.
# The donor must make the header with the same code-generation flags as its
# users (an executable -fPIE, a library or anything linking Qt -fPIC), which
# is why the kinds are apart. GCC checks this (-Winvalid-pch; an error where
# warnings are).
function(cx_shared_pch name donor kind)
  if(NOT TARGET ${donor})
    if(kind STREQUAL "EXECUTABLE")
      add_executable(${donor} EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/PchDonor.cpp)
    else()
      add_library(${donor} STATIC EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/PchDonor.cpp)
    endif()
    target_link_libraries(${donor} PRIVATE ${ARGN})
    if(donor MATCHES "tests")
      cx_test_optimisation(${donor})
      target_compile_definitions(${donor} PRIVATE CX_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
                                                  CX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
      target_precompile_headers(${donor} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/TestPch.h)
    endif()
    if(donor MATCHES "qt")
      if(kind STREQUAL "STATIC")
        # the Qt libraries' header, made as they compile
        cx_target_optimisation(${donor})
      endif()
      target_precompile_headers(${donor} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/QtPch.h)
    endif()
  endif()
  target_precompile_headers(${name} REUSE_FROM ${donor})
endfunction()

# The test programs' own code is checks and set-up, not the engine: in the
# optimised build it compiles without optimising (about half of -O1's time,
# a fifth of -O3's), while the libraries it tests keep their own flags.
# (The race check keeps -O1: its instrumented threads run at -O0 in twice the
# time that -O0 saves of their compile.)
function(cx_test_optimisation name)
  if(CX_TSAN)
    return()
  elseif(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" OR CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${name} PRIVATE -O0)
  endif()
endfunction()

# The test build (RelWithDebInfo) optimises the libraries a render runs in
# (CX_RENDER_LIBRARIES) as the release does, for the statistical tests that
# time them; the other libraries and the programs run once a pass, a command
# or a window's event, and compile at -O1 there, in about half of -O3's
# time. The release build optimises everything alike.
function(cx_target_optimisation name)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND NOT name IN_LIST CX_RENDER_LIBRARIES)
    target_compile_options(${name} PRIVATE -O1)
  endif()
endfunction()

# Every test runs under one launcher, which gives it a home, a settings
# store, a temporary folder and configuration folders of its own and removes
# them after (tests/isolation/run-isolated): cx_test and cx_add_test put it in
# front of every command they register, and scripts/check-test-isolation
# (the test TestIsolation.EveryTestRunsInItsOwnFolders) fails on a test that
# CTest would run without it.
get_filename_component(CX_TEST_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/../tests/isolation/run-isolated ABSOLUTE)

# cx_add_test(NAME name COMMAND program args... [WORKING_DIRECTORY dir] [MEMORY])
# add_test under the launcher: a program that is an executable target of
# the build runs as add_test runs it (its file, behind its emulator); MEMORY
# keeps the test's folders on the memory file system where there is one (for
# a test that writes and syncs many small files).
function(cx_add_test)
  # PARSE_ARGV keeps a semicolon inside an argument (a shell's script) whole
  cmake_parse_arguments(PARSE_ARGV 0 ARG "MEMORY" "NAME;WORKING_DIRECTORY" "COMMAND")
  if(NOT ARG_NAME OR NOT ARG_COMMAND OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "cx_add_test(NAME name COMMAND program args... [WORKING_DIRECTORY dir] [MEMORY])")
  endif()
  # the program, and its arguments as they were given (list operations
  # would split them at their semicolons)
  list(GET ARG_COMMAND 0 program)
  string(LENGTH "${program}" length)
  string(LENGTH "${ARG_COMMAND}" all)
  set(arguments "")
  if(all GREATER length)
    math(EXPR length "${length} + 1")
    string(SUBSTRING "${ARG_COMMAND}" ${length} -1 arguments)
  endif()
  set(launcher ${CX_TEST_LAUNCHER})
  if(ARG_MEMORY)
    list(APPEND launcher --memory)
  endif()
  if(TARGET ${program})
    get_target_property(type ${program} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(emulator ${program} CROSSCOMPILING_EMULATOR)
      if(emulator)
        list(REMOVE_ITEM emulator ${CX_TEST_LAUNCHER})
        list(APPEND launcher ${emulator})
      endif()
      set(program $<TARGET_FILE:${program}>)
    endif()
  endif()
  set(where)
  if(ARG_WORKING_DIRECTORY)
    set(where WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${launcher} ${program} ${arguments} ${where})
endfunction()

# cx_test_process(TARGET)
# A GoogleTest program starts in the locale its environment names, as the
# renderer does, and fails a test that leaves the process changed for the
# tests after it (tests/isolation/TestProcess.cpp, compiled once).
function(cx_test_process target)
  if(NOT TARGET cx_test_process)
    add_library(cx_test_process OBJECT ${PROJECT_SOURCE_DIR}/tests/isolation/TestProcess.cpp)
    target_link_libraries(cx_test_process PRIVATE GTest::gtest)
    cx_test_optimisation(cx_test_process)
  endif()
  target_link_libraries(${target} PRIVATE cx_test_process)
endfunction()

# cx_test(NAME DIR LABEL deps...)
# One GoogleTest program of every .cpp in DIR; each test (with
# CX_CTEST_PER_SUITE each suite) is registered with CTest under the given
# label, under the launcher. With CX_TEST_LABELS set, only the programs of
# those labels are made.
function(cx_test name dir label)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  # a build that runs only some labels (the sanitizer build: core) builds
  # only their programs
  if(CX_TEST_LABELS AND NOT label IN_LIST CX_TEST_LABELS)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  cx_test_process(${name})
  cx_unity(${name})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 at -O3 takes the string concatenations of the tests' messages
    # for copies out of bounds inside the standard library (false alarms)
    target_compile_options(${name} PRIVATE -Wno-restrict -Wno-array-bounds -Wno-stringop-overflow)
  endif()
  target_compile_definitions(${name} PRIVATE CX_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
                                             CX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  cx_test_optimisation(${name})
  if(CX_PCH)
    # every test file includes GoogleTest (and the window tests Qt): parsed
    # once for all test programs instead of once per file
    cx_links_qt(qt ${ARGN})
    set(gtest GTest::gtest GTest::gmock GTest::gtest_main)
    if(qt)
      cx_shared_pch(${name} cx_pch_qt_tests EXECUTABLE ${gtest} Qt6::Widgets)
    else()
      cx_shared_pch(${name} cx_pch_tests EXECUTABLE ${gtest})
    endif()
  endif()
  # the program's tests run under the launcher (their emulator)
  set(emulator ${CX_TEST_LAUNCHER})
  # one variable only: a list would be split into separate property arguments
  if(label STREQUAL "gui")
    set(env "QT_QPA_PLATFORM=offscreen")
  elseif(label STREQUAL "gl")
    # each run on a virtual X server of its own, with Mesa's software driver
    list(APPEND emulator ${PROJECT_SOURCE_DIR}/tests/gl/run-under-xvfb)
    set(env "CX_TEST_LABEL=gl")
  else()
    set(env "CX_TEST_LABEL=${label}")
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  if(CX_CTEST_PER_SUITE)
    # one test per suite, each suite's cases in one process
    set(suites ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${PROJECT_SOURCE_DIR}/cmake/GTestSuites.py ${suites} $<TARGET_FILE:${name}> ${name} ${label} ${env}
              ${emulator}
      BYPRODUCTS ${suites}
      VERBATIM)
    set(include ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
    file(WRITE ${include} "if(EXISTS \"${suites}\")\n  include(\"${suites}\")\nelse()\n"
                          "  add_test(${name}_NOT_BUILT \"${CX_TEST_LAUNCHER}\" ${name}_NOT_BUILT)\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
  else()
    gtest_discover_tests(${name} PROPERTIES LABELS ${label} ENVIRONMENT ${env} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# cx_runs_program(TARGET)
# A test or benchmark that starts the program itself as a child process: it
# is built after the program and finds it at CX_PROGRAM.
function(cx_runs_program target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE CX_PROGRAM="$<TARGET_FILE:candelorix>")
  add_dependencies(${target} candelorix)
endfunction()
