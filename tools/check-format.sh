#!/usr/bin/env bash
# Fails, naming the lines, when a tracked C++ file is not as clang-format 14 lays it out
# with the committed .clang-format. To fix:
#   git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 -i
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run -Werror
