#!/usr/bin/env bash
# Builds the Windows program and its test programs (scripts/build-windows.sh
# --tests) and runs them under Wine: the unit tests through ctest (with the
# Windows build's own functional tests of the console), then the
# Linux build's functional tests against mrvd-miner.exe (CLI and settings
# tables, init, bench --light, solo runs stopped by Ctrl-C, the API), since
# Wine turns a SIGINT into the console's CTRL_C_EVENT. Expects the Linux
# build in build/ (scripts/test.sh makes it first).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing wine64

started=$SECONDS
"$ROOT/scripts/build-windows.sh" --tests >/dev/null
echo "== Windows build: $((SECONDS - started)) s"

TESTS="$ROOT/build-windows/tests"
export WINEPREFIX="$ROOT/build-windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# One server for every test program, kept until this script ends, and its
# session's own programs (services, the desktop) started now with no output:
# started by the first test program instead, they would keep that test's
# output pipe open and the test would never end.
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
else
  /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
fi
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT

# Not run under Wine, each for its reason (README names them):
#   gpu, bigmem and slow labels: no OpenCL GPU here; the 2 GiB dataset and the
#   long runs are the Linux suite's, and the code they drive is the same;
#   four cases that check Linux error codes or Linux paths, or write a
#   Windows path into a TOML string without escaping its backslashes.
echo "== Windows unit tests under Wine"
(cd "$TESTS" && ctest --output-on-failure -j "$JOBS" -LE 'slow|bigmem|gpu' \
  -E '^(ServedConnections\.EndsTheDrainForAClientThatNeverStopsSending|DefaultNodeDatadir\.AppdataThenUserprofile|SoloSettingsMerge\.TheCookieComesFromTheNodesDefaultFolder|SoloSettingsMerge\.TokensFromEverySource)$')

# The functional tests of the Linux build, with the Windows program in place
# of the Linux one. Left out: the GPU runs (pocl is a Linux driver); the
# out-of-memory run, whose address-space limit (prlimit) Wine does not honour
# as Windows would; the later-event test sends SIGTERM and SIGHUP,
# which end Wine itself rather than reach the program as console events; the
# settings table's default-folder rows expect Linux paths and a home-less
# account, while Wine supplies its own APPDATA and USERPROFILE.
cat >"$TESTS/apps/mrvd-miner/mrvd-miner" <<WRAPPER
#!/bin/sh
exec "$ROOT/scripts/wine-run.sh" "$TESTS/apps/mrvd-miner/mrvd-miner.exe" "\$@"
WRAPPER
chmod +x "$TESTS/apps/mrvd-miner/mrvd-miner"
echo "== functional tests against mrvd-miner.exe under Wine"
(cd "$ROOT/build" && MRVD_BINARY_DIR="$TESTS" ctest --output-on-failure -j "$JOBS" -L functional -LE gpu \
  -E '^(SoloRun\.ALaterConsoleEventEndsAtOnceWith130|SoloSettings\.FileErrorsAndChecksEndWithExitCode2|Program\.RunningOutOfMemoryIsAnErrorLineAndExitCode2)$')
echo "== a planted OpenCL.dll in the working folder or on the PATH is never loaded"
planted="$(mktemp -d)"
cp "$TESTS/libs/platform/planted.dll" "$planted/OpenCL.dll"
for command in gpus "bench --gpu 0"; do
  # shellcheck disable=SC2086
  (cd "$planted" && WINEPATH="Z:$planted" "$ROOT/scripts/wine-run.sh" "$TESTS/apps/mrvd-miner/mrvd-miner.exe" \
    $command >/dev/null 2>&1) || true
done
if [ -e "$planted/planted-library-was-loaded" ]; then
  echo "mrvd-miner.exe loaded the OpenCL.dll of its working folder" >&2
  exit 1
fi
rm -rf "$planted"
echo "== mrvd-miner.exe imports only DLLs that Windows takes from System32, and no planted bcrypt.dll runs"
# Windows maps its KnownDLLs from System32 wherever the program sits; any
# other DLL in the import table is looked for beside the .exe first (a
# downloads folder, say) and would run before main.
known_dlls=" advapi32 comdlg32 gdi32 imagehlp imm32 kernel32 msvcrt ole32 oleaut32 psapi rpcrt4 sechost setupapi shell32 shlwapi user32 ws2_32 "
imports="$(x86_64-w64-mingw32-objdump -p "$TESTS/apps/mrvd-miner/mrvd-miner.exe" | sed -n 's/^[[:space:]]*DLL Name: *//p')"
[ -n "$imports" ] || { echo "cannot read the import table of mrvd-miner.exe" >&2; exit 1; }
for dll in $imports; do
  name="${dll,,}"
  if [[ "$known_dlls" != *" ${name%.dll} "* ]]; then
    echo "mrvd-miner.exe imports $dll, which Windows may load from the program's own folder" >&2
    exit 1
  fi
done
planted="$(mktemp -d)"
cp "$TESTS/apps/mrvd-miner/mrvd-miner.exe" "$planted/"
cp "$TESTS/libs/platform/planted.dll" "$planted/bcrypt.dll"
# bcrypt=n,b: Wine looks for bcrypt.dll as Windows does, beside the program
# first. The solo run gets as far as asking a node that is not there.
for command in --version "solo --network regtest --rpc-url http://127.0.0.1:9 --rpc-token t \
--address rmrvd1qqqqzqsrqszsvpcgpy9qkrqdpc83qygjzv2p29shrqv35xcur50p7jxjvwa"; do
  # shellcheck disable=SC2086
  (cd "$planted" && WINEDLLOVERRIDES="$WINEDLLOVERRIDES;bcrypt=n,b" "$ROOT/scripts/wine-run.sh" \
    "$planted/mrvd-miner.exe" $command >/dev/null 2>&1) || true
done
if [ -e "$planted/planted-library-was-loaded" ]; then
  echo "mrvd-miner.exe loaded the bcrypt.dll beside it" >&2
  exit 1
fi
rm -rf "$planted"
echo "== Windows part: $((SECONDS - started)) s"
