# Third-party packages shared by several targets. Targets that need a heavy
# package (libtorch, Qt, whisper.cpp) find it in their own CMakeLists.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
