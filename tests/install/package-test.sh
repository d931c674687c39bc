#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack from the build, unpacked with dpkg-deb -x
# into a scratch directory (not installed), and the demo's commands run from there: tavoH on
# the shipped example, tavo-matrix over the shipped cases (finding the programs beside itself,
# and writing what the build tree's own tavo-matrix writes), tavo-hunt with its check on the
# unpacked programs, its export of a problem package, and tavo-validate on the shipped
# example and on every case of that package. The man pages must render and
# name every option, and the completion must load.
#   tests/install/package-test.sh BUILD_DIR
# Needs cpack, dpkg-deb, dpkg-shlibdeps, help2man and man (scripts/install-deps base): without
# them it is skipped (status 77), except under CI, where that is a failure.
set -euo pipefail
build=$(cd "$1" && pwd)
say() { echo "package-test: $*"; }
fail() { echo "package-test: FAILED: $*" >&2; exit 1; }

for command in cpack dpkg-deb dpkg-shlibdeps help2man man; do
    if ! command -v "$command" > /dev/null; then
        [ -z "${CI:-}" ] || fail "$command is missing (scripts/install-deps base)"
        say "skipped: $command is missing (scripts/install-deps base)"
        exit 77
    fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" > "$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
debs=("$scratch"/out/tavo_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one tavo_*.deb: ${debs[*]}"
deb=${debs[0]}
say "made $(basename "$deb"), $(stat -c %s "$deb") bytes; depends: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -x "$deb" "$scratch/root"
usr=$scratch/root/usr examples=$scratch/root/usr/share/doc/tavo/examples

# What it holds: the twelve programs beside the tools, a man page and a completion per tool.
for letter in A B C D E F G H I J K L; do
    [ -x "$usr/bin/tavo$letter" ] || fail "no bin/tavo$letter"
done
for tool in tavo-matrix tavo-explain tavo-hunt; do
    [ -x "$usr/bin/$tool" ] || fail "no bin/$tool"
    page=$usr/share/man/man1/$tool.1.gz
    [ -f "$page" ] || fail "no man page $tool.1.gz"
    text=$(MANWIDTH=200 man -l "$page" 2> /dev/null) || fail "man -l $tool.1.gz"
    for option in $("$usr/bin/$tool" --help | sed -n 's/^ \{1,\}\(--[a-z][a-z-]*\).*/\1/p'); do
        grep -qF -- "$option" <<< "$text" || fail "the man page of $tool lacks $option"
    done
    bash -c 'source "$1" && complete -p "$2" > /dev/null' _ "$usr/share/bash-completion/completions/$tool" "$tool" ||
        fail "the completion of $tool does not load"
done
[ -f "$usr/share/doc/tavo/docs/tavo-matrix.md" ] || fail "no docs/tavo-matrix.md"
# The validator: its written page, and the line of a shipped example confirmed (42).
MANWIDTH=200 man -l "$usr/share/man/man1/tavo-validate.1.gz" 2> /dev/null | grep -q -- --max-span ||
    fail "the man page of tavo-validate does not render or lacks --max-span"
status=0
printf '%s\n' "$(xargs < "$examples/crossing.sis")" | "$usr/bin/tavo-validate" || status=$?
[ $status -eq 42 ] || fail "tavo-validate on crossing.sis: exit status $status, not 42"

# The demo's commands, from the unpacked tree.
mkdir "$scratch/run"
cp "$examples/crossing.sis" "$scratch/run/tavo.sis"
(cd "$scratch/run" && "$usr/bin/tavoH") || fail "tavoH on crossing.sis: exit status $?"
[ "$(cat "$scratch/run/tavo.val")" = JAH ] || fail "tavoH on crossing.sis: $(cat "$scratch/run/tavo.val")"
"$usr/bin/tavo-matrix" --cases "$examples/cases.txt" > "$scratch/matrix.txt" || fail "tavo-matrix: exit status $?"
"$build/bin/tavo-matrix" --cases "$examples/cases.txt" > "$scratch/matrix-build.txt"
cmp -s "$scratch/matrix.txt" "$scratch/matrix-build.txt" ||
    fail "the unpacked tavo-matrix writes otherwise than the build's: $(diff "$scratch/matrix-build.txt" "$scratch/matrix.txt" | head -5)"
"$usr/bin/tavo-hunt" > "$scratch/hunt.txt" 2> "$scratch/hunt.err" || { cat "$scratch/hunt.err"; fail "tavo-hunt: exit status $?"; }
grep -q "^# Checked: .* built programs in $usr/bin " "$scratch/hunt.txt" ||
    fail "tavo-hunt did not check the unpacked programs: $(grep '^# Checked' "$scratch/hunt.txt")"
# The demo's last command: the inputs as a problem package, whose every sample and secret case the unpacked
# validator confirms.
"$usr/bin/tavo-hunt" --no-check --export "$scratch/problem" > "$scratch/export.txt" 2>&1 ||
    { cat "$scratch/export.txt"; fail "tavo-hunt --export: exit status $?"; }
cases=0
for input in "$scratch"/problem/data/sample/*.in "$scratch"/problem/data/secret/*.in; do
    status=0
    "$usr/bin/tavo-validate" < "$input" 2> /dev/null || status=$?
    [ $status -eq 42 ] || fail "tavo-validate refuses the exported $(basename "$input"): exit status $status"
    cases=$((cases + 1))
done
[ $cases -gt 0 ] || fail "tavo-hunt --export wrote no cases"
say "the unpacked package runs the demo: tavoH, tavo-matrix ($(wc -l < "$scratch/matrix.txt") lines), tavo-hunt (checked), the export ($cases cases, each confirmed)"
