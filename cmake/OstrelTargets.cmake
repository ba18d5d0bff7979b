# Helpers that keep per-module CMakeLists tiny: a module folder globs its own
# sources, and any sub-folder with a CMakeLists.txt of its own is a separate
# target (so a heavy dependency stays out of the libraries that don't need it).

set(OSTREL_WARNINGS -Wall -Wextra)
# gcc takes a .cpp file that a unity batch includes for a header, and warns of
# a class whose member's type sits in the file's anonymous namespace: the ODR
# fault it guards against needs two units to include the file, and none does.
if(OSTREL_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND OSTREL_WARNINGS -Wno-subobject-linkage)
endif()
# CI turns a warning in the project's own code into an error (third-party
# code such as whisper.cpp keeps its own flags).
option(OSTREL_WERROR "Treat warnings in the project's code as errors" OFF)
if(OSTREL_WERROR)
  list(APPEND OSTREL_WARNINGS -Werror)
endif()

# Sources below DIR, leaving out sub-folders that carry their own CMakeLists.txt.
function(ostrel_glob_sources out dir)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS "${dir}/*/CMakeLists.txt")
  set(result "")
  foreach(src IN LISTS all)
    set(keep TRUE)
    foreach(l IN LISTS lists)
      get_filename_component(sub "${l}" DIRECTORY)
      string(FIND "${src}" "${sub}/" pos)
      if(pos EQUAL 0)
        set(keep FALSE)
      endif()
    endforeach()
    if(keep)
      list(APPEND result "${src}")
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# add_subdirectory for every sub-folder below DIR that has a CMakeLists.txt,
# except those below a folder whose own CMakeLists.txt adds its children itself
# (it calls add_subdirectory, ostrel_add_subdirectories or ostrel_library).
function(ostrel_add_subdirectories dir)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS "${dir}/*/CMakeLists.txt")
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(sub "${l}" DIRECTORY)
    set(managed FALSE)
    get_filename_component(parent "${sub}" DIRECTORY)
    while(NOT parent STREQUAL dir AND NOT managed)
      if(EXISTS "${parent}/CMakeLists.txt")
        file(READ "${parent}/CMakeLists.txt" text)
        if(text MATCHES "add_subdirectory\\(|ostrel_add_subdirectories\\(|ostrel_library\\(")
          set(managed TRUE)
        endif()
      endif()
      get_filename_component(parent "${parent}" DIRECTORY)
    endwhile()
    if(NOT managed)
      add_subdirectory("${sub}")
    endif()
  endforeach()
endfunction()

