#!/bin/sh
# The sandbox's tests again as an unprivileged user (nobody), as users run the tools: CI runs as
# root, where the layers are made another way. Skipped (77) where that cannot be done.
tests="$1"
if [ "$(id -u)" -ne 0 ]; then
    exec "$tests"
fi
if ! command -v setpriv > /dev/null; then
    echo "skipped: setpriv (util-linux) is missing, so the tests cannot run as another user"
    exit 77
fi
if ! setpriv --reuid 65534 --regid 65534 --clear-groups test -x "$tests"; then
    echo "skipped: nobody cannot run $tests (a build directory it cannot reach)"
    exit 77
fi
# A temporary directory of nobody's own.
dir=$(mktemp -d)
chown 65534:65534 "$dir"
trap 'rm -rf "$dir"' EXIT
TMPDIR="$dir" HOME="$dir" setpriv --reuid 65534 --regid 65534 --clear-groups "$tests"
