#!/usr/bin/env bash
# Checks that every C++ file tracked by git is formatted as .clang-format says:
#   tools/scripts/check_format.sh
# Names each file that differs and exits 1 when there is any (0 when all agree, 2 when
# clang-format is missing). $CLANG_FORMAT picks the program (default clang-format; Debian:
# clang-format). Nothing is rewritten: `clang-format -i FILE` formats a file.
set -euo pipefail
cd "$(dirname "$0")/../.."

die() { echo "check_format: $*" >&2; exit 2; }
clang_format=${CLANG_FORMAT:-clang-format}
command -v "$clang_format" >/dev/null || die "no $clang_format (Debian: clang-format)"

differ=0
checked=0
while IFS= read -r -d '' file; do
  checked=$((checked + 1))
  if ! "$clang_format" --dry-run -Werror "$file" >/dev/null 2>&1; then
    echo "$file"
    differ=$((differ + 1))
  fi
done < <(git ls-files -z -- '*.cpp' '*.h' '*.hpp' '*.cc')

if [ "$differ" -gt 0 ]; then
  echo "check_format: $differ of $checked C++ files differ from .clang-format ($("$clang_format" --version | head -1))" >&2
  exit 1
fi
echo "check_format: all $checked C++ files are formatted"
