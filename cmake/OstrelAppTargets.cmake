# The application's test tiers. Every application test carries the label "app"
# and its tier:
#   logic    plain C++ (also labelled "core", so the sanitizer build runs it);
#            must not link Qt
#   widgets  Qt on the offscreen platform, no display
#   dbus     a private session bus (dbus-run-session)
#   x11      a private Xvfb (tests/Support/x-rig, which lets Xvfb pick a free
#            display, so such tests run side by side) plus a private session bus
#
# ostrel_app_test(NAME name TIER tier LIBS ... [LABELS extra...] [DEPENDS targets...]
#                 [TIMEOUT s] [WAITS n] [SOURCES ...] [SHARDS n | PARTS ...] [AUDIO])
# SHARDS, PARTS: as ostrel_test's (cmake/OstrelTargets.cmake).
# DEPENDS: programs the test starts (built before it, when they exist).
# AUDIO: runs inside tests/Support/pulse-rig (its own sound server) and adds
# the label "audio".
function(ostrel_app_test)
  cmake_parse_arguments(A "AUDIO" "NAME;TIER;TIMEOUT;WAITS;SHARDS" "LIBS;LABELS;DEPENDS;SOURCES;PARTS" ${ARGN})
  set(labels app ${A_TIER} ${A_LABELS})
  set(wrapper "")
  if(A_TIER STREQUAL "logic")
    list(APPEND labels core)
    foreach(lib IN LISTS A_LIBS)
      if(lib MATCHES "^Qt|Views$|^OstrelAppDesktop$")
        message(FATAL_ERROR "${A_NAME}: a logic test must not link ${lib}")
      endif()
    endforeach()
  elseif(A_TIER STREQUAL "widgets")
  elseif(A_TIER STREQUAL "dbus")
    set(wrapper dbus-run-session --)
  elseif(A_TIER STREQUAL "x11")
    set(wrapper ${PROJECT_SOURCE_DIR}/tests/Support/x-rig dbus-run-session --)
  else()
    message(FATAL_ERROR "${A_NAME}: TIER must be logic, widgets, dbus or x11")
  endif()
  if(A_AUDIO)
    # A private sound server around everything else (tests/Support/pulse-rig).
    set(wrapper ${PROJECT_SOURCE_DIR}/tests/Support/pulse-rig ${wrapper})
    list(APPEND labels audio)
  endif()
  set(extra "")
  foreach(option IN ITEMS TIMEOUT SOURCES SHARDS WAITS PARTS)
    if(A_${option})
      list(APPEND extra ${option} ${A_${option}})
    endif()
  endforeach()
  ostrel_test(NAME ${A_NAME} LIBS ${A_LIBS} LABELS ${labels} WRAPPER ${wrapper} ${extra})
  string(REPLACE "." "_" target "test_${A_NAME}")
  # A sanitizer build defines only the tests labelled for it.
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(tests ${target} OSTREL_CTEST_NAMES)
  if(A_TIER STREQUAL "widgets" OR A_TIER STREQUAL "dbus")
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  if(A_TIER STREQUAL "logic")
    # Qt can also arrive through a library the test links: the built program
    # must not ask for any Qt library.
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND sh -c "if readelf -d \"$1\" | grep -q 'Shared library: \\[libQt'; then echo \"$1: a logic test links Qt\" >&2; exit 1; fi" sh $<TARGET_FILE:${target}>
      VERBATIM)
  endif()
  foreach(dep IN LISTS A_DEPENDS)
    if(TARGET ${dep})
      add_dependencies(${target} ${dep})
    endif()
  endforeach()
endfunction()
