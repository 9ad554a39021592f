#!/usr/bin/env bash
# Installs what is missing, builds, and runs the built mrvd-miner with the given arguments.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing "${PACKAGES[@]}"
configure_build build -DCMAKE_BUILD_TYPE=Release -DMRVD_BUILD_TESTS=OFF >&2
exec "$ROOT/build/apps/mrvd-miner/mrvd-miner" "$@"
