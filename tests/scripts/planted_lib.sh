# What the tests that plant a fault in a copy of the tree share; sourced.

# Copies the sources of the tree at $1 (no build trees, no .git) to a fresh
# folder $2.
copy_tree() {
  rm -rf "$2"
  mkdir -p "$2"
  tar -C "$1" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$2" -xf -
}

# Runs the check given after $1 and $2 on a tree with fault $1 planted: it must
# fail and say $2 (spaces and line breaks taken alike). A miss is told and
# counted in `failures`.
expect_seen() {
  local fault=$1 expected=$2 out
  shift 2
  if out=$("$@" 2>&1); then
    echo "$fault: the check passed" >&2
    failures=$((failures + 1))
  elif ! tr -s ' \n' ' ' <<<"$out" | grep -qF -- "$expected"; then
    echo "$fault: the check failed without saying \"$expected\":" >&2
    printf '%s\n' "$out" >&2
    failures=$((failures + 1))
  fi
}
