#!/usr/bin/env bash
# The README's screens are what the tools print: each "$ " command of a console block is run
# (from a scratch directory where build/release and examples are the build's and the
# repository's), and the lines shown after it must appear in its output in that order, with
# every run of blanks taken as one (columns are padded to the terminal's width, or with tabs).
# A line "..." stands for any lines; a line ending in "..." for any end.
#   tests/docs/readme-test.sh BUILD_DIR
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/build/release"
ln -s "$build/bin" "$scratch/build/release/bin"
ln -s "$build/examples" "$scratch/build/release/examples"
ln -s "$repo/examples" "$scratch/examples"

failures=0 commands=0
# Checks that every shown line (file $2) appears in the output (file $1), in order.
shows() {
    awk -v shown="$2" '
        function squeezed(s) { gsub(/[ \t\r]+/, " ", s); sub(/ $/, "", s); return s }
        BEGIN { while ((getline line < shown) > 0) want[++n] = squeezed(line) }
        { got[++m] = squeezed($0) }
        END {
            j = 1
            for (i = 1; i <= n; i++) {
                w = want[i]
                if (w == "...") continue
                prefix = w ~ /\.\.\.$/
                if (prefix) w = substr(w, 1, length(w) - 3)
                while (j <= m && !(prefix ? substr(got[j], 1, length(w)) == w : got[j] == w)) j++
                if (j > m) { print "missing: " want[i]; exit 1 }
                j++
            }
        }' "$1"
}

run_block() {
    local command=$1 shown=$2
    [ -n "$command" ] || return 0
    commands=$((commands + 1))
    (cd "$scratch" && bash -c "$command") > "$scratch/out" 2>&1 || true
    if ! why=$(shows "$scratch/out" "$shown"); then
        echo "readme-test: FAILED: \$ $command" >&2
        echo "  $why" >&2
        sed 's/^/  | /' "$scratch/out" | head -40 >&2
        failures=$((failures + 1))
    fi
}

in_block=0 command="" shown="$scratch/shown"
: > "$shown"
while IFS= read -r line; do
    if [ $in_block = 0 ]; then
        [ "$line" = '```console' ] && in_block=1 command="" && : > "$shown"
        continue
    fi
    if [ "$line" = '```' ]; then
        run_block "$command" "$shown"
        in_block=0
        continue
    fi
    if [[ $line == '$ '* ]]; then
        run_block "$command" "$shown"
        command=${line#'$ '}
        : > "$shown"
        continue
    fi
    # A command continued on the next line.
    if [[ $command == *'\' ]] && [ ! -s "$shown" ]; then command="${command%\\} ${line#"${line%%[! ]*}"}"; continue; fi
    printf '%s\n' "$line" >> "$shown"
done < "$repo/README.md"

[ $commands -gt 0 ] || { echo "readme-test: FAILED: no console block found" >&2; exit 1; }
[ $failures -eq 0 ] || exit 1
echo "readme-test: the README's $commands commands print what it shows"
