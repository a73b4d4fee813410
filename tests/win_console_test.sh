#!/bin/bash
# durvo.exe on a console, under Wine: `script` gives it a terminal, which
# Wine turns into a console. Names beyond ASCII must show as they are (the
# program writes UTF-16 with WriteConsoleW), and Ctrl+C typed there must let
# the running command end, run nothing more, remove the lists, say
# "interrupted" and end with 0xC000013A, as Windows programs end after
# Ctrl+C (Wine hands its low byte, 58, to the shell). (The command, in a process group of
# its own, gets Ctrl+Break from durvo on Windows; Wine cannot send it there,
# so under Wine the command runs to its end, a few seconds, and is waited
# for.) Started with no argument alone on the console, as from the desktop,
# it shows the help and waits for a key.
#   win_console_test.sh WINE DURVO_EXE
set -u
wine=$1
exe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Wine shows the Unix root as drive Z:.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

mkdir -p "$work/tree/mon répertoire" "$work/temp"
echo hi >"$work/tree/mon répertoire/été.txt"
export WINEDEBUG=-all DURVO
# `script` runs each command line through $SHELL, the same one wherever the
# test runs. Ctrl+C goes to every process of the terminal's foreground group:
# the line that is stopped execs the program, so that no shell between
# `script` and durvo.exe ends of the signal before durvo.exe has.
export SHELL=/bin/sh
DURVO=$(winpath "$work/durvo.ini")
temp=$(winpath "$work/temp")
printf '[durvo]\r\nTemp=%s\r\nDump=echo listed & ping -n 4 127.0.0.1 >nul\r\nPost=echo post ran\r\n' \
  "$temp" >"$work/durvo.ini"

# What the terminal showed, without its control sequences and CRs.
screen() { sed 's/\x1b\[[?0-9;]*[a-zA-Z]//g' "$1" | tr -d '\r'; }

cd "$work/tree" || exit 1
LANG=C.UTF-8 script -fqec "'$wine' '$exe' /t 'mon répertoire' nowhere-é" "$work/names.log" \
  </dev/null >/dev/null
status=$?
[ "$status" = 2 ] || fail "names: status $status, not 2"
screen "$work/names.log" | grep -qxF 'Processing mon répertoire' || fail "names: no Processing line"
# The progress line a console gets during the walk, on standard error.
screen "$work/names.log" | grep -qF 'files seen, ' || fail "names: no progress line"
screen "$work/names.log" | grep -qF 'durvo.exe: nowhere-é: No such file or directory' ||
  fail "names: no error line"
grep -q 'été.txt' "$work/temp/saved.txt" || fail "names: saved.txt lacks the file"

# Ctrl+C once the command runs: its "listed" is on the screen.
{
  for _ in $(seq 100); do
    grep -q listed "$work/stop.log" 2>/dev/null && break
    sleep 0.1
  done
  printf '\003'
  # Open until durvo has ended: the end of the input would end it too.
  for _ in $(seq 100); do
    grep -q interrupted "$work/stop.log" 2>/dev/null && break
    sleep 0.1
  done
} | LANG=C.UTF-8 script -fqec "exec '$wine' '$exe' ." "$work/stop.log" >/dev/null
status=$?
[ "$status" = 58 ] || fail "stop: status $status, not 58 (0xC000013A)"
screen "$work/stop.log" | grep -qF 'durvo.exe: interrupted' || fail "stop: no message"
screen "$work/stop.log" | grep -qF 'post ran' && fail "stop: Post ran after the stop"
ls "$work/temp" | grep -q '^durvo[0-9]*\.txt$' && fail "stop: lists left in Temp"

# Alone on a console of its own, as a double-click starts it, with no
# argument: the help, waiting for a key, and nothing saved. (Wine's console
# takes no key typed here: the end of the input ends the wait.)
rm -f "$work/temp/"*
{
  for _ in $(seq 100); do
    grep -q 'Press a key' "$work/alone.log" 2>/dev/null && break
    sleep 0.1
  done
  printf 'x'
} | LANG=C.UTF-8 script -fqec "'$wine' '$exe'; echo \$? >'$work/alone.done'" "$work/alone.log" >/dev/null
status=$(cat "$work/alone.done" 2>/dev/null)
[ "$status" = 0 ] || fail "alone: status $status, not 0"
screen "$work/alone.log" | grep -qF 'Usage: durvo' || fail "alone: no usage"
screen "$work/alone.log" | grep -qF 'Press a key to close this window.' || fail "alone: no prompt"
screen "$work/alone.log" | grep -qF 'Processing' && fail "alone: it saved"
ls "$work/temp" | grep -q . && fail "alone: files made in Temp"

if [ "$failures" -gt 0 ]; then
  echo "--- names"
  screen "$work/names.log"
  echo "--- stop"
  screen "$work/stop.log"
  echo "--- alone"
  screen "$work/alone.log"
  exit 1
fi
echo "console names and Ctrl+C: ok"
