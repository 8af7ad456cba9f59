#!/usr/bin/env bash
# Mutation run: how many realistic faults the test suite catches.
#
# Each entry of the table (scripts/mutations.tsv) names a folder, an exact
# text, its replacement and the real fault it models. The text must occur
# exactly once in exactly one file under the folder; the file is found anew on
# every run, so entries survive files being split or moved. An entry whose
# text is not found (or found more than once) is reported and skipped.
#
# The run works on copies of the tree in a scratch directory and never writes
# to the tree it was started from. It builds each copy once, then for each
# mutation: plants it, rebuilds, runs ctest (plain build, offscreen, a time
# limit per test: a test that hangs counts as catching the fault), records
# the tests that failed, and restores the file. It ends with a table and the
# share of faults caught.
#
#   scripts/mutate.sh                 every entry, one copy
#   options: --jobs N       mutations run at once, each in its own copy (default 1)
#            --build-jobs N processes for each copy's builds and ctest
#                           (default: T55_JOBS, or the cores, divided by --jobs)
#            --timeout S    time limit per test in seconds (default 30)
#            --only REGEX   only the entries whose fault line matches REGEX
#            --table FILE   another table (default scripts/mutations.tsv)
#            --list         only locate every entry, build nothing
#            --keep         keep the scratch directory (its path is printed)
#
# Exit status: 0 when the run completed (whatever it found), 1 when the
# unmutated tree does not build or fails a test, 2 on a bad option or table.
set -euo pipefail
# The whole script is one block, read before it runs: editing the file during
# a run does not disturb that run.
{
shopt -u patsub_replacement 2>/dev/null || true
here=$(cd "$(dirname "$0")/.." && pwd)

jobs=1
build_jobs=0
timeout=30
only=""
table="$here/scripts/mutations.tsv"
list_only=0
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --jobs) jobs=$2; shift ;;
    --build-jobs) build_jobs=$2; shift ;;
    --timeout) timeout=$2; shift ;;
    --only) only=$2; shift ;;
    --table) table=$2; shift ;;
    --list) list_only=1 ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "mutate.sh: unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done
for n in "$jobs" "$timeout"; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "mutate.sh: not a positive number: $n" >&2; exit 2; }
done
[[ "$build_jobs" =~ ^[0-9]+$ ]] || { echo "mutate.sh: not a number: $build_jobs" >&2; exit 2; }
[ -f "$table" ] || { echo "mutate.sh: no table $table" >&2; exit 2; }

