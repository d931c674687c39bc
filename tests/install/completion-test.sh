#!/usr/bin/env bash
# The bash completion of each tool against its --help: every option the help lists (also in
# tavo-hunt --against --help) is offered, a directory option completes directories, a file
# option files, and --format the formats. And the help is laid out as its readers (the
# completion, help2man) take it: two blanks at least between an option and its text.
#   tests/install/completion-test.sh BIN_DIR COMPLETION_DIR
set -euo pipefail
bin=$(cd "$1" && pwd) completions=$(cd "$2" && pwd)
failures=0
fail() { echo "completion-test: FAILED: $*" >&2; failures=$((failures + 1)); }

# Completes the words given, the last one being completed, with the tool's completion.
complete_words() {
    local tool=$1
    shift
    bash -c 'source "$1"; shift; fn=_${1//-/_}; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); $fn; printf "%s\n" "${COMPREPLY[@]}"' \
        _ "$completions/$tool" "$tool" "$@"
}

# Every option named at the start of an indented help line, as "-j, --jobs N" names -j and --jobs.
options_in_help() {
    sed -n 's/^ \{1,\}\(-[^ ].*\)$/\1/p' | sed 's/  .*//' | grep -o -- '\(^\|, \)--\?[A-Za-z0-9][A-Za-z0-9-]*' | sed 's/^, //' | sort -u
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/dir"
touch "$scratch/file"
cd "$scratch"

for tool in tavo-matrix tavo-explain tavo-hunt; do
    help=$("$bin/$tool" --help)
    [ "$tool" = tavo-hunt ] && help+=$'\n'$("$bin/$tool" --against --help)
    while IFS= read -r line; do
        fail "$tool --help: one blank only between the option and its text: \"$line\""
    done < <(awk '/^ +-/ {
        column = $0; sub(/^ +/, "", column); sub(/  .*/, "", column); gsub(/"[^"]*"|\047[^\047]*\047/, "VALUE", column)
        n = split(column, forms, /, /)
        for (i = 1; i <= n; i++) if (split(forms[i], words, / /) > 2) { print; break }
    }' <<< "$help")
    offered=$(complete_words "$tool" -)
    count=0
    for option in $(options_in_help <<< "$help"); do
        count=$((count + 1))
        grep -qxF -- "$option" <<< "$offered" || fail "$tool: $option is in --help but not completed"
    done
    [ "$count" -ge 5 ] || fail "$tool: only $count options found in its --help"
    grep -qx -- --help <<< "$offered" || fail "$tool: --help not completed"

    formats=$(complete_words "$tool" --format "")
    grep -qx json <<< "$formats" || fail "$tool: --format does not complete json: $formats"
    [ "$(complete_words "$tool" --format = j)" = json ] || fail "$tool: --format=j does not complete json"
    if grep -q -- --programs <<< "$help"; then
        [ "$(complete_words "$tool" --programs "")" = "" ] || fail "$tool: --programs completes a file name"
    fi
done
[ "$(complete_words tavo-matrix --bin "")" = dir ] || fail "tavo-matrix --bin does not complete directories only"
[ "$(complete_words tavo-matrix --cases "" | sort)" = "$(printf 'dir\nfile')" ] || fail "tavo-matrix --cases does not complete files"
[ "$(complete_words tavo-hunt --shard a)" = auto ] || fail "tavo-hunt --shard does not complete auto"

[ $failures -eq 0 ] || exit 1
echo "completion-test: every option of every tool's --help is completed"
