#!/usr/bin/env bash
# Installs what is missing, builds, and runs the built mrvd-miner with the given arguments.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing "${PACKAGES[@]}"
# A folder of its own, so that it never reconfigures the test build in build/.
configure_build build-run -DCMAKE_BUILD_TYPE=Release -DMRVD_BUILD_TESTS=OFF >&2
exec "$ROOT/build-run/apps/mrvd-miner/mrvd-miner" "$@"
