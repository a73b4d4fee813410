#!/bin/sh
# Smoke check of the benchmark: its unit checks (test_bench.py), then
# bench.py --quick (a small tree, two rounds) in every mode against the durvo
# binary given as $1. Builds nothing. Fails when either fails or the report
# lacks a part: a table per CPU setting, durvo's peak RSS, the patterns table,
# the archive record's tables, the system call counts, the huge directories'
# table, a judged target list.
# Trees go where bench.py puts them (--root, by default /tmp/durvo-bench);
# pass more bench.py options after the binary.
set -eu
if [ $# -lt 1 ]; then
    echo "usage: $0 path/to/durvo [bench.py options]" >&2
    exit 2
fi
durvo=$1
shift
here=$(dirname "$0")
out=$(mktemp)
trap 'rm -f "$out"' EXIT INT TERM

if ! python3 "$here/test_bench.py" -q; then
    echo "smoke: test_bench.py failed" >&2
    exit 1
fi

status=0
python3 "$here/bench.py" --quick --mode all --durvo "$durvo" "$@" >"$out" 2>&1 || status=$?
cat "$out"
if [ "$status" -ne 0 ]; then
    echo "smoke: bench.py exited with status $status" >&2
    exit 1
fi

fail=0
want() {
    if ! grep -q -- "$1" "$out"; then
        echo "smoke: no line matching '$1' in the report" >&2
        fail=1
    fi
}
want '^all CPUs ([0-9]*): 2 rounds$'
want '^  durvo /t  *[0-9.]* '
want '^durvo peak RSS [0-9.]* MiB'
want '^  durvo /t, 1000 patterns  *[0-9.]* '
want '^record of every file it can save: [0-9,]* files'
want '^  durvo /ti, full record  *[0-9.]* '
want '^  durvo, ClearArchive=1  *[0-9.]* '
want '^  durvo /t  *[0-9.]* per entry, [0-9.]* without futex; futex '
want '^  one of [0-9,]* entries  *[0-9.]* '
want '^  8 of [0-9,]* entries  *[0-9.]* '
want "^durvo's own listing: [0-9.]* bytes an entry"
want '^targets'
want '^  \(PASS\|FAIL\|SKIP\)  .*all CPUs: durvo wall / bfs'
want '^  \(PASS\|FAIL\|SKIP\)  .*: durvo peak RSS: '
want '^  \(PASS\|FAIL\|SKIP\)  .*patterns / none, wall: '
want "^  \\(PASS\\|FAIL\\|SKIP\\)  huge: durvo's listing of [0-9,]* entries, bytes an entry: "
want '^  \(PASS\|FAIL\|SKIP\)  huge: 8 siblings over one directory, peak RSS: '
want '^  \(PASS\|FAIL\|SKIP\)  .*/ti with a full record / /t without, wall: '
want '^  \(PASS\|FAIL\|SKIP\)  .*full run with ClearArchive=1 / without, wall: '
# Every line after the heading of the targets is a verdict.
if sed -n '/^targets/,$p' "$out" | sed 1d | grep -v '^  \(PASS\|FAIL\|SKIP\)  ' | grep -q .; then
    echo "smoke: a line among the targets is no verdict" >&2
    fail=1
fi
if grep -q '^Traceback' "$out"; then
    echo "smoke: bench.py raised an exception" >&2
    fail=1
fi
exit $fail
