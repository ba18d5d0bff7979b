#!/usr/bin/env bash
# scripts/check-layers on a small tree: each case adds one include to a file
# and expects the check to pass or to fail naming that file and line.
set -euo pipefail
script="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failed=0

# path|include|expect (pass or fail)
cases=(
  "src/OstrelPlatform/Audio/Probe.cpp|OstrelCore/Base.hpp|pass"
  "src/OstrelPlatform/Audio/Probe.cpp|OstrelService/Queue/Queue.hpp|fail"
  "src/OstrelPlatform/Diarization/Clusters.cpp|OstrelService/Engines/GigaAM/Engine.hpp|fail"
  "src/OstrelPlatform/Diarization/Clusters.cpp|OstrelSignal/Mel.hpp|pass"
  "src/OstrelPlatform/Diarization/Clusters.cpp|OstrelPlatform/ML/Model.hpp|fail"
  "src/OstrelPlatform/Pulse/Stream.cpp|OstrelPlatform/Audio/AudioSystem.hpp|pass"
  "src/OstrelCore/Base.cpp|OstrelSignal/Mel.hpp|fail"
  "src/OstrelService/Engines/Whisper/Engine.cpp|OstrelService/Engines/GigaAM/Engine.hpp|fail"
  "src/OstrelService/Engines/Whisper/Engine.cpp|OstrelService/Engines/TranscriptionEngine.hpp|pass"
  "src/OstrelService/Program/main.cpp|OstrelService/Engines/Fake/Fake.hpp|fail"
  "tests/OstrelService/Pipeline/PipelineTests.cpp|OstrelService/Engines/Fake/Fake.hpp|pass"
  "src/OstrelCapture/Finalizer.cpp|OstrelPlatform/Hashing/Sha256.hpp|pass"
  "src/OstrelCapture/Finalizer.cpp|OstrelApp/Status.hpp|fail"
  "src/OstrelApp/Status.cpp|OstrelCapture/Finalizer.hpp|pass"
  "src/OstrelApp/Status.cpp|OstrelPlatform/ML/Model.hpp|fail"
  "src/OstrelApp/Status.cpp|OstrelApp/Desktop/Executor.hpp|fail"
  "src/OstrelApp/Settings/Model.cpp|OstrelService/Engines/Whisper/Engine.hpp|fail"
  "src/OstrelApp/Settings/Views/Window.cpp|OstrelApp/Settings/Model.hpp|pass"
  "src/OstrelApp/Settings/Views/Window.cpp|OstrelApp/Desktop/Executor.hpp|pass"
  "src/OstrelApp/Desktop/Executor.cpp|OstrelApp/Settings/Views/Window.hpp|fail"
  "tests/OstrelCapture/Recording/Tests.cpp|OstrelService/Audio/Loader.hpp|fail"
  "tools/ostrelctl/Commands.cpp|OstrelService/Engines/GigaAM/Engine.hpp|pass"
  "src/OstrelNew/Thing.cpp|OstrelCore/Base.hpp|fail"
)
# One case on the scratch tree (already holding the script and any CMake
# files): the file with one include, the check's verdict and its message.
# check PATH INCLUDE EXPECT MESSAGE (a grep pattern after the file's name)
check() {
  local path="$1" include="$2" expect="$3" message="$4" got
  mkdir -p "$tmp/tree/$(dirname "$path")"
  printf '// a file\n#include "%s"\n' "$include" >"$tmp/tree/$path"
  if "$tmp/tree/scripts/check-layers" 2>"$tmp/err"; then got=pass; else got=fail; fi
  if [[ $got != "$expect" ]]; then
    echo "FAIL: $path including $include: expected $expect, got $got"; cat "$tmp/err"; failed=1
  elif [[ $got == fail ]] && ! grep -q "^check-layers: $path$message" "$tmp/err"; then
    echo "FAIL: $path including $include: the failure does not name the file ($message)"; cat "$tmp/err"; failed=1
  fi
}

for c in "${cases[@]}"; do
  IFS='|' read -r path include expect <<<"$c"
  rm -rf "$tmp/tree"; mkdir -p "$tmp/tree/scripts"
  cp "$script" "$tmp/tree/scripts/check-layers"
  check "$path" "$include" "$expect" ""
done

# Within the layers each library includes only what its CMake link line
# reaches: path|include|expect over three application libraries.
libcases=(
  "src/OstrelApp/Settings/About.hpp|OstrelApp/Observable.hpp|pass"
  "src/OstrelApp/Settings/About.hpp|OstrelCore/Base.hpp|pass"
  "src/OstrelApp/Settings/About.hpp|OstrelApp/Updater/Controller.hpp|fail"
  "src/OstrelApp/Shortcuts.hpp|OstrelApp/Settings/Bindings.hpp|fail"
  "src/OstrelApp/Updater/Feed.cpp|OstrelApp/Updater/Controller.hpp|pass"
  "src/OstrelApp/Updater/Feed.cpp|OstrelPlatform/Net/Fetch.hpp|pass"
  "src/OstrelApp/Settings/About.cpp|OstrelPlatform/Net/Fetch.hpp|fail"
)
for c in "${libcases[@]}"; do
  IFS='|' read -r path include expect <<<"$c"
  rm -rf "$tmp/tree"
  mkdir -p "$tmp/tree/scripts" "$tmp/tree/src/OstrelApp/Settings" "$tmp/tree/src/OstrelApp/Updater" "$tmp/tree/src/OstrelPlatform/Net"
  cp "$script" "$tmp/tree/scripts/check-layers"
  printf 'ostrel_library(NAME OstrelApp LIBS OstrelCore)\n' >"$tmp/tree/src/OstrelApp/CMakeLists.txt"
  printf '# the settings\nostrel_library(NAME OstrelAppSettings\n  LIBS OstrelApp)\n' >"$tmp/tree/src/OstrelApp/Settings/CMakeLists.txt"
  printf 'ostrel_library(NAME OstrelAppUpdater LIBS OstrelApp PRIVATE_LIBS OstrelPlatformNet)\n' >"$tmp/tree/src/OstrelApp/Updater/CMakeLists.txt"
  printf 'ostrel_library(NAME OstrelPlatformNet LIBS OstrelCore)\n' >"$tmp/tree/src/OstrelPlatform/Net/CMakeLists.txt"
  check "$path" "$include" "$expect" ":2: .*does not link"
done

# Third-party runtimes stay in their layers.
rm -rf "$tmp/tree"; mkdir -p "$tmp/tree/scripts" "$tmp/tree/src/OstrelCapture"
cp "$script" "$tmp/tree/scripts/check-layers"
printf '#include <torch/script.h>\n' >"$tmp/tree/src/OstrelCapture/Heavy.cpp"
if "$tmp/tree/scripts/check-layers" 2>/dev/null; then echo "FAIL: libtorch header in capture passed"; failed=1; fi

exit $failed
