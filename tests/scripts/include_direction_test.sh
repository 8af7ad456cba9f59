#!/usr/bin/env bash
# The includes run down the layers. Each folder of the tree (a layer) may
# include only the layers the table below gives it; in gpib/, the common part
# (gpib/ itself) includes only the common part, the streams (gpib/stream/) the
# common part and themselves, a back end (any other folder but gpib/schemes/)
# the common part, the streams and its own folder, and gpib/schemes/ them all.
# Qt's headers are included only where the toolkit is used, Tango's only in
# server/. No include names a file that is not there, no files include each
# other, in a pair or round a longer loop, and across the program's folders no
# two source units (a header and its .cpp, taken as one) include each other.
#   include_direction_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
cd "$source_dir"

layers=(timing ca gpib sim controller service bus station panel app server epics bench tests fuzz soak)
program=(timing ca gpib sim controller service bus station panel app server epics)

# The layers a layer may include, as shell patterns ("gpib/*": every folder
# of gpib/). From the bottom up.
may_include_layers() {
  case "$1" in
    timing) allowed="timing" ;;
    ca) allowed="ca" ;;
    gpib) allowed="gpib" ;;
    gpib/stream) allowed="gpib gpib/stream" ;;
    gpib/schemes) allowed="gpib gpib/*" ;;
    gpib/*) allowed="gpib gpib/stream $1" ;;
    sim) allowed="sim timing gpib gpib/*" ;;
    controller) allowed="controller gpib" ;;
    service) allowed="service controller timing gpib" ;;
    bus) allowed="bus sim timing gpib gpib/*" ;;
    panel) allowed="panel controller" ;;
    app) allowed="app panel bus gpib gpib/*" ;;
    station) allowed="station service bus controller timing gpib gpib/*" ;;
    server) allowed="server station service bus controller timing gpib gpib/*" ;;
    epics) allowed="epics ca station service bus controller timing gpib gpib/*" ;;
    bench) allowed="bench tests ca server epics station service bus panel controller sim timing gpib gpib/*" ;;
    tests) allowed="tests ca app server epics station service bus panel controller sim timing gpib gpib/*" ;;
    fuzz) allowed="fuzz ca epics panel controller sim timing gpib gpib/*" ;;
    soak) allowed="soak panel controller sim timing gpib gpib/*" ;;
    *) allowed="" ;;
  esac
}

# The layers that may include the toolkit's headers (<Q...>) and Tango's.
qt_layers=" panel app tests bench soak "
tango_layers=" server "

# Sets `layer` to the layer of path $1: its top folder, and in gpib/ "gpib"
# for the common part and "gpib/NAME" for a folder under it.
layer_of() {
  case "$1" in
    gpib/*/*)
      local rest=${1#gpib/}
      layer="gpib/${rest%%/*}"
      ;;
    */*) layer=${1%%/*} ;;
    *) layer="" ;;
  esac
}

failures=0
edges=$(mktemp)
units=$(mktemp)
trap 'rm -f "$edges" "$units"' EXIT
known=" ${layers[*]} "
includes=0
while IFS= read -r -d '' file; do
  layer_of "$file"
  from=$layer
  may_include_layers "$from"
  while IFS= read -r included; do
    case "$included" in
      \<Q*)
        if [[ "$qt_layers" != *" ${from%%/*} "* ]]; then
          echo "$file ($from) includes $included: Qt is not used in $from" >&2
          failures=$((failures + 1))
        fi
        continue
        ;;
      \<tango*)
        if [[ "$tango_layers" != *" ${from%%/*} "* ]]; then
          echo "$file ($from) includes $included: Tango is used in server/ only" >&2
          failures=$((failures + 1))
        fi
        continue
        ;;
      \<*) continue ;;
    esac
    # Only the includes that name a layer; the others are beside the file.
    if [[ "$known" != *" ${included%%/*} "* ]] || [[ "$included" != */* ]]; then
      continue
    fi
    includes=$((includes + 1))
    if [ ! -f "$included" ]; then
      echo "$file includes $included, which is not there" >&2
      failures=$((failures + 1))
      continue
    fi
    layer_of "$included"
    to=$layer
    ok=false
    for pattern in $allowed; do
      # shellcheck disable=SC2254  # the table's entries are patterns
      case "$to" in $pattern) ok=true; break ;; esac
    done
    if ! $ok; then
      echo "$file ($from) includes $included ($to): the include runs back up" >&2
      failures=$((failures + 1))
    fi
    printf '%s %s\n' "$file" "$included" >>"$edges"
    from_unit=${file%.*}
    to_unit=${included%.*}
    if [[ " ${program[*]} " == *" ${file%%/*} "* ]] && [ "$from_unit" != "$to_unit" ]; then
      printf '%s %s\n' "$from_unit" "$to_unit" >>"$units"
    fi
  done < <(sed -n -e 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' \
                  -e 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*\(<[^>]*>\).*/\1/p' "$file")
done < <(find "${layers[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 2>/dev/null | sort -z)

if [ "$includes" -eq 0 ]; then
  echo "no include of the layers found under $source_dir" >&2
  exit 1
fi
# tsort names the files of every loop it finds.
if ! loops=$(tsort <"$edges" 2>&1 >/dev/null) || [ -n "$loops" ]; then
  echo "files include each other:" >&2
  printf '%s\n' "$loops" >&2
  failures=$((failures + 1))
fi
if [ -s "$units" ] && { ! loops=$(tsort <"$units" 2>&1 >/dev/null) || [ -n "$loops" ]; }; then
  echo "source units include each other:" >&2
  printf '%s\n' "$loops" >&2
  failures=$((failures + 1))
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures fault(s) of the include layering" >&2
  exit 1
fi
echo "$includes includes follow the layer table; no files or source units include each other"
