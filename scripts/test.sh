#!/usr/bin/env bash
# Installs what is missing, builds, starts a private X display and audio server, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
source scripts/rigs.sh
rigs_start
ctest --test-dir "${KESTRO_BUILD_DIR:-build}" --output-on-failure -j "$(nproc)" "$@"
