#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Khronos glTF-Validator (npm package gltf-validator, the version pinned in
# tests/gltf-validator/package-lock.json) into tests/gltf-validator/node_modules, where the
# export tests run it with node. Does nothing when that version is already there.
set -euo pipefail
cd "$(dirname "$0")/../tests/gltf-validator"
want=$(node -p "require('./package-lock.json').packages['node_modules/gltf-validator'].version")
have=$(node -p "try { require('./node_modules/gltf-validator/package.json').version } catch (e) { '' }")
[ "$want" = "$have" ] && exit 0
npm ci --no-audit --no-fund --loglevel=error
