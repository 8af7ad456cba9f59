#!/usr/bin/env bash
# The includes of gpib/ run one way: the common part (gpib/ itself) includes
# only the common part; the streams (gpib/stream/) the common part and
# themselves; a back end (any other folder but gpib/schemes/) the common part,
# the streams and its own folder; gpib/schemes/ may include them all. No
# include names a file that is not there, and no files include each other, in
# a pair or round a longer loop. Across the program's folders, no two source
# units (a header and its .cpp, taken as one) include each other either.
#   include_direction_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
cd "$source_dir"

# The folder a path of gpib/ belongs to: "common" for gpib/ itself.
folder_of() {
  local rest=${1#gpib/}
  case "$rest" in
    */*) printf '%s\n' "${rest%%/*}" ;;
    *) printf 'common\n' ;;
  esac
}

# Whether a file of folder $1 may include a file of folder $2.
may_include() {
  local from=$1 to=$2
  case "$from" in
    common) [ "$to" = common ] ;;
    stream) [ "$to" = common ] || [ "$to" = stream ] ;;
    schemes) true ;;
    *) [ "$to" = common ] || [ "$to" = stream ] || [ "$to" = "$from" ] ;;
  esac
}

failures=0
edges=$(mktemp)
units=$(mktemp)
trap 'rm -f "$edges" "$units"' EXIT
while IFS= read -r -d '' file; do
  while IFS= read -r included; do
    if [ ! -f "$included" ]; then
      echo "$file includes $included, which is not there" >&2
      failures=$((failures + 1))
      continue
    fi
    from=$(folder_of "$file")
    to=$(folder_of "$included")
    if ! may_include "$from" "$to"; then
      echo "$file ($from) includes $included ($to): the include runs back up" >&2
      failures=$((failures + 1))
    fi
    printf '%s %s\n' "$file" "$included" >>"$edges"
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\(gpib\/[^"]*\)".*/\1/p' "$file")
done < <(find gpib -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if [ ! -s "$edges" ]; then
  echo "no include of gpib/ found under $source_dir/gpib" >&2
  exit 1
fi
# tsort names the files of every loop it finds.
if ! loops=$(tsort <"$edges" 2>&1 >/dev/null) || [ -n "$loops" ]; then
  echo "files of gpib/ include each other:" >&2
  printf '%s\n' "$loops" >&2
  failures=$((failures + 1))
fi

# A unit is a file's path without its .h or .cpp.
while IFS= read -r -d '' file; do
  while IFS= read -r included; do
    [ -f "$included" ] || continue
    from=${file%.*}
    to=${included%.*}
    [ "$from" = "$to" ] || printf '%s %s\n' "$from" "$to" >>"$units"
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find app controller gpib panel server service sim -type f \( -name '*.h' -o -name '*.cpp' \) \
           -print0 2>/dev/null | sort -z)
if ! loops=$(tsort <"$units" 2>&1 >/dev/null) || [ -n "$loops" ]; then
  echo "source units include each other:" >&2
  printf '%s\n' "$loops" >&2
  failures=$((failures + 1))
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures fault(s) of the include layering" >&2
  exit 1
fi
echo "$(wc -l <"$edges") includes of gpib/ follow the layering; no source units include each other"