# ostrel_library(NAME name [DIR dir] [LIBS ...] [PRIVATE_LIBS ...] [NUMERIC])
# NUMERIC: a library of numerical loops over audio. A Debug build (the
# sanitizers' builds) still optimises it: at -O0 its loops made the tests that
# analyse real speech take minutes under the sanitizers, and optimising keeps
# every check the sanitizers make.
function(ostrel_library)
  cmake_parse_arguments(A "NUMERIC" "NAME;DIR" "LIBS;PRIVATE_LIBS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  ostrel_glob_sources(srcs "${A_DIR}")
  if(srcs)
    add_library(${A_NAME} STATIC ${srcs})
    target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${A_NAME} PRIVATE ${OSTREL_WARNINGS})
    target_link_libraries(${A_NAME} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
    if(A_NUMERIC AND CMAKE_BUILD_TYPE STREQUAL "Debug")
      target_compile_options(${A_NAME} PRIVATE -O2)
      set_target_properties(${A_NAME} PROPERTIES OSTREL_OPTIMISED_IN_DEBUG TRUE)
    endif()
  else()
    # Header-only for now.
    add_library(${A_NAME} INTERFACE)
    target_include_directories(${A_NAME} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${A_NAME} INTERFACE ${A_LIBS} ${A_PRIVATE_LIBS})
  endif()
  ostrel_add_subdirectories("${A_DIR}")
endfunction()

# ostrel_engine_module(NAME name LIBS libraries... THIRD_PARTY libraries...
#                      [LINK_OPTIONS_OF target] [BUNDLE targets...]
#                      DESTINATION folder): the
# service's engines as a module it loads when its first job needs them, so
# that a start that only answers pings never loads the numerical runtimes.
# The module holds the archives of LIBS (built position-independent) and
# links THIRD_PARTY, but none of the libraries under LIBS: what LIBS call of
# those resolves against the program that loads the module
# (ostrel_engine_host), so that the log, the thread room and every other
# process-wide state exist once. Installed into DESTINATION, with BUNDLE:
# the libraries the build makes that it needs beside it.
function(ostrel_engine_module)
  cmake_parse_arguments(A "" "NAME;LINK_OPTIONS_OF;DESTINATION" "LIBS;THIRD_PARTY;BUNDLE" ${ARGN})
  ostrel_glob_sources(srcs "${CMAKE_CURRENT_SOURCE_DIR}")
  add_library(${A_NAME} MODULE ${srcs})
  target_compile_options(${A_NAME} PRIVATE ${OSTREL_WARNINGS})
  set(archives "")
  foreach(lib IN LISTS A_LIBS)
    target_include_directories(${A_NAME} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
    list(APPEND archives $<TARGET_FILE:${lib}>)
  endforeach()
  # Some of LIBS are made in folders read later (a deferred call's
  # arguments are read when it runs, so the list goes by a property).
  set_property(GLOBAL APPEND PROPERTY OSTREL_ENGINE_MODULE_LIBS ${A_LIBS})
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL ostrel_engine_module_archives)
  add_dependencies(${A_NAME} ${A_LIBS})
  target_link_libraries(${A_NAME} PRIVATE -Wl,--start-group ${archives} -Wl,--end-group ${A_THIRD_PARTY})
  if(A_LINK_OPTIONS_OF)
    target_link_options(${A_NAME} PRIVATE $<TARGET_PROPERTY:${A_LINK_OPTIONS_OF},INTERFACE_LINK_OPTIONS>)
  endif()
  # The module's identity: its GNU build-id, a hash of the linked file, which
  # every program that loads it carries too (${A_NAME}Build, read after the
  # module's link), so that a module of another build is refused before it
  # is mapped.
  if(NOT CMAKE_READELF)
    message(FATAL_ERROR "readelf (binutils) is needed to read the build-id of ${A_NAME}")
  endif()
  target_link_options(${A_NAME} PRIVATE "LINKER:--build-id=sha1")
  set(build_source "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}Build.cpp")
  add_custom_command(OUTPUT "${build_source}"
    COMMAND ${CMAKE_COMMAND} -DMODULE=$<TARGET_FILE:${A_NAME}> -DREADELF=${CMAKE_READELF} -DOUT=${build_source}
            -P ${PROJECT_SOURCE_DIR}/cmake/OstrelModuleBuild.cmake
    DEPENDS ${A_NAME} ${PROJECT_SOURCE_DIR}/cmake/OstrelModuleBuild.cmake
    VERBATIM)
  add_library(${A_NAME}Build OBJECT "${build_source}")

  # Its run path is written here, not by CMake, which ends one it means to
  # edit at install with ":", an empty entry the dynamic linker reads as the
  # working folder: the folders of the shared libraries of THIRD_PARTY that
  # the build makes (whisper.cpp's, ggml's beside them), for the build tree,
  # taken off the installed copy again. No $ORIGIN: the program maps the
  # module through its descriptor, where it would name /proc/self/fd.
  set_target_properties(${A_NAME} PROPERTIES SKIP_BUILD_RPATH ON)
  set(built "")
  foreach(lib IN LISTS A_THIRD_PARTY)
    if(TARGET ${lib})
      get_target_property(type ${lib} TYPE)
      get_target_property(imported ${lib} IMPORTED)
      if(type STREQUAL "SHARED_LIBRARY" AND NOT imported)
        list(APPEND built $<TARGET_FILE_DIR:${lib}>)
      endif()
    endif()
  endforeach()
  if(built)
    list(JOIN built ":" built)
    target_link_options(${A_NAME} PRIVATE "LINKER:-rpath,${built}")
  endif()
  install(TARGETS ${A_NAME} ${A_BUNDLE} LIBRARY DESTINATION ${A_DESTINATION} NAMELINK_SKIP)
  if(built)
    # The installed module finds them in its own folder, named whole: the
    # file(RPATH_CHANGE) of CMake cannot write a path longer than the one
    # it replaces.
    find_program(PATCHELF patchelf)
    if(NOT PATCHELF)
      message(FATAL_ERROR "patchelf is needed to install ${A_NAME} (scripts/deps installs it)")
    endif()
    install(CODE "
      set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
      get_filename_component(prefix \"\${prefix}\" ABSOLUTE)
      set(module \"\$ENV{DESTDIR}\${prefix}/${A_DESTINATION}/$<TARGET_FILE_NAME:${A_NAME}>\")
      execute_process(COMMAND ${PATCHELF} --print-rpath \"\${module}\" OUTPUT_VARIABLE paths
                      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      string(REPLACE \"${built}\" \"\${prefix}/${A_DESTINATION}\" paths \"\${paths}\")
      execute_process(COMMAND ${PATCHELF} --set-rpath \"\${paths}\" \"\${module}\" COMMAND_ERROR_IS_FATAL ANY)")
  endif()
endfunction()

function(ostrel_engine_module_archives)
  get_property(libs GLOBAL PROPERTY OSTREL_ENGINE_MODULE_LIBS)
  foreach(lib IN LISTS libs)
    # Nothing in the module is interposed: its own calls may bind locally.
    set_property(TARGET ${lib} PROPERTY POSITION_INDEPENDENT_CODE ON)
    set_property(TARGET ${lib} APPEND PROPERTY COMPILE_OPTIONS -fno-semantic-interposition)
  endforeach()
endfunction()

# ostrel_engine_host(target): a program that loads the engines' module. It
# exports its symbols, holds every object of the libraries the engines call,
# whether the program calls them itself or not, and carries the build-id of
# the module built with it.
function(ostrel_engine_host target)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:OstrelEngineRuntimeBuild>)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  set(archives "")
  foreach(lib OstrelServiceCore OstrelCore OstrelSignal OstrelPlatform OstrelAEC OstrelPlatformDataDetector)
    string(APPEND archives " $<TARGET_FILE:${lib}>")
  endforeach()
  # --as-needed: the libraries under the module's (FFmpeg, which brings
  # a hundred more) come along with the static ones that name them, and no
  # object of the program calls them.
  target_link_options(${target} PRIVATE "SHELL:-Wl,--whole-archive${archives} -Wl,--no-whole-archive"
                      "LINKER:--as-needed")
  add_dependencies(${target} OstrelEngineRuntime)
  # The list above is written by hand: a library the engines call that it
  # misses fails the build here, not at a user's first job.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-engine-link $<TARGET_FILE:${target}> $<TARGET_FILE:OstrelEngineRuntime>
    VERBATIM)
endfunction()

# ostrel_copy_resources(target): copies resources/ (the core's string bundle)
# next to the target's executable, so programs find it without installing.
# Programs in one folder share one copy: two copies into one folder at once
# fail on the files the other is writing.
function(ostrel_copy_resources target)
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    set(dir "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  file(RELATIVE_PATH rel "${PROJECT_BINARY_DIR}" "${dir}")
  string(MAKE_C_IDENTIFIER "ostrel_resources_${rel}" copy)
  if(NOT TARGET ${copy})
    file(GLOB_RECURSE res CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/resources/*")
    set(stamp "${dir}/resources.stamp")
    add_custom_command(OUTPUT "${stamp}"
      COMMAND ${CMAKE_COMMAND} -E copy_directory "${PROJECT_SOURCE_DIR}/resources" "${dir}"
      COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
      DEPENDS ${res}
      VERBATIM)
    add_custom_target(${copy} DEPENDS "${stamp}")
  endif()
  add_dependencies(${target} ${copy})
endfunction()

# A test or benchmark program `prefix_NAME` (dots become underscores) from
# SOURCES, else the calling folder's .cpp files; its name lands in OUT.
function(ostrel_test_program out prefix name sources)
  if(NOT sources)
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  string(REPLACE "." "_" target "${prefix}_${name}")
  add_executable(${target} ${sources})
  # A test or benchmark program's files compile as one unit: GoogleTest,
  # GoogleMock and the fixtures' headers are parsed once a program.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${OSTREL_UNITY} UNITY_BUILD_BATCH_SIZE 0)
  target_compile_options(${target} PRIVATE ${OSTREL_WARNINGS})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE OstrelTestSupport)
  ostrel_copy_resources(${target})
  set(${out} ${target} PARENT_SCOPE)
endfunction()

# ostrel_test(NAME name LIBS ... [LABELS core tsan audio ...] [WRAPPER cmd...]
#             [TIMEOUT s] [WAITS n] [SOURCES ...] [SHARDS n] [PARTS ... [ALONE part]])
# One test executable from the .cpp files of the calling folder; one CTest
# entry. Label "core" puts it in the address/undefined build, "tsan" in the
# thread-sanitizer build; a sanitizer build defines only such tests.
# SHARDS n: n CTest entries name.shard1 ... name.shardN instead, each running
# its share of the cases (GoogleTest's sharding), so CTest runs them side by
# side; for executables whose cases are independent and slow. The entries'
# names land in the executable's property OSTREL_CTEST_NAMES.
# PARTS part filter ... last: one CTest entry name.part a part instead, each
# running the cases its GoogleTest filter names (whole suites or named cases,
# for suites whose cases run in order over one fixture), side by side; each
# part sets the suite's fixture up again. The last part has no filter and
# runs every case the others leave, so none is left out.
# WAITS n: the most waits on the tests' patience one case holds one after
# another (1 unless given); TIMEOUT must leave room for each of them to take
# its whole patience, and as long again for the rest.
# ALONE part: that part runs with no other entry beside it, for cases that
# load the whole machine with programs of their own: the kernel gives each
# of their sessions as much as all the other entries together.
function(ostrel_test)
  cmake_parse_arguments(A "" "NAME;TIMEOUT;WAITS;SHARDS;ALONE" "LIBS;LABELS;WRAPPER;SOURCES;PARTS" ${ARGN})
  if(OSTREL_SANITIZE)
    if(OSTREL_SANITIZE MATCHES "thread")
      set(want tsan)
    else()
      set(want core)
    endif()
    if(NOT want IN_LIST A_LABELS)
      return()
    endif()
  endif()
  ostrel_test_program(target test "${A_NAME}" "${A_SOURCES}")
  target_link_libraries(${target} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main)
  # The precompiled header tests/CMakeLists.txt makes for them.
  ostrel_use_test_headers(${target})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  # A wait that gives up (after OSTREL_TEST_PATIENCE, tests/CMakeLists.txt)
  # reports what it waited for; the entry's limit leaves room for each of
  # the waits that can follow one another to take its whole patience on a
  # busy machine, and as long again for the rest, so CTest does not stop it first.
  if(NOT A_WAITS)
    set(A_WAITS 1)
  endif()
  math(EXPR least "(${A_WAITS} + 1) * ${OSTREL_TEST_PATIENCE}")
  if(A_TIMEOUT LESS least)
    message(FATAL_ERROR "${A_NAME}: TIMEOUT ${A_TIMEOUT} leaves no room for its ${A_WAITS} waits; give at least ${least}")
  endif()
  if(NOT A_SHARDS OR A_SHARDS LESS 2)
    set(A_SHARDS 1)
  endif()
  # PARTS: (entry suffix, filter) pairs, then the rest's suffix.
  set(parts "")
  set(filters "")
  set(others "")
  if(A_PARTS)
    list(LENGTH A_PARTS count)
    math(EXPR odd "${count} % 2")
    if(NOT odd OR A_SHARDS GREATER 1)
      message(FATAL_ERROR "${A_NAME}: PARTS takes part-filter pairs and a last part, without SHARDS")
    endif()
    math(EXPR last "${count} - 1")
    foreach(index RANGE 0 ${last} 2)
      list(GET A_PARTS ${index} part)
      list(APPEND parts ${part})
      if(index LESS last)
        math(EXPR at "${index} + 1")
        list(GET A_PARTS ${at} filter)
        list(APPEND filters ${filter})
        set(others "${others}${filter}:")
      endif()
    endforeach()
    string(REGEX REPLACE ":$" "" others "${others}")
    list(APPEND filters "-${others}")
    list(LENGTH parts A_SHARDS)
  endif()
  if(A_ALONE AND NOT A_ALONE IN_LIST parts)
    message(FATAL_ERROR "${A_NAME}: ALONE names a part of PARTS")
  endif()
  set(names "")
  foreach(index RANGE 1 ${A_SHARDS})
    set(name ${A_NAME})
    # The process-wide log opens its folder on first use: never the real home's,
    # even in a test that logs before it sets up a TempEnvironment.
    set(environment "XDG_STATE_HOME=${PROJECT_BINARY_DIR}/test-state")
    # Compute teams wait as the service's do (ThreadWaits::settings(); the
    # System tests check the two agree): libgomp reads this before main.
    list(APPEND environment GOMP_SPINCOUNT=10000)
    # The rigs' scripts (tests/Support) wait as long as the programs do.
    list(APPEND environment OSTREL_TEST_PATIENCE=${OSTREL_TEST_PATIENCE})
    if(parts)
      math(EXPR at "${index} - 1")
      list(GET parts ${at} part)
      list(GET filters ${at} filter)
      set(name ${A_NAME}.${part})
      list(APPEND environment GTEST_FILTER=${filter})
    elseif(A_SHARDS GREATER 1)
      set(name ${A_NAME}.shard${index})
      math(EXPR shard "${index} - 1")
      list(APPEND environment GTEST_TOTAL_SHARDS=${A_SHARDS} GTEST_SHARD_INDEX=${shard})
    endif()
    add_test(NAME ${name} COMMAND ${A_WRAPPER} $<TARGET_FILE:${target}>)
    # A fresh checkout has no timings of earlier runs (CTest then starts tests
    # in the order they were defined): the tests given the longest limits are
    # the longest ones, and start first, so that none begins last and holds
    # up the end of the run.
    set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} COST ${A_TIMEOUT} LABELS "${A_LABELS}"
                         ENVIRONMENT "${environment}")
    if(parts AND part STREQUAL A_ALONE)
      set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
    endif()
    list(APPEND names ${name})
  endforeach()
  set_property(TARGET ${target} PROPERTY OSTREL_CTEST_NAMES ${names})
  set_property(GLOBAL APPEND PROPERTY OSTREL_ALL_TESTS ${target})
endfunction()

# ostrel_bench(NAME name LIBS ...): a Google Benchmark executable from the
# calling folder's .cpp files. Built, never run by CI.
function(ostrel_bench)
  cmake_parse_arguments(A "" "NAME" "LIBS;SOURCES" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  ostrel_test_program(target bench "${A_NAME}" "${A_SOURCES}")
  target_link_libraries(${target} PRIVATE ${A_LIBS} benchmark::benchmark_main)
endfunction()
