# cmake -DMODULE=file -DREADELF=program -DOUT=source -P OstrelModuleBuild.cmake
# Writes OUT, the C++ source that gives a program loading MODULE the GNU
# build-id MODULE carries (see ostrel_engine_module): the loader refuses a
# module of another build before it maps it.
execute_process(COMMAND "${READELF}" --notes "${MODULE}" OUTPUT_VARIABLE notes RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f]+)")
  message(FATAL_ERROR "${MODULE} carries no GNU build-id (${READELF} --notes: ${status})")
endif()
file(WRITE "${OUT}" "// Made from ${MODULE} after its link.\n"
                    "extern \"C\" const char ostrelEngineModuleBuild[] = \"${CMAKE_MATCH_1}\";\n")
