#!/usr/bin/python3
"""Walk benchmark: durvo /t against GNU find on a generated tree.

Generates a deterministic tree (mixed names, extensions, sizes, dates, a few
durvo.cnf files, some user.DOSATTRIB values, read-only and hidden files, a few
symbolic links), then times, alternating in one invocation, `durvo /t` run in
the tree and `find . -printf '%s %TD %p\\n' > file`, the comparable walk that
reads every directory, stats every entry and prints one line for it.

Modes:
  walk      durvo against find (default)
  patterns  durvo with 1,000 generated SkipAllFiles patterns in the top
            durvo.cnf against durvo without them
  all       both

Trees live under --root (default /tmp/durvo-bench), keyed by their parameters;
a tree whose stamp file matches is reused. Only the Python standard library
is used; sizes are set with ftruncate, so files are sparse and take no blocks.
"""

import argparse
import errno
import json
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

# Bump when the generator changes, so that old trees are made again.
GENERATOR_VERSION = 3
SEED = 19950301

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DURVO = os.path.join(os.path.dirname(HERE), "build-bench", "durvo")
TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None

TOP_CNF = (
    "# Editor leftovers, objects and lock files are never saved.\n"
    "SkipAllFiles = *.bak *~ *.o *.lock\n"
    "# Build output and caches are made again.\n"
    "SkipAllDirs = obj CACHE\n"
)

# Per-directory configuration files placed deeper in the tree, in turn.
SUB_CNFS = [
    "SaveFiles = *.c *.h *.txt *.doc *.md\n",
    "# only recent work\nDate = 1/1/98\nSkipFiles + *.log\n",
    "SkipAllFiles + *.tmp *.swp\nSaveDirs = *\n",
    "SaveAllFiles = *\nDateAll = 6/15/96\n",
    "SkipFiles = core *.dmp\n",
]

WORDS = (
    "report budget letter notes main util index draft photo scan invoice "
    "readme config build setup data table image thumb backup summary chapter "
    "test module parser render cache session archive README Makefile LICENSE "
    "Übersicht café naïve résumé plan memo agenda minutes slide figure"
).split()

EXTENSIONS = [
    ("txt", 12), ("c", 8), ("h", 6), ("doc", 6), ("xls", 3), ("jpg", 10),
    ("png", 5), ("pdf", 5), ("o", 4), ("bak", 3), ("log", 4), ("md", 3),
    ("py", 4), ("html", 3), ("json", 3), ("tar.gz", 1), ("mp3", 2), ("", 6),
    ("TXT", 2), ("DOC", 1), ("tmp", 2), ("swp", 1), ("lock", 1),
]

DIR_WORDS = (
    "src docs photos music projects work home lib include test data old "
    "archive misc Drafts Invoices 2019 2020 2021 assets build share tools "
    "Reports Mail letters backup scans"
).split()


def human(n):
    return f"{n:,}"


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


# ---------------------------------------------------------------- generation


def tree_params(files, dirs):
    return {"version": GENERATOR_VERSION, "seed": SEED, "files": files, "dirs": dirs}


def dosattrib_value(rng):
    """One user.DOSATTRIB value, in the forms Wine and Samba write."""
    kind = rng.randrange(6)
    attr = rng.choice([0x20, 0x20, 0x21, 0x00, 0x22, 0x24, 0x01])
    if kind == 0:
        return b"0x%x" % attr
    if kind == 1:
        return b"0x%x\x00" % attr
    if kind == 2:  # Samba version 3: the text, then binary fields
        return b"0x%x\x00" % attr + struct.pack("<HHI", 3, 3, 1) + b"\x00" * 8
    # Samba version 4: empty text, version, valid flags, attribute, times
    return (b"\x00\x00" + struct.pack("<HH", 4, 4) + struct.pack("<II", 1, attr)
            + b"\x00" * 16)


