# Third-party packages shared by several targets. Targets that need a heavy
# package (libtorch, Qt, whisper.cpp) find it in their own CMakeLists.
find_package(Threads REQUIRED)
find_package(OpenMP REQUIRED COMPONENTS CXX)
# The OpenMP runtime's own calls (a thread's team size) without compiling for
# OpenMP: no code of ours has a parallel region, and -fopenmp would set aside
# the precompiled headers.
add_library(OstrelOpenMPRuntime INTERFACE)
target_link_libraries(OstrelOpenMPRuntime INTERFACE ${OpenMP_CXX_LIBRARIES})
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