# --- the table ---------------------------------------------------------------
folders=() texts=() replacements=() faults=()
line_no=0
while IFS= read -r line || [ -n "$line" ]; do
  line_no=$((line_no + 1))
  [[ -z "${line//[[:space:]]/}" || "$line" == \#* ]] && continue
  # Split at the tabs by hand: read would merge the empty field of a deletion.
  fields=()
  rest=$line
  while [[ "$rest" == *$'\t'* ]]; do fields+=("${rest%%$'\t'*}"); rest=${rest#*$'\t'}; done
  fields+=("$rest")
  if [ "${#fields[@]}" -ne 4 ] || [ -z "${fields[1]}" ]; then
    echo "mutate.sh: $table:$line_no: want folder, text, replacement, fault, tab-separated" >&2
    exit 2
  fi
  [ -n "$only" ] && ! [[ "${fields[3]}" =~ $only ]] && continue
  folders+=("${fields[0]}") texts+=("${fields[1]}") replacements+=("${fields[2]}")
  faults+=("${fields[3]}")
done <"$table"
count=${#texts[@]}
[ "$count" -gt 0 ] || { echo "mutate.sh: no entry to run" >&2; exit 2; }

# --- the scratch copies --------------------------------------------------------
scratch=$(mktemp -d "${TMPDIR:-/tmp}/t55-mutate.XXXXXX")
workers=()
# Run by the traps below.
# shellcheck disable=SC2317
cleanup() {
  trap - EXIT INT TERM
  for pid in "${workers[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "$keep" -eq 1 ]; then echo "scratch directory kept: $scratch"; else rm -rf "$scratch"; fi
}
trap cleanup EXIT
trap 'echo "mutate.sh: interrupted" >&2; exit 130' INT TERM

# The tree as it stands, tracked and new files alike, without build output.
copy_tree() {
  mkdir -p "$1/src"
  if ! git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    tar -C "$here" --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$1/src"
    return
  fi
  # The inner script expands its own arguments.
  # shellcheck disable=SC2016
  (cd "$here" && git ls-files -z --cached --others --exclude-standard |
     xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
     tar --null -T - -cf -) | tar -xf - -C "$1/src"
}

# Finds the one file under `folder` holding `text` exactly once. Prints the
# path relative to the source root, or "not found" / "found N times".
locate() {
  local root=$1 folder=$2 text=$3 file content rest n total=0 where="" LC_ALL=C
  [ -d "$root/$folder" ] || { echo "not found"; return; }
  while IFS= read -r -d '' file; do
    content=$(<"$file")
    rest=${content//"$text"/}
    n=$(( (${#content} - ${#rest}) / ${#text} ))
    total=$((total + n))
    where=${file#"$root/"}
  done < <(grep -rlFZ --include='*.cpp' --include='*.h' --include='*.cc' --include='*.hpp' \
             -e "$text" "$root/$folder" 2>/dev/null || true)
  if [ "$total" -eq 0 ]; then echo "not found"
  elif [ "$total" -gt 1 ]; then echo "found $total times"
  else echo "$where"; fi
}

copy_tree "$scratch/0"
planned=()
for ((i = 0; i < count; i++)); do
  where=$(locate "$scratch/0/src" "${folders[i]}" "${texts[i]}")
  files[i]=$where
  case "$where" in
    "not found"|found*) ;;
    *) planned+=("$i") ;;
  esac
done

# No more copies than faults to plant; the processes are shared among them.
[ "${#planned[@]}" -ge "$jobs" ] || jobs=$(( ${#planned[@]} > 0 ? ${#planned[@]} : 1 ))
if [ "$build_jobs" -eq 0 ]; then
  build_jobs=$(( ${T55_JOBS:-$(nproc)} / jobs ))
  [ "$build_jobs" -gt 0 ] || build_jobs=1
fi

if [ "$list_only" -eq 1 ]; then
  for ((i = 0; i < count; i++)); do printf '%3d  %-34s %s\n' "$((i + 1))" "${files[i]}" "${faults[i]}"; done
  exit 0
fi

"$here/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen

# Configures and builds copy $1 with $2 processes.
build_copy() {
  T55_JOBS=$2 "$1/src/scripts/build.sh" "$1/build" -DT55_BUILD_BENCH=OFF >"$1/build.log" 2>&1
}
# Runs the tests of copy $1, ctest's output into $2.
run_tests() {
  ctest --test-dir "$1/build" --parallel "$build_jobs" --timeout "$timeout" >"$2" 2>&1
}
# The tests that failed, one a line, from ctest's summary: "name (Timeout)".
failed_tests() {
  sed -n '/The following tests FAILED:/,$p' "$1" |
    sed -n 's/^[[:space:]]*[0-9]* - \(.*\)$/\1/p' | sed 's/ (Failed)$//'
}

started=$(date +%s)
all_jobs=${T55_JOBS:-$(nproc)}
echo "== building the unmutated tree in $scratch/0 ($all_jobs processes)"
if ! build_copy "$scratch/0" "$all_jobs"; then
  tail -20 "$scratch/0/build.log" >&2
  echo "mutate.sh: the unmutated tree does not build (or its build was interrupted)" >&2
  exit 1
fi
if ! run_tests "$scratch/0" "$scratch/0/baseline.log"; then
  failed_tests "$scratch/0/baseline.log" >&2
  echo "mutate.sh: the unmutated tree fails its tests; nothing to measure" >&2; exit 1
fi
echo "== the unmutated tree built and passed in $(( $(date +%s) - started )) s"
for ((w = 1; w < jobs; w++)); do copy_tree "$scratch/$w"; done

# Worker $1 runs every planned entry whose position modulo the job count is $1.
# Each result lands in results/<entry>: the outcome word, then the tests.
mkdir -p "$scratch/results"
worker() {
  set +m  # the worker's builds and tests stay in its process group
  local w=$1 copy="$scratch/$1" k i file original mutated out
  if [ "$w" -gt 0 ] && ! build_copy "$copy" "$build_jobs"; then
    echo "copy $w does not build" >&2; return 1
  fi
  for ((k = w; k < ${#planned[@]}; k += jobs)); do
    i=${planned[k]}
    file="$copy/src/${files[i]}"
    original=$(cat "$file"; printf x)  # the x keeps the trailing newlines
    original=${original%x}
    mutated=${original/"${texts[i]}"/"${replacements[i]}"}
    printf '%s' "$mutated" >"$file"
    out="$scratch/results/$i"
    if ! cmake --build "$copy/build" --parallel "$build_jobs" >"$copy/mutant-build.log" 2>&1; then
      echo "unbuildable" >"$out"
    elif run_tests "$copy" "$copy/mutant-test.log"; then
      echo "survived" >"$out"
    else
      { echo "caught"; failed_tests "$copy/mutant-test.log"; } >"$out"
    fi
    printf '%s' "$original" >"$file"
    printf '  %3d %-11s %s\n' "$((i + 1))" "$(head -1 "$out")" "${faults[i]}"
  done
}

echo "== ${#planned[@]} mutations in $jobs cop$([ "$jobs" -eq 1 ] && echo y || echo ies)"
for ((w = 0; w < jobs; w++)); do
  set -m
  worker "$w" &
  workers+=("$!")
  set +m
done
for pid in "${workers[@]}"; do wait "$pid" || true; done
workers=()
elapsed=$(( $(date +%s) - started ))

# --- the table of results --------------------------------------------------------
caught=0 survived=0
echo
printf '%3s  %-9s  %-44s  %s\n' "#" "result" "caught by" "fault"
for ((i = 0; i < count; i++)); do
  out="$scratch/results/$i"
  by=""
  case "${files[i]}" in
    "not found"|found*) result="stale"; by="text ${files[i]} under ${folders[i]}/" ;;
    *)
      if [ ! -f "$out" ]; then
        result="not run"
      else
        result=$(head -1 "$out")
        if [ "$result" = caught ]; then
          caught=$((caught + 1))
          mapfile -t tests < <(tail -n +2 "$out")
          by=${tests[0]:-"(ctest failed)"}
          more=""
          [ "${#tests[@]}" -gt 1 ] && more=" +$(( ${#tests[@]} - 1 ))"
          [ $(( ${#by} + ${#more} )) -gt 44 ] && by="${by:0:$(( 41 - ${#more} ))}..."
          by=$by$more
        elif [ "$result" = survived ]; then
          survived=$((survived + 1))
        fi
      fi
      ;;
  esac
  printf '%3d  %-9s  %-44s  %s\n' "$((i + 1))" "$result" "$by" "${faults[i]}"
done
measured=$((caught + survived))
echo
if [ "$measured" -gt 0 ]; then
  printf 'caught %d of %d mutations (%d%%) in %dm%02ds' "$caught" "$measured" \
    $(( (100 * caught + measured / 2) / measured )) $((elapsed / 60)) $((elapsed % 60))
  others=$((count - measured))
  [ "$others" -gt 0 ] && printf '; %d not measured (stale, unbuildable or not run)' "$others"
  echo
fi
exit 0
}