def file_name(rng, index, used):
    ext = rng.choices([e for e, _ in EXTENSIONS], [w for _, w in EXTENSIONS])[0]
    r = rng.random()
    if r < 0.03:
        base = "." + rng.choice(WORDS).lower()  # hidden
    elif r < 0.04:
        base = f"cache-{rng.choice(WORDS).lower()}-{rng.randrange(1, 400)}"
    elif r < 0.10:
        base = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(2, 6)))
    elif r < 0.15:
        base = "".join(rng.choice(WORDS) for _ in range(rng.randrange(3, 8)))
    else:
        base = f"{rng.choice(WORDS)}{rng.randrange(1000)}"
    name = f"{base}.{ext}" if ext else base
    if name in used:
        name = f"{base}-{index}.{ext}" if ext else f"{base}-{index}"
    used.add(name)
    return name


def file_size(rng):
    r = rng.random()
    if r < 0.05:
        return 0
    if r < 0.60:
        return rng.randrange(1, 4096)
    if r < 0.90:
        return rng.randrange(4096, 1 << 20)
    if r < 0.995:
        return rng.randrange(1 << 20, 200 << 20)
    return rng.randrange(3 << 30, 6 << 30)  # beyond 32 bits


def file_mtime(rng):
    r = rng.random()
    if r < 0.01:
        year = rng.randrange(1970, 1980)  # before the DOS epoch
    elif r < 0.02:
        year = rng.randrange(2030, 2040)
    else:
        year = rng.randrange(1988, 2025)
    t = time.mktime((year, rng.randrange(1, 13), rng.randrange(1, 29),
                     rng.randrange(24), rng.randrange(60), rng.randrange(60), 0, 0, -1))
    return int(t)


def plan_dirs(rng, dirs):
    """Parent index of each directory (0 is the top, its parent -1), breadth-first
    with a random fan-out so that the tree has bushy and deep parts."""
    parents = [-1]
    queue = [0]
    head = 0
    while len(parents) < dirs:
        if head >= len(queue):
            queue.append(0)
        p = queue[head]
        head += 1
        k = 0 if rng.random() < 0.45 else rng.randrange(1, 12)
        for _ in range(k):
            if len(parents) >= dirs:
                break
            parents.append(p)
            queue.append(len(parents) - 1)
    return parents


def plan_files(rng, files, dirs):
    weights = [min(rng.paretovariate(1.3), 60.0) for _ in range(dirs)]
    total = sum(weights)
    counts = [int(files * w / total) for w in weights]
    rest = files - sum(counts)
    for i in range(rest):
        counts[rng.randrange(dirs)] += 1
    return counts


