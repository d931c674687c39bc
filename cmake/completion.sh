#!/bin/sh
# Writes the bash completion of a tool from its --help (and its modes' --help, as tavo-hunt
# --against's), so that it holds every option the help lists and nothing else:
#   completion.sh TOOL [MODE...] > COMPLETION
# Every help line that begins, indented, with "-" is an option: "-j, --jobs N   text" or
# "--solution NAME=PATH" alone on its line. What follows an option's name says what it takes:
# FILE, PATH or a name ending in .json a file, DIR a directory, a word in lower case that word
# (--shard auto), FORMAT the formats its description lists ("table, markdown, csv or html");
# anything else (N, SECONDS, LETTERS) nothing to complete, and no word at all no value.
set -eu
tool=$1
shift
name=$(basename "$tool")
{ "$tool" --help; for mode in "$@"; do "$tool" "$mode" --help; done; } | awk -v name="$name" '
function add(list, word) { return index(" " list " ", " " word " ") ? list : list (list == "" ? "" : " ") word }
/^ +-/ {
    line = $0
    sub(/^ +/, "", line)
    split(line, part, /  +/)          # the option column, then its description
    column = part[1]; text = part[2]
    n = split(column, forms, /, /)
    split(forms[n], word, / /)
    takes = word[2]                   # "-j, --jobs N": the value named last is every form'"'"'s
    for (i = 1; i <= n; i++) {
        split(forms[i], word, / /)
        option = word[1]
        if (option !~ /^--?[A-Za-z0-9]/) continue
        options = add(options, option)
        if (takes == "") continue
        valued = add(valued, option)
        if (takes ~ /^(FILE|PATH|[A-Z.]*\.json(\.\.\.)?)$/) action[option] = "files"
        else if (takes == "DIR") action[option] = "dirs"
        else if (takes ~ /^[a-z]+$/) words[option] = add(words[option], takes)
        else if (takes == "FORMAT") {
            gsub(/\([^)]*\)/, "", text); sub(/;.*/, "", text); gsub(/,| or /, " ", text)
            m = split(text, format, / +/)
            for (k = 1; k <= m; k++) if (format[k] ~ /^[a-z]+$/) words[option] = add(words[option], format[k])
        }
    }
}
END {
    fn = "_" name; gsub(/-/, "_", fn)
    print "# bash completion of " name ", made from its --help at build time"
    print fn "() {"
    print "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}"
    print "    # --name=value: bash splits at the \"=\", so the option is the word before it."
    print "    if [ \"$cur\" = \"=\" ]; then cur=\"\"; fi"
    print "    if [ \"$prev\" = \"=\" ] && [ \"$COMP_CWORD\" -ge 2 ]; then prev=${COMP_WORDS[COMP_CWORD-2]}; fi"
    print "    case $prev in"
    n = split(valued, list, / /)
    for (i = 1; i <= n; i++) {
        option = list[i]
        if (option in words) reply = "$(compgen -W \"" words[option] "\" -- \"$cur\")"
        else if (action[option] == "files") reply = "$(compgen -f -- \"$cur\")"
        else if (action[option] == "dirs") reply = "$(compgen -d -- \"$cur\")"
        else reply = ""
        print "        " option ") COMPREPLY=(" reply "); return ;;"
    }
    print "    esac"
    print "    if [[ $cur == -* ]]; then"
    print "        COMPREPLY=($(compgen -W \"" options "\" -- \"$cur\"))"
    print "    else"
    print "        COMPREPLY=($(compgen -f -- \"$cur\"))"
    print "    fi"
    print "}"
    print "complete -o filenames -F " fn " " name
}'
