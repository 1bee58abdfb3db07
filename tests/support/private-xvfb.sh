#!/bin/sh
# Runs a test binary on an X server of its own, whatever DISPLAY says: its
# screenshots then show its own windows only, and the screen is large enough
# for the editor at twice its largest size. Listing the tests needs no display.
# The editor's tests start themselves through it (the keyboard focus, too, is
# then theirs alone).
case " $* " in
*" --gtest_list_tests"*) exec "$@" ;;
esac
command -v Xvfb >/dev/null 2>&1 || { echo "private-xvfb: Xvfb is not installed" >&2; exit 1; }

fdfile=$(mktemp)
# -displayfd lets the server pick a free display itself, so parallel runs
# cannot race for the same number.
Xvfb -displayfd 3 -screen 0 4000x2000x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
server=$!
tries=0
while [ ! -s "$fdfile" ] && [ $tries -lt 200 ]; do
    sleep 0.05
    tries=$((tries + 1))
done
if [ ! -s "$fdfile" ]; then
    echo "private-xvfb: Xvfb did not start" >&2
    kill "$server" 2>/dev/null
    rm -f "$fdfile"
    exit 1
fi
DISPLAY=":$(head -n 1 "$fdfile")"
export DISPLAY
rm -f "$fdfile"
"$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $status
