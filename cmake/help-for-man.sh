#!/bin/sh
# What help2man reads for a tool's man page: the tool's own --help and --version, with the usage
# lines in the form help2man takes for the synopsis ("Usage:", then "  or:  " for each further
# one). A mode that has help of its own (tavo-hunt --against) follows the tool's, under a heading
# naming it, its usage line joining the synopsis.
#   help-for-man.sh TOOL [MODE...] --help|--version
set -eu
tool=$1
shift
modes=""
while [ $# -gt 1 ]; do modes="$modes $1"; shift; done
[ "$1" = --version ] && exec "$tool" --version

# Prints a help text without its usage lines (the first line and the indented ones after it).
body() { awk 'NR == 1 { next } !started && /^ +[^ ]/ { next } { started = 1; print }'; }
# Prints a help text's usage lines, each without its "usage:" and indentation.
usages() { awk 'NR == 1 { sub(/^usage: */, ""); print; next } /^ +[^ ]/ { sub(/^ +/, ""); print; next } { exit }'; }

{ "$tool" --help | usages; for mode in $modes; do "$tool" "$mode" --help | usages; done; } |
    awk 'NR == 1 { print "Usage: " $0; next } { print "  or:  " $0 }'
"$tool" --help | body
for mode in $modes; do
    echo
    echo "With $mode:"
    "$tool" "$mode" --help | body
done