def generate(path, files, dirs):
    rng = random.Random(SEED)
    parents = plan_dirs(rng, dirs)
    children = [0] * dirs
    for p in parents[1:]:
        children[p] += 1
    counts = plan_files(rng, files, dirs)
    xattr_ok = True
    xattrs = 0
    links = 0
    os.makedirs(path)
    dpaths = [path]
    names_in = [set() for _ in range(dirs)]
    for i in range(1, dirs):
        p = parents[i]
        r = rng.random()
        if children[i] == 0 and r < 0.01:
            name = rng.choice([".cache", ".git", "obj", "cache", "OBJ"])  # skipped or hidden leaves
        elif r < 0.02:
            name = f"{rng.choice(DIR_WORDS)} {rng.choice(DIR_WORDS)}"
        else:
            name = f"{rng.choice(DIR_WORDS)}{i}"
        while name in names_in[p]:
            name += "_"
        names_in[p].add(name)
        dpath = os.path.join(dpaths[p], name)
        os.mkdir(dpath)
        dpaths.append(dpath)

    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC
    index = 0
    for d in range(dirs):
        dfd = os.open(dpaths[d], os.O_RDONLY | os.O_DIRECTORY)
        used = names_in[d]
        try:
            for _ in range(counts[d]):
                name = file_name(rng, index, used)
                index += 1
                readonly = rng.random() < 0.03
                fd = os.open(name, flags, 0o644, dir_fd=dfd)
                size = file_size(rng)
                if size:
                    os.ftruncate(fd, size)
                mt = file_mtime(rng)
                os.utime(fd, (mt, mt))
                if xattr_ok and rng.random() < 0.05:
                    try:
                        os.setxattr(fd, "user.DOSATTRIB", dosattrib_value(rng))
                        xattrs += 1
                    except OSError as e:
                        if e.errno in (errno.ENOTSUP, errno.EOPNOTSUPP):
                            xattr_ok = False
                        else:
                            raise
                if readonly:
                    os.fchmod(fd, 0o444)
                os.close(fd)
            if d % 997 == 5:
                # A link to a file, one to a directory, one that leads nowhere.
                target = rng.choice(["..", "../..", "nowhere", next(iter(used), "x")])
                name = f"link{d}"
                if name not in used:
                    os.symlink(target, name, dir_fd=dfd)
                    used.add(name)
                    links += 1
            if d % 1499 == 0 and counts[d] > 0:
                with open(os.path.join(dpaths[d], "DURVO.IDX"), "w"):
                    pass
        finally:
            os.close(dfd)

    cnfs = 0
    with open(os.path.join(path, "durvo.cnf"), "w") as f:
        f.write(TOP_CNF)
    cnfs += 1
    for d in range(1, dirs, max(1, dirs // 20)):
        with open(os.path.join(dpaths[d], "durvo.cnf"), "w") as f:
            f.write(SUB_CNFS[cnfs % len(SUB_CNFS)])
        cnfs += 1
    return {"xattrs": xattrs, "links": links, "cnfs": cnfs,
            "depth": max_depth(parents)}


def max_depth(parents):
    depth = [0] * len(parents)
    for i in range(1, len(parents)):
        depth[i] = depth[parents[i]] + 1
    return max(depth)


def ensure_tree(root, files, dirs):
    """The tree for these parameters, made unless a matching stamp exists."""
    key = f"t{files}x{dirs}"
    path = os.path.join(root, key)
    stamp = path + ".stamp"
    want = tree_params(files, dirs)
    try:
        with open(stamp) as f:
            have = json.load(f)
        if {k: have.get(k) for k in want} == want and os.path.isdir(path):
            return path, have, None
    except (OSError, ValueError):
        pass
    if os.path.lexists(stamp):
        os.remove(stamp)
    if os.path.lexists(path):
        shutil.rmtree(path)
    os.makedirs(root, exist_ok=True)
    print(f"generating {human(files)} files in {human(dirs)} directories under {path} ...",
          flush=True)
    t0 = time.perf_counter()
    info = generate(path, files, dirs)
    took = time.perf_counter() - t0
    have = dict(want, **info)
    with open(stamp, "w") as f:
        json.dump(have, f)
    return path, have, took


# ---------------------------------------------------------------- patterns


def skip_patterns(count=1000):
    """Patterns as generated from an ignore list: extensions, numbered cache
    names, bracket sets. A few match names in the tree."""
    pats = []
    kinds = [
        lambda n: f"*.tmp{n}",
        lambda n: f"cache-*-{n}",
        lambda n: f"*-{n}.log",
        lambda n: f"~$*{n}.doc",
        lambda n: f"[Tt]humbs{n}.db",
        lambda n: f"build-?{n}.out",
    ]
    n = 0
    while len(pats) < count:
        pats.append(kinds[n % len(kinds)](n // len(kinds) + 1))
        n += 1
    return pats


def cnf_with_patterns(patterns):
    """The top durvo.cnf plus SkipAllFiles lines holding the patterns; each line
    stays well under the 255 characters one read takes."""
    lines = [TOP_CNF, "# generated from an ignore list\n"]
    cur = []
    for p in patterns:
        if cur and len("SkipAllFiles + " + " ".join(cur + [p])) > 200:
            lines.append("SkipAllFiles + " + " ".join(cur) + "\n")
            cur = []
        cur.append(p)
    if cur:
        lines.append("SkipAllFiles + " + " ".join(cur) + "\n")
    return "".join(lines)


def write_top_cnf(tree, text):
    with open(os.path.join(tree, "durvo.cnf"), "w") as f:
        f.write(text)


# ---------------------------------------------------------------- running


class Runner:
    def __init__(self, durvo, tree, scratch):
        self.durvo = durvo
        self.tree = tree
        self.scratch = scratch
        self.profile = os.path.join(scratch, "bench.ini")
        with open(self.profile, "w") as f:
            f.write(f"[durvo]\nDump=true\nTemp={scratch}\n")
        self.env = dict(os.environ, DURVO=self.profile)
        self.find_out = os.path.join(scratch, "find.out")
        self.durvo_out = os.path.join(scratch, "durvo.out")
        self.durvo_err = os.path.join(scratch, "durvo.err")

    def timed(self, argv, stdout_path, stderr_path=None, env=None):
        """Wall time around the run, CPU time (user + sys) from wait4, and peak
        RSS from /usr/bin/time: a child of this Python process inherits the
        interpreter's own peak in ru_maxrss, a child of time(1) only time's."""
        rss_file = os.path.join(self.scratch, "rss.txt")
        if TIME:
            argv = [TIME, "-f", "%M", "-o", rss_file] + argv
        with open(stdout_path, "wb") as out, \
                open(stderr_path or os.devnull, "wb") as err:
            t0 = time.perf_counter()
            proc = subprocess.Popen(argv, cwd=self.tree, stdout=out, stderr=err,
                                    env=env or os.environ)
            _, status, ru = os.wait4(proc.pid, 0)
            wall = time.perf_counter() - t0
        proc.returncode = os.waitstatus_to_exitcode(status)
        rss = ru.ru_maxrss
        if TIME:
            lines = read_text(rss_file).split()
            rss = int(lines[-1]) if lines and lines[-1].isdigit() else 0
        return {"wall": wall, "user": ru.ru_utime, "sys": ru.ru_stime,
                "cpu": ru.ru_utime + ru.ru_stime, "rss": rss,
                "rc": proc.returncode}

    def run_durvo(self):
        r = self.timed([self.durvo, "/t"], self.durvo_out, self.durvo_err, self.env)
        if r["rc"] != 0:
            sys.exit(f"durvo failed with status {r['rc']}:\n" + read_text(self.durvo_err))
        return r

    def run_find(self):
        r = self.timed(["find", ".", "-printf", "%s %TD %p\\n"], self.find_out)
        if r["rc"] != 0:
            sys.exit(f"find failed with status {r['rc']}")
        return r

    def durvo_summary(self):
        """durvo's summary lines, those after its "Processing" line."""
        lines = [l.strip() for l in read_text(self.durvo_out).splitlines() if l.strip()]
        lines = [l for l in lines if not l.startswith("Processing")]
        return " / ".join(lines[-3:]) if lines else "(no output)"

    def durvo_warnings(self):
        lines = read_text(self.durvo_err).splitlines()
        return [l for l in lines[1:] if l.strip()]  # the first line is the banner

    def output_lines(self, name):
        try:
            with open(os.path.join(self.scratch, name), "rb") as f:
                return sum(1 for _ in f)
        except OSError:
            return 0


def read_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def median(runs, key):
    return statistics.median(r[key] for r in runs)


def alternate(rounds, first, second):
    """Runs the two commands `rounds` times each, swapping which goes first
    every round so that neither always follows the other."""
    a, b = [], []
    for i in range(rounds):
        if i % 2 == 0:
            a.append(first())
            b.append(second())
        else:
            b.append(second())
            a.append(first())
    return a, b


def print_row(label, runs):
    print(f"  {label:<22} {median(runs, 'wall'):8.3f} {median(runs, 'cpu'):8.3f} "
          f"{median(runs, 'user'):8.3f} {median(runs, 'sys'):8.3f} "
          f"{mib(max(r['rss'] for r in runs)):>10}")


def print_header():
    print(f"  {'(median of runs)':<22} {'wall s':>8} {'cpu s':>8} {'user s':>8} "
          f"{'sys s':>8} {'peak RSS':>10}")


def bench_walk(runner, rounds):
    write_top_cnf(runner.tree, TOP_CNF)
    runner.run_durvo()
    runner.run_find()  # warm the page cache, untimed
    d, f = alternate(rounds, runner.run_durvo, runner.run_find)
    print_header()
    print_row("durvo /t", d)
    print_row("find -printf", f)
    wall = median(d, "wall") / median(f, "wall")
    cpu = median(d, "cpu") / median(f, "cpu")
    peak = max(r["rss"] for r in d)
    print(f"  durvo/find: wall {wall:.2f} (target <= 0.80), cpu {cpu:.2f}")
    print(f"  durvo peak RSS {mib(peak)} (target < 16 MiB)")
    entries = runner.output_lines("find.out")
    saved = runner.output_lines("saved.txt")
    unsaved = runner.output_lines("unsaved.txt")
    print(f"  find lines {human(entries)}; durvo saved.txt {human(saved)} lines, "
          f"unsaved.txt {human(unsaved)} lines")
    print(f"  durvo: {runner.durvo_summary()}")
    warn = runner.durvo_warnings()
    if warn:
        print(f"  durvo wrote {len(warn)} message lines to stderr, first: {warn[0]}")
    return {"durvo_wall": median(d, "wall"), "find_wall": median(f, "wall"),
            "ratio": wall, "rss": peak, "entries": entries}


def bench_patterns(runner, rounds, count):
    plain = TOP_CNF
    many = cnf_with_patterns(skip_patterns(count))

    def with_none():
        write_top_cnf(runner.tree, plain)
        return runner.run_durvo()

    def with_many():
        write_top_cnf(runner.tree, many)
        r = runner.run_durvo()
        r["summary"] = runner.durvo_summary()
        r["warn"] = runner.durvo_warnings()
        return r

    try:
        with_none()
        with_many()  # warm-up, untimed
        none, lots = alternate(rounds, with_none, with_many)
    finally:
        write_top_cnf(runner.tree, plain)
    print_header()
    print_row("durvo /t, no patterns", none)
    print_row(f"durvo /t, {count} patterns", lots)
    ratio = median(lots, "wall") / median(none, "wall")
    print(f"  {count} patterns / none: wall {ratio:.2f} (target <= 3.00), "
          f"cpu {median(lots, 'cpu') / median(none, 'cpu'):.2f}")
    print(f"  durvo with patterns: {lots[-1]['summary']}")
    if lots[-1]["warn"]:
        print(f"  durvo wrote {len(lots[-1]['warn'])} message lines to stderr, "
              f"first: {lots[-1]['warn'][0]}")
    return {"ratio": ratio}


def syscall_counts(runner, entries):
    """One run of each under strace -c -f: system calls per tree entry."""
    if not shutil.which("strace"):
        print("  strace not found; skipped")
        return
    write_top_cnf(runner.tree, TOP_CNF)
    for label, argv, env, out in (
            ("durvo /t", [runner.durvo, "/t"], runner.env, runner.durvo_out),
            ("find -printf", ["find", ".", "-printf", "%s %TD %p\\n"], None,
             runner.find_out)):
        summary = os.path.join(runner.scratch, "strace.txt")
        with open(out, "wb") as o:
            subprocess.run(["strace", "-f", "-c", "-o", summary] + argv,
                           cwd=runner.tree, stdout=o, stderr=subprocess.DEVNULL,
                           env=env or os.environ, check=False)
        calls = parse_strace(read_text(summary))
        total = sum(calls.values())
        top = sorted(calls.items(), key=lambda kv: -kv[1])[:8]
        print(f"  {label}: {total / entries:.2f} calls per entry; " + ", ".join(
            f"{name} {n / entries:.2f}" for name, n in top))


def parse_strace(text):
    calls = {}
    for line in text.splitlines():
        parts = line.split()
        # % time, seconds, usecs/call, calls, [errors], syscall
        if len(parts) >= 5 and parts[0].replace(".", "", 1).isdigit() and parts[-1] != "total":
            try:
                calls[parts[-1]] = calls.get(parts[-1], 0) + int(parts[3])
            except ValueError:
                pass
    return calls


# ---------------------------------------------------------------- main


def parse_size(text):
    files, _, dirs = text.partition(":")
    return int(files.replace(",", "").replace("_", "")), int(dirs.replace(",", "").replace("_", ""))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--files", type=int, help="files in the tree (default 200000)")
    ap.add_argument("--dirs", type=int, help="directories in the tree (default files/10)")
    ap.add_argument("--size", action="append", default=[], metavar="FILES:DIRS",
                    help="a tree size; repeat to compare sizes in one invocation")
    ap.add_argument("--runs", type=int, default=5, help="timed runs of each command")
    ap.add_argument("--mode", choices=["walk", "patterns", "all"], default="walk")
    ap.add_argument("--patterns", type=int, default=1000, help="patterns in patterns mode")
    ap.add_argument("--root", default=os.path.join(tempfile.gettempdir(), "durvo-bench"),
                    help="where trees and scratch files go")
    ap.add_argument("--durvo", default=os.environ.get("DURVO_BIN", DEFAULT_DURVO))
    ap.add_argument("--syscalls", action="store_true",
                    help="also count system calls per entry with strace -c -f")
    args = ap.parse_args()

    sizes = [parse_size(s) for s in args.size]
    if args.files or args.dirs or not sizes:
        files = args.files or 200000
        sizes.insert(0, (files, args.dirs or max(1, files // 10)))
    durvo = os.path.abspath(args.durvo)
    if not os.access(durvo, os.X_OK):
        sys.exit(f"no durvo binary at {durvo} (build it or pass --durvo)")
    root = os.path.abspath(args.root)
    if os.path.commonpath([root, os.path.dirname(HERE)]) == os.path.dirname(HERE):
        sys.exit("the --root directory must lie outside the source tree")

    results = []
    for files, dirs in sizes:
        tree, info, took = ensure_tree(root, files, dirs)
        made = f"generated in {took:.1f} s" if took is not None else "reused"
        print(f"\ntree {tree}: {human(files)} files, {human(dirs)} directories, "
              f"depth {info['depth']}, {info['cnfs']} durvo.cnf, "
              f"{human(info['xattrs'])} user.DOSATTRIB, {info['links']} links ({made})")
        scratch = os.path.join(root, f"scratch-{files}x{dirs}")
        os.makedirs(scratch, exist_ok=True)
        runner = Runner(durvo, tree, scratch)
        print(f"{args.runs} timed runs each, alternating, after one untimed warm-up run each")
        res = {"files": files, "dirs": dirs}
        if args.mode in ("walk", "all"):
            print("walk: durvo /t against find . -printf '%s %TD %p\\n' > file")
            res.update(bench_walk(runner, args.runs))
        if args.mode in ("patterns", "all"):
            print(f"patterns: SkipAllFiles with {args.patterns} patterns in the top durvo.cnf")
            res["patterns"] = bench_patterns(runner, args.runs, args.patterns)["ratio"]
        if args.syscalls:
            print("system calls (strace -c -f, one run each):")
            syscall_counts(runner, res.get("entries") or runner.output_lines("find.out") or 1)
        results.append(res)

    walked = [r for r in results if "rss" in r]
    if len(walked) > 1:
        print("\ngrowth against the first size:")
        base = walked[0]
        for r in walked[1:]:
            scale = r["files"] / base["files"]
            print(f"  {human(r['files'])} files ({scale:.1f}x): durvo wall "
                  f"{r['durvo_wall'] / base['durvo_wall']:.2f}x, find wall "
                  f"{r['find_wall'] / base['find_wall']:.2f}x, durvo peak RSS "
                  f"{mib(r['rss'])} vs {mib(base['rss'])} "
                  f"({(r['rss'] / base['rss'] - 1) * 100:+.0f}%, target within 20%)")


if __name__ == "__main__":
    main()
