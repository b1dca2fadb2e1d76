#!/usr/bin/env bash
# Formats the project's own C++ sources (the files git tracks: never the
# generated code or a build tree) with clang-format in the style of
# .clang-format.
#   scripts/format.sh           rewrites the files that differ
#   scripts/format.sh --check   changes nothing; lists the files that would
#                               change and fails when there is one
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

check=""
case "${1:-}" in
  --check) check=yes ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
  echo "$clang_format not found (Debian: apt-get install clang-format)" >&2
  exit 2
fi

mapfile -d '' files < <(git ls-files -z -- '*.h' '*.hh' '*.hpp' '*.cpp' '*.cc')
[ ${#files[@]} -eq 0 ] && exit 0

if [ -z "$check" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P "$(nproc)" "$clang_format" -i --style=file
  exit 0
fi

# --dry-run warns once per place that would change, as
# "<file>:<line>:<column>: warning: code should be clang-formatted".
changed=$(printf '%s\0' "${files[@]}" |
  xargs -0 "$clang_format" --dry-run --style=file 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$changed" ]; then
  echo "Not formatted as .clang-format says (scripts/format.sh rewrites them):" >&2
  sed 's/^/  /' <<<"$changed" >&2
  exit 1
fi
