#!/usr/bin/env bash
# Checks that every C++ source and header has the layout .clang-format sets,
# and fails listing the files that differ (`clang-format -i FILE` fixes one).
# Without clang-format the check is skipped with a message, so a build
# machine without it still runs the tests. Versions of clang-format lay some
# constructs out differently; tools/setup.sh installs the one the tree is
# formatted with.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if ! command -v clang-format >/dev/null 2>&1; then
  echo "check_format.sh: clang-format not found: format check skipped" >&2
  exit 0
fi

cd "$root"
differ=()
while IFS= read -r -d '' file; do
  if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
    differ+=("$file")
  fi
done < <(find app bench dsp effects engine instruments platform song tests tools units web \
  \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

if [ ${#differ[@]} -ne 0 ]; then
  echo "check_format.sh: ${#differ[@]} file(s) differ from .clang-format ($(clang-format --version)):" >&2
  printf '  %s\n' "${differ[@]}" >&2
  echo "  Run: clang-format -i ${differ[*]}" >&2
  exit 1
fi
echo "format: all files match .clang-format"
