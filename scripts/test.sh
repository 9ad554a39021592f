#!/usr/bin/env bash
# Installs what is missing, builds into build/ and runs the whole test suite.
# With CI=true it also checks the sources' formatting, builds the Windows
# program and tests it under Wine (scripts/test-windows.sh), runs the tests
# under ASan+UBSan, the threaded tests under TSan, and each fuzz target for a
# bounded time.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
CI="${CI:-false}"
FUZZ_SECONDS="${FUZZ_SECONDS:-30}"

extra=()
if [ "$CI" = true ]; then
  extra=(clang-16 libclang-rt-16-dev clang-format)
fi
install_missing "${PACKAGES[@]}" "${extra[@]}"

if [ "$CI" = true ]; then
  echo "== formatting (.clang-format)"
  (cd "$ROOT" && git ls-files -z '*.cpp' '*.hpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror)
fi

werror=OFF
[ "$CI" = true ] && werror=ON

configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMRVD_BUILD_TESTS=ON -DMRVD_BUILD_BENCH=ON -DMRVD_WERROR=$werror
(cd "$ROOT/build" && ctest --output-on-failure -j "$JOBS")

# The program loads OpenCL at run time from the system folder; it must never link it.
if readelf -d "$ROOT/build/apps/mrvd-miner/mrvd-miner" | grep -qi 'opencl'; then
  echo "mrvd-miner links libOpenCL" >&2
  exit 1
fi

if [ "$CI" = true ]; then
  echo "== Windows (MinGW-w64 build, tests under Wine)"
  "$ROOT/scripts/test-windows.sh"

  echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
  configure_build build-asan -DCMAKE_BUILD_TYPE=Debug -DMRVD_BUILD_TESTS=ON -DMRVD_SANITIZE=address,undefined -DMRVD_WERROR=ON
  (cd "$ROOT/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$JOBS" -LE 'slow|bigmem')

  echo "== ThreadSanitizer"
  configure_build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMRVD_BUILD_TESTS=ON -DMRVD_SANITIZE=thread -DMRVD_WERROR=ON
  (cd "$ROOT/build-tsan" && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$JOBS" -L tsan -LE 'slow|bigmem')

  echo "== fuzzing, ${FUZZ_SECONDS}s per target"
  configure_build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMRVD_BUILD_TESTS=OFF -DMRVD_BUILD_FUZZ=ON \
    -DCMAKE_CXX_COMPILER=clang++-16
  pids=()
  for f in "$ROOT"/build-fuzz/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    name="$(basename "$f")"
    mkdir -p "$ROOT/build-fuzz/corpus/$name"
    # New inputs go to the working corpus; fuzz/corpus/<target> holds the
    # committed seeds, read as well.
    corpora=("$ROOT/build-fuzz/corpus/$name")
    seeds="$ROOT/fuzz/corpus/${name#fuzz_}"
    [ -d "$seeds" ] && corpora+=("$seeds")
    "$f" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 "${corpora[@]}" \
      >"$ROOT/build-fuzz/$name.log" 2>&1 &
    pids+=("$!:$name")
  done
  failed=0
  for entry in "${pids[@]}"; do
    pid="${entry%%:*}"; name="${entry#*:}"
    if wait "$pid"; then
      echo "$name: $(grep -E '^Done [0-9]+ runs' "$ROOT/build-fuzz/$name.log" || echo done)"
    else
      echo "$name FAILED:"; tail -n 40 "$ROOT/build-fuzz/$name.log"; failed=1
    fi
  done
  [ "$failed" -eq 0 ]
fi
