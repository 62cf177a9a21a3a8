# Runs a Windows program under Wine with its output passed on through a file. A console host that Wine starts for
# a child of the program inherits the program's streams and can outlive it: holding CTest's pipe, it would hold the
# test until it ended on its own.
output=$(mktemp) || exit 1
wine "$@" >"$output" 2>&1
status=$?
cat "$output"
rm -f "$output"
exit "$status"
