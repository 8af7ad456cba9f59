#!/usr/bin/env bash
# Every link between the tree's Markdown pages leads somewhere: a relative
# link names a file that is there, and a link to #anchor (in the same page or
# another) names a heading of that page, spelt as the anchor a Markdown
# renderer makes of it. Web links and fenced code are left alone.
set -euo pipefail
source_dir=$1
cd "$source_dir"

# The links of a page, one target a line, outside fenced code and inline code.
links() {
  awk '
    /^[ \t]*```/ { fenced = !fenced; next }
    fenced { next }
    {
      line = $0
      gsub(/`[^`]*`/, "", line)
      while (match(line, /\]\([^) \t]+\)/)) {
        print substr(line, RSTART + 2, RLENGTH - 3)
        line = substr(line, RSTART + RLENGTH)
      }
    }' "$1"
}

# The anchors of a page's headings: lower case, blanks to hyphens, and
# everything but letters, digits, hyphens and underscores dropped.
anchors() {
  awk '
    /^[ \t]*```/ { fenced = !fenced; next }
    fenced { next }
    /^#+ / {
      text = $0
      sub(/^#+ +/, "", text)
      text = tolower(text)
      gsub(/[^a-z0-9 _-]/, "", text)
      gsub(/ /, "-", text)
      print text
    }' "$1"
}

failures=0
pages=0
while IFS= read -r -d '' page; do
  page=${page#./}
  pages=$((pages + 1))
  dir=$(dirname "$page")
  while IFS= read -r target; do
    case "$target" in
      http://* | https://* | mailto:*) continue ;;
    esac
    path=${target%%#*}
    anchor=
    [ "$path" != "$target" ] && anchor=${target#*#}
    if [ -z "$path" ]; then
      file=$page
    else
      file=$dir/$path
    fi
    if [ ! -e "$file" ]; then
      echo "$page: link to $target: no file $file" >&2
      failures=$((failures + 1))
      continue
    fi
    if [ -n "$anchor" ] && ! anchors "$file" | grep -Fqx -- "$anchor"; then
      echo "$page: link to $target: $file has no heading for #$anchor" >&2
      failures=$((failures + 1))
    fi
  done < <(links "$page")
done < <(find . -type d \( -name .git -o -name 'build*' \) -prune -o -type f -name '*.md' -print0)

[ "$pages" -gt 0 ] || { echo "no Markdown pages found under $source_dir" >&2; exit 1; }
[ "$failures" = 0 ] || { echo "$failures broken links" >&2; exit 1; }
echo "links of $pages pages lead somewhere"
