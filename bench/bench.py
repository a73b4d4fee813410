#!/usr/bin/python3
"""Walk benchmark: durvo /t against peer directory walkers on a generated tree.

Generates a deterministic tree (mixed names, extensions, sizes, dates, a few
durvo.cnf files, some user.DOSATTRIB values, read-only and hidden files, a few
symbolic links), then times in one invocation, interleaved round by round,
`durvo /t` run in the tree and the peers that are installed:
`find . -printf '%s %TD %p\\n'` and `bfs . -printf '%s %TD %p\\n'` (read
every directory, stat every entry, print one line for it, as durvo does) and
`fdfind -u -t f .` (names only). It does so on all CPUs, under taskset -c 0,1
and under taskset -c 0, and judges durvo against its targets.

Modes:
  walk      durvo against its peers (default)
  patterns  durvo with 1,000 generated SkipAllFiles patterns in the top
            durvo.cnf against durvo without them
  huge      durvo's peak memory over one directory of 1,000,000 entries and
            over eight such siblings, against an empty directory
  record    the archive record: `durvo /ti` with a record that holds every
            file it can save against `durvo /t` without one, and a full run
            with ClearArchive=1 (which writes the record anew) against the
            same run without it
  all       all of these, and the system calls per entry (as --syscalls)

Trees live under --root (default /tmp/durvo-bench), keyed by their parameters;
a tree whose stamp file matches is reused. Only the Python standard library
is used; sizes are set with ftruncate, so files are sparse and take no blocks.
"""

import argparse
import concurrent.futures
import errno
import json
import os
import random
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

# Bump when the generator changes, so that old trees are made again.
GENERATOR_VERSION = 3
HUGE_VERSION = 1
HUGE_SIBLINGS = 8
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


def generate_huge_dir(path, entries, seed):
    """One directory of `entries` names as the tree's files have them, all
    hard links to a few empty files: a million entries take no million
    inodes. A file takes at most 65,000 links on some file systems."""
    rng = random.Random(seed)
    os.makedirs(path)
    dfd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    used = set()
    first = None
    try:
        for i in range(entries):
            name = file_name(rng, i, used)
            if i % 60000 == 0:
                os.close(os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o644,
                                 dir_fd=dfd))
                first = name
            else:
                os.link(first, name, src_dir_fd=dfd, dst_dir_fd=dfd)
    finally:
        os.close(dfd)


def generate_huge(path, entries):
    """HUGE_SIBLINGS directories s0, s1, ... of `entries` entries each, made
    side by side (the kernel locks one directory, not the file system)."""
    os.makedirs(path)
    with concurrent.futures.ThreadPoolExecutor(HUGE_SIBLINGS) as pool:
        made = [pool.submit(generate_huge_dir, os.path.join(path, f"s{i}"), entries, SEED + i)
                for i in range(HUGE_SIBLINGS)]
        for m in made:
            m.result()


def ensure_huge(root, entries):
    """The siblings' tree for this size, made unless a matching stamp exists."""
    path = os.path.join(root, f"huge{HUGE_SIBLINGS}x{entries}")
    want = {"version": HUGE_VERSION, "seed": SEED, "entries": entries,
            "siblings": HUGE_SIBLINGS}
    return ensure(path, want, lambda: generate_huge(path, entries) or {},
                  f"{HUGE_SIBLINGS} directories of {human(entries)} entries")


def max_depth(parents):
    depth = [0] * len(parents)
    for i in range(1, len(parents)):
        depth[i] = depth[parents[i]] + 1
    return max(depth)


def ensure_tree(root, files, dirs):
    """The tree for these parameters, made unless a matching stamp exists."""
    path = os.path.join(root, f"t{files}x{dirs}")
    return ensure(path, tree_params(files, dirs), lambda: generate(path, files, dirs),
                  f"{human(files)} files in {human(dirs)} directories")


def ensure(path, want, make, what):
    """The tree at `path` whose stamp file beside it holds `want`; made by
    `make` (which returns what it tells of the tree) when there is none.
    Returns the path, the stamp's parameters and the seconds it took to
    make, or None when it was reused."""
    stamp = path + ".stamp"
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
    os.makedirs(os.path.dirname(path), exist_ok=True)
    print(f"generating {what} under {path} ...", flush=True)
    t0 = time.perf_counter()
    info = make()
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

# The line find and bfs print for each entry: size, date, path, as durvo's
# saved.txt holds them. The backslash is theirs to read.
PRINTF = "%s %TD %p\\n"

# Peer walkers, each skipped when not installed: label, program, arguments,
# output file, the short name the ratio columns use.
PEERS = [
    ("find -printf", "find", [".", "-printf", PRINTF], "find.out", "find"),
    ("bfs -printf", "bfs", [".", "-printf", PRINTF], "bfs.out", "bfs"),
    ("fdfind -u -t f", "fdfind", ["-u", "-t", "f", "."], "fd.out", "fd"),
]


class Command:
    """One program to time: its label, argument vector, output files and
    environment, and an untimed step to take before each run."""

    def __init__(self, label, argv, out, err, env=None, short=None, before=None):
        self.label = label
        self.argv = argv
        self.out = out
        self.err = err
        self.env = env
        self.short = short or label
        self.before = before


class Setting:
    """A CPU setting: `key` is "all", 2 or 1; `prefix` goes in front of every
    command (taskset, or nothing)."""

    def __init__(self, key, label, prefix):
        self.key = key
        self.label = label
        self.prefix = prefix


def cpu_settings():
    """All CPUs this process may use, then two of them and one of them under
    taskset, each left out (with a note) when it cannot be had."""
    allowed = sorted(os.sched_getaffinity(0))
    settings = [Setting("all", f"all CPUs ({len(allowed)})", [])]
    notes = []
    taskset = shutil.which("taskset")
    for n in (2, 1):
        name = f"{n} CPU" + ("s" if n > 1 else "")
        if not taskset:
            notes.append(f"taskset not found: the {name} setting is skipped")
        elif len(allowed) < n:
            notes.append(f"only {len(allowed)} CPU available: the {name} setting is skipped")
        else:
            cpus = ",".join(str(c) for c in allowed[:n])
            settings.append(Setting(n, f"{name} (taskset -c {cpus})", [taskset, "-c", cpus]))
    return settings, notes


class Runner:
    def __init__(self, durvo, tree, scratch):
        self.durvo = durvo
        self.tree = tree
        self.scratch = scratch
        self.profile = os.path.join(scratch, "bench.ini")
        with open(self.profile, "w") as f:
            f.write(f"[durvo]\nDump=true\nTemp={scratch}\n")
        self.env = dict(os.environ, DURVO=self.profile)
        self.durvo_out = os.path.join(scratch, "durvo.out")
        self.durvo_err = os.path.join(scratch, "durvo.err")

    def durvo_cmd(self, label="durvo /t", short="durvo", before=None):
        return Command(label, [self.durvo, "/t"], self.durvo_out, self.durvo_err,
                       self.env, short, before)

    def styled_cmd(self, label, short, keys, args, before=None):
        """durvo with a profile of its own: Dump=true and IncrementalDump=true,
        Temp= the scratch directory, and `keys` (lines of the style)."""
        profile = os.path.join(self.scratch, f"bench-{short}.ini")
        with open(profile, "w") as f:
            f.write(f"[durvo]\nDump=true\nIncrementalDump=true\nTemp={self.scratch}\n"
                    + "".join(k + "\n" for k in keys))
        return Command(label, [self.durvo] + args, self.durvo_out, self.durvo_err,
                       dict(os.environ, DURVO=profile), short, before)

    def peers(self):
        """The peer walkers found, and a note for each one missing."""
        found, notes = [], []
        for label, prog, args, out, short in PEERS:
            path = shutil.which(prog)
            if not path:
                notes.append(f"{prog} not found: {label} is skipped")
                continue
            found.append(Command(label, [path] + args, os.path.join(self.scratch, out),
                                 os.path.join(self.scratch, short + ".err"), None, short))
        return found, notes

    def run(self, cmd, prefix=()):
        """Wall time around the run, CPU time (user + sys) from wait4, and the
        peak RSS as /usr/bin/time has it from its own wait4: ru_maxrss of a
        direct child of this process starts at the interpreter's own peak,
        which a child keeps across exec, while time(1) is small. taskset goes
        first and execs time, so both run on the CPUs given."""
        if cmd.before:
            cmd.before()
        rss_file = os.path.join(self.scratch, "rss.txt")
        argv = list(prefix) + ([TIME, "-f", "%M", "-o", rss_file] if TIME else []) + cmd.argv
        with open(cmd.out, "wb") as out, open(cmd.err, "wb") as err:
            t0 = time.perf_counter()
            proc = subprocess.Popen(argv, cwd=self.tree, stdout=out, stderr=err,
                                    env=cmd.env or os.environ)
            _, status, ru = os.wait4(proc.pid, 0)
            wall = time.perf_counter() - t0
        rc = os.waitstatus_to_exitcode(status)
        if rc != 0:
            sys.exit(f"{cmd.label} failed with status {rc}:\n" + read_text(cmd.err)[-2000:])
        rss = ru.ru_maxrss
        if TIME:
            words = read_text(rss_file).split()
            rss = int(words[-1]) if words and words[-1].isdigit() else 0
        return {"wall": wall, "user": ru.ru_utime, "sys": ru.ru_stime,
                "cpu": ru.ru_utime + ru.ru_stime, "rss": rss}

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
            return None


def read_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def median(runs, key):
    return statistics.median(r[key] for r in runs)


def interleave(rounds, cmds, run):
    """Runs every command once per round, `rounds` rounds; each round starts
    one command further on, so that no command always follows the same one."""
    results = {c.label: [] for c in cmds}
    for i in range(rounds):
        k = i % len(cmds)
        for c in cmds[k:] + cmds[:k]:
            results[c.label].append(run(c))
    return results


def ratio(a, b):
    return a / b if b > 0 else float("inf")


def print_table(cmds, results, base=None):
    """Medians and ranges of wall and CPU time, peak RSS, and the ratios of
    the medians to those of `base` (a command label) when it was run."""
    head = f"wall/{base.short}  cpu/{base.short}" if base else ""
    print(f"  {'(median, min-max)':<24} {'wall s':>7} {'min-max':>15}  {'cpu s':>7} "
          f"{'min-max':>15}  {'peak RSS':>9}  {head}")
    for c in cmds:
        runs = results[c.label]
        w = [r["wall"] for r in runs]
        u = [r["cpu"] for r in runs]
        line = (f"  {c.label:<24} {median(runs, 'wall'):7.3f} {min(w):7.3f}-{max(w):<7.3f}  "
                f"{median(runs, 'cpu'):7.3f} {min(u):7.3f}-{max(u):<7.3f}  "
                f"{mib(max(r['rss'] for r in runs)):>9}")
        if base:
            b = results[base.label]
            line += (f"  {ratio(median(runs, 'wall'), median(b, 'wall')):>{5 + len(base.short)}.2f}"
                     f"  {ratio(median(runs, 'cpu'), median(b, 'cpu')):>{4 + len(base.short)}.2f}")
        print(line)


# ---------------------------------------------------------------- targets


class Targets:
    """The aims of the walk, each judged PASS or FAIL against one figure, or
    SKIP with the reason it could not be measured."""

    def __init__(self):
        self.rows = []

    def check(self, name, value, limit, below=False, fmt="{:.2f}"):
        """PASS when value is at most limit (below it, with `below`)."""
        ok = value < limit if below else value <= limit
        aim = ("below " if below else "at most ") + fmt.format(limit)
        self.rows.append(("PASS" if ok else "FAIL", name, fmt.format(value), aim))

    def skip(self, name, why):
        self.rows.append(("SKIP", name, why, ""))

    def print(self):
        for status, name, value, aim in self.rows:
            print(f"  {status}  {name}: {value}" + (f" ({aim})" if aim else ""))


# Bytes an entry of durvo's own listing of one huge directory, and what the
# read-ahead may hold beyond it for eight huge siblings, per worker.
HUGE_BYTES_AIM = 120
HUGE_WORKER_AIM_KIB = 2 * 1024
MAX_WORKERS = 4

# Wall time of durvo against bfs's, per CPU setting.
WALL_AIMS = {"all": 0.6, 2: 1.0, 1: 1.3}
CPU_AIM = 1.6
RSS_AIM_KIB = 16 * 1024
GROWTH_AIM = 20.0
PATTERNS_AIM = 1.1
# The archive record: /ti with it against /t without one, and a full run
# that writes it against one that does not.
LOOKUP_AIM = 1.15
LOOKUP_RSS_AIM_KIB = 16 * 1024
RECORDING_AIM = 1.5
RECORDING_RSS_AIM_KIB = 32 * 1024


def setting_name(key):
    return "all CPUs" if key == "all" else f"{key} CPU" + ("s" if key > 1 else "")


# ---------------------------------------------------------------- modes


def bench_walk(runner, rounds, settings, targets, size):
    write_top_cnf(runner.tree, TOP_CNF)
    durvo = runner.durvo_cmd()
    peers, notes = runner.peers()
    for n in notes:
        print(f"  note: {n}")
    cmds = [durvo] + peers
    bfs = next((c for c in peers if c.short == "bfs"), None)
    all_runs = []
    res = {}
    for s in settings:
        for c in cmds:  # warm the page cache, untimed
            runner.run(c, s.prefix)
        results = interleave(rounds, cmds, lambda c: runner.run(c, s.prefix))
        print(f"{s.label}: {rounds} round{'s' if rounds > 1 else ''}")
        print_table(cmds, results, bfs)
        all_runs += results[durvo.label]
        d = results[durvo.label]
        if s.key == "all":
            res["durvo_wall"] = median(d, "wall")
            if bfs:
                res["bfs_wall"] = median(results[bfs.label], "wall")
        where = f"{size}, {setting_name(s.key)}"
        if bfs:
            b = results[bfs.label]
            targets.check(f"{where}: durvo wall / bfs",
                          ratio(median(d, "wall"), median(b, "wall")), WALL_AIMS[s.key])
            targets.check(f"{where}: durvo CPU / bfs",
                          ratio(median(d, "cpu"), median(b, "cpu")), CPU_AIM)
        else:
            targets.skip(f"{where}: durvo against bfs", "bfs not found")
    for key in WALL_AIMS:
        if key not in [s.key for s in settings]:
            targets.skip(f"{size}, {setting_name(key)}", "setting not available here")

    peak = max(r["rss"] for r in all_runs)
    res["rss"] = peak
    print(f"durvo peak RSS {mib(peak)} (largest of {len(all_runs)} timed runs"
          + ("" if TIME else "; without /usr/bin/time this includes the interpreter's own peak")
          + ")")
    if TIME:
        targets.check(f"{size}: durvo peak RSS", peak / 1024, RSS_AIM_KIB / 1024,
                      below=True, fmt="{:.1f} MiB")
    else:
        targets.skip(f"{size}: durvo peak RSS", "/usr/bin/time not found")
    counts = [f"{c.short} {human(n)}" for c in peers
              if (n := runner.output_lines(os.path.basename(c.out))) is not None]
    print(f"output lines: durvo saved.txt {human(runner.output_lines('saved.txt') or 0)}, "
          f"unsaved.txt {human(runner.output_lines('unsaved.txt') or 0)}"
          + "".join(f"; {t}" for t in counts))
    print(f"durvo: {runner.durvo_summary()}")
    warn = runner.durvo_warnings()
    if warn:
        print(f"durvo wrote {len(warn)} message lines to stderr, first: {warn[0]}")
    return res


def bench_patterns(runner, rounds, count, targets, size):
    plain = TOP_CNF
    many = cnf_with_patterns(skip_patterns(count))
    none = runner.durvo_cmd("durvo /t, no patterns", "none",
                            lambda: write_top_cnf(runner.tree, plain))
    lots = runner.durvo_cmd(f"durvo /t, {count} patterns", "lots",
                            lambda: write_top_cnf(runner.tree, many))
    try:
        runner.run(none)
        runner.run(lots)  # warm-up, untimed
        results = interleave(rounds, [none, lots], runner.run)
        summary = runner.durvo_summary()  # the last run is one with patterns
        warn = runner.durvo_warnings()
    finally:
        write_top_cnf(runner.tree, plain)
    print_table([none, lots], results, none)
    r = ratio(median(results[lots.label], "wall"), median(results[none.label], "wall"))
    targets.check(f"{size}: {count} patterns / none, wall", r, PATTERNS_AIM)
    print(f"durvo with patterns: {summary}")
    if warn:
        print(f"durvo wrote {len(warn)} message lines to stderr, first: {warn[0]}")
    return r


def read_ahead_workers():
    """The workers durvo starts here: one less than the CPUs it may run on,
    at most MAX_WORKERS."""
    return min(len(os.sched_getaffinity(0)) - 1, MAX_WORKERS)


def bench_huge(durvo, root, entries, rounds, targets):
    """durvo /t in an empty directory, in one directory of `entries` entries
    and above eight such siblings, all CPUs: its peak memory, what its own
    listing takes per entry, and what reading ahead holds beyond that."""
    tree, _, took = ensure_huge(root, entries)
    made = f"generated in {took:.1f} s" if took is not None else "reused"
    print(f"tree {tree}: {HUGE_SIBLINGS} directories of {human(entries)} entries, "
          f"hard links to a few empty files ({made})")
    scratch = os.path.join(root, f"scratch-huge{entries}")
    empty = os.path.join(scratch, "empty")
    os.makedirs(empty, exist_ok=True)
    cases = [("empty directory", empty),
             (f"one of {human(entries)} entries", os.path.join(tree, "s0")),
             (f"{HUGE_SIBLINGS} of {human(entries)} entries", tree)]
    runners = {}
    cmds = []
    for i, (label, where) in enumerate(cases):
        # Lists and output of its own, so that each case's summary stays.
        own = os.path.join(scratch, f"case{i}")
        os.makedirs(own, exist_ok=True)
        runner = Runner(durvo, where, own)
        cmd = runner.durvo_cmd(label, label)
        runners[label] = runner
        cmds.append(cmd)
    for c in cmds:  # warm the page cache, untimed
        runners[c.label].run(c)
    results = interleave(rounds, cmds, lambda c: runners[c.label].run(c))
    print(f"all CPUs: {rounds} round{'s' if rounds > 1 else ''}")
    print_table(cmds, results)
    peak = {c.label: max(r["rss"] for r in results[c.label]) for c in cmds}
    none, one, many = (peak[c.label] for c in cmds)
    # Counted, not taken from the stamp: "." and ".." are listed too.
    listed = len(os.listdir(cases[1][1])) + 2
    per_entry = (one - none) * 1024 / listed
    workers = read_ahead_workers()
    beyond = many - one
    print(f"durvo's own listing: {per_entry:.1f} bytes an entry (peak RSS in one directory "
          f"of {human(entries)} entries less that in an empty one)")
    print(f"read-ahead ({workers} worker{'s' if workers != 1 else ''}): {HUGE_SIBLINGS} "
          f"siblings take {mib(beyond)} more at the peak than one directory")
    print(f"durvo over {HUGE_SIBLINGS} siblings: "
          f"{runners[cmds[-1].label].durvo_summary()}")
    name = f"huge: durvo's listing of {human(entries)} entries, bytes an entry"
    if TIME:
        targets.check(name, per_entry, HUGE_BYTES_AIM, below=True, fmt="{:.1f}")
        targets.check(f"huge: {HUGE_SIBLINGS} siblings over one directory, peak RSS",
                      beyond / 1024, HUGE_WORKER_AIM_KIB * max(workers, 1) / 1024,
                      fmt="{:.1f} MiB")
    else:
        targets.skip(name, "/usr/bin/time not found")
        targets.skip(f"huge: {HUGE_SIBLINGS} siblings over one directory, peak RSS",
                     "/usr/bin/time not found")


def record_counts(path):
    """The directory and file counts in a record's header, and its size."""
    try:
        with open(path, "rb") as f:
            head = f.read(64)
        size = os.path.getsize(path)
    except OSError:
        return None
    if len(head) < 64 or head[:8] != b"DURVOREC":
        return None
    dirs, files = struct.unpack_from("<QQ", head, 16)
    return dirs, files, size


def remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def bench_record(runner, rounds, settings, targets, size):
    """The archive record's two targets, on all CPUs and on one."""
    write_top_cnf(runner.tree, TOP_CNF)
    scratch = runner.scratch
    full = os.path.join(scratch, "full.rec")
    fresh = os.path.join(scratch, "fresh.rec")
    none = os.path.join(scratch, "none.rec")
    remove(none)
    # A record of every file a run can save: the patterns and the
    # directories' rules overridden (Override 2+4+8+16, read with /s).
    remove(full)
    maker = runner.styled_cmd("make the record", "maker",
                              ["ClearArchive=1", f"ArchiveRecord={full}", "Override=30"],
                              ["/sdurvo"])
    runner.run(maker)
    counts = record_counts(full)
    if counts:
        print(f"record of every file it can save: {human(counts[1])} files in "
              f"{human(counts[0])} directories, {human(counts[2])} bytes, "
              f"{counts[2] / max(counts[1], 1):.1f} bytes per file")

    plain = runner.styled_cmd("durvo /t, no record", "plain", [f"ArchiveRecord={none}"], ["/t"])
    lookup = runner.styled_cmd("durvo /ti, full record", "lookup", [f"ArchiveRecord={full}"],
                               ["/ti"])
    saving = runner.styled_cmd("durvo", "save", [f"ArchiveRecord={none}"], [])
    recording = runner.styled_cmd("durvo, ClearArchive=1", "record",
                                  ["ClearArchive=1", f"ArchiveRecord={fresh}"], [],
                                  before=lambda: remove(fresh))
    steady = runner.styled_cmd("durvo, ClearArchive, kept", "steady",
                               ["ClearArchive=1", f"ArchiveRecord={full}"], [])
    lookup_rss = 0
    recording_rss = 0
    for s in [s for s in settings if s.key in ("all", 1)]:
        where = f"{size}, {setting_name(s.key)}"
        for c in (plain, lookup):
            runner.run(c, s.prefix)
        results = interleave(rounds, [plain, lookup], lambda c: runner.run(c, s.prefix))
        print(f"{s.label}: /ti with the record against /t without, {rounds} "
              f"round{'s' if rounds > 1 else ''}")
        print_table([plain, lookup], results, plain)
        targets.check(f"{where}: /ti with a full record / /t without, wall",
                      ratio(median(results[lookup.label], "wall"),
                            median(results[plain.label], "wall")), LOOKUP_AIM)
        lookup_rss = max(lookup_rss, max(r["rss"] for r in results[lookup.label]))
        runner.run(lookup, s.prefix)  # once more, for its summary
        print(f"  durvo /ti with the record: {runner.durvo_summary()}")

        for c in (saving, recording, steady):
            runner.run(c, s.prefix)
        results = interleave(rounds, [saving, recording, steady],
                             lambda c: runner.run(c, s.prefix))
        print(f"{s.label}: a full run with ClearArchive=1 against one without, {rounds} "
              f"round{'s' if rounds > 1 else ''} (each run with ClearArchive writes the "
              "record anew; the one that keeps it finds every file recorded)")
        print_table([saving, recording, steady], results, saving)
        targets.check(f"{where}: full run with ClearArchive=1 / without, wall",
                      ratio(median(results[recording.label], "wall"),
                            median(results[saving.label], "wall")), RECORDING_AIM)
        recording_rss = max(recording_rss, max(r["rss"] for r in results[recording.label]))
    if 1 not in [s.key for s in settings]:
        targets.skip(f"{size}, 1 CPU: the record", "setting not available here")
    counts = record_counts(fresh)
    if counts:
        print(f"record written by a full run: {human(counts[1])} files in "
              f"{human(counts[0])} directories, {human(counts[2])} bytes, "
              f"{counts[2] / max(counts[1], 1):.1f} bytes per file")
    if TIME:
        targets.check(f"{size}: /ti with a full record, peak RSS", lookup_rss / 1024,
                      LOOKUP_RSS_AIM_KIB / 1024, below=True, fmt="{:.1f} MiB")
        targets.check(f"{size}: full run with ClearArchive=1, peak RSS", recording_rss / 1024,
                      RECORDING_RSS_AIM_KIB / 1024, below=True, fmt="{:.1f} MiB")
    else:
        targets.skip(f"{size}: the record's peak RSS", "/usr/bin/time not found")
    warn = runner.durvo_warnings()
    if warn:
        print(f"durvo wrote {len(warn)} message lines to stderr, first: {warn[0]}")


def count_entries(tree):
    """Entries below the top of the tree (files, directories, links) and the
    directories read, the top included."""
    entries, dirs = 0, 1
    stack = [tree]
    while stack:
        with os.scandir(stack.pop()) as it:
            for e in it:
                entries += 1
                if e.is_dir(follow_symlinks=False):
                    dirs += 1
                    stack.append(e.path)
    return entries, dirs


# System calls newer than some strace versions, which print them as
# syscall_0xNNN (and leave them out of their -c summary altogether).
UNNAMED_SYSCALLS = {
    "syscall_0x1cf": "setxattrat",
    "syscall_0x1d0": "getxattrat",
    "syscall_0x1d1": "listxattrat",
    "syscall_0x1d2": "removexattrat",
}

TRACE_CALL = re.compile(rb"\d+ +([A-Za-z_0-9]+)\(")


def count_trace(lines, calls):
    """Adds to `calls` the system calls of a strace -f trace, one per line
    that starts a call: "PID name(...". A call another thread interrupted
    goes on in a "PID <... name resumed>" line, which is not counted again;
    signal and exit lines ("---", "+++") are no calls."""
    for line in lines:
        m = TRACE_CALL.match(line)
        if m:
            name = m.group(1).decode()
            name = UNNAMED_SYSCALLS.get(name, name)
            calls[name] = calls.get(name, 0) + 1
    return calls


def traced_calls(strace, cmd, cwd, scratch):
    """Runs cmd under strace -f and counts its system calls from the whole
    trace, read through a FIFO as it is written (it runs to about 500 bytes
    per entry). strace -c would be cheaper, but it leaves out every call it
    has no name for. Returns (exit status, calls by name)."""
    fifo = os.path.join(scratch, "strace.fifo")
    if os.path.lexists(fifo):
        os.remove(fifo)
    os.mkfifo(fifo)
    calls = {}
    rfd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    # Held until strace is gone, so that the reader sees the end only then,
    # whether strace opened the FIFO or not.
    wfd = os.open(fifo, os.O_WRONLY)
    os.set_blocking(rfd, True)

    def read():
        with os.fdopen(rfd, "rb") as trace:
            count_trace(trace, calls)

    reader = threading.Thread(target=read)
    reader.start()
    try:
        with open(cmd.out, "wb") as o, open(cmd.err, "wb") as e:
            rc = subprocess.run([strace, "-f", "-qq", "-o", fifo] + cmd.argv, cwd=cwd,
                                stdout=o, stderr=e, env=cmd.env or os.environ,
                                check=False).returncode
    finally:
        os.close(wfd)
        reader.join()
        os.remove(fifo)
    return rc, calls


def syscall_counts(runner, entries, dirs):
    """One run each of durvo, bfs and find under strace -f: the system calls
    per tree entry, futex apart (the cost of handing work between threads),
    and the most frequent calls."""
    strace = shutil.which("strace")
    if not strace:
        print("  strace not found; skipped")
        return
    write_top_cnf(runner.tree, TOP_CNF)
    peers, _ = runner.peers()
    order = {"bfs": 0, "find": 1}
    cmds = [runner.durvo_cmd()] + sorted((c for c in peers if c.short in order),
                                         key=lambda c: order[c.short])
    for c in cmds:
        rc, calls = traced_calls(strace, c, runner.tree, runner.scratch)
        if rc != 0 or not calls:
            print(f"  {c.label}: no count (status {rc} under strace)")
            continue
        total = sum(calls.values())
        futex = calls.get("futex", 0)
        top = sorted(((n, k) for n, k in calls.items() if n != "futex"),
                     key=lambda nk: -nk[1])[:8]
        print(f"  {c.label:<14} {total / entries:5.2f} per entry, "
              f"{(total - futex) / entries:.2f} without futex; "
              f"futex {futex / entries:.2f} per entry ({human(futex)} calls, "
              f"{futex / dirs:.1f} per directory)")
        print(f"  {'':<15}" + ", ".join(f"{n} {k / entries:.2f}" for n, k in top))


# ---------------------------------------------------------------- main


def parse_size(text):
    files, _, dirs = text.partition(":")
    files = int(files.replace(",", "").replace("_", ""))
    return files, int(dirs.replace(",", "").replace("_", "")) if dirs else max(1, files // 10)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--files", type=int, help="files in the tree (default 200000)")
    ap.add_argument("--dirs", type=int, help="directories in the tree (default files/10)")
    ap.add_argument("--size", action="append", default=[], metavar="FILES:DIRS",
                    help="a tree size; repeat to compare sizes in one invocation")
    ap.add_argument("--runs", type=int, help="timed rounds (default 5)")
    ap.add_argument("--mode", choices=["walk", "patterns", "huge", "record", "all"],
                    default="walk",
                    help="walk: durvo against its peers; patterns: durvo with many "
                    "patterns against none; huge: durvo's peak memory in huge "
                    "directories; record: the archive record's lookups and recording; "
                    "all: all of them, and the system calls")
    ap.add_argument("--patterns", type=int, default=1000, help="patterns in patterns mode")
    ap.add_argument("--huge", type=int,
                    help="entries of each huge directory (default 1000000; 20000 with --quick)")
    ap.add_argument("--root", default=os.path.join(tempfile.gettempdir(), "durvo-bench"),
                    help="where trees and scratch files go")
    ap.add_argument("--durvo", default=os.environ.get("DURVO_BIN", DEFAULT_DURVO))
    ap.add_argument("--syscalls", action="store_true",
                    help="also count system calls per entry under strace -f")
    ap.add_argument("--quick", action="store_true",
                    help="a smoke check: a small tree and 2 rounds")
    args = ap.parse_args()

    sizes = [parse_size(s) for s in args.size]
    if args.files or args.dirs or not sizes:
        files = args.files or (5000 if args.quick else 200000)
        sizes.insert(0, (files, args.dirs or max(1, files // 10)))
    rounds = args.runs or (2 if args.quick else 5)
    if rounds < 1:
        sys.exit("--runs must be at least 1")
    durvo = os.path.abspath(args.durvo)
    if not os.access(durvo, os.X_OK):
        sys.exit(f"no durvo binary at {durvo} (build it or pass --durvo)")
    root = os.path.abspath(args.root)
    if os.path.commonpath([root, os.path.dirname(HERE)]) == os.path.dirname(HERE):
        sys.exit("the --root directory must lie outside the source tree")
    settings, notes = cpu_settings()
    for n in notes:
        print(f"note: {n}")
    if not TIME:
        print("note: /usr/bin/time not found: peak RSS is that of this process's children")

    targets = Targets()
    results = []
    if args.mode == "huge":
        sizes = []
    for files, dirs in sizes:
        tree, info, took = ensure_tree(root, files, dirs)
        made = f"generated in {took:.1f} s" if took is not None else "reused"
        print(f"\ntree {tree}: {human(files)} files, {human(dirs)} directories, "
              f"depth {info['depth']}, {info['cnfs']} durvo.cnf, "
              f"{human(info['xattrs'])} user.DOSATTRIB, {info['links']} links ({made})")
        scratch = os.path.join(root, f"scratch-{files}x{dirs}")
        os.makedirs(scratch, exist_ok=True)
        runner = Runner(durvo, tree, scratch)
        size = f"{human(files)} files"
        res = {"files": files, "dirs": dirs}
        print(f"warm cache: one untimed run of each command, then {rounds} "
              f"round{'s' if rounds > 1 else ''} of every command once, interleaved")
        if args.mode in ("walk", "all"):
            print("\nwalk: durvo /t, find and bfs -printf '%s %TD %p\\n' > file, "
                  "fdfind -u -t f . > file")
            res.update(bench_walk(runner, rounds, settings, targets, size))
        if args.mode in ("patterns", "all"):
            print(f"\npatterns: SkipAllFiles with {args.patterns} patterns in the top "
                  "durvo.cnf, all CPUs")
            res["patterns"] = bench_patterns(runner, rounds, args.patterns, targets, size)
        if args.mode in ("record", "all"):
            print("\nrecord: the archive record, read by /ti and written by ClearArchive=1")
            bench_record(runner, rounds, settings, targets, size)
        if args.syscalls or args.mode == "all":
            entries, ndirs = count_entries(tree)
            print(f"\nsystem calls (strace -f, one run each; {human(entries)} entries, "
                  f"{human(ndirs)} directories):")
            syscall_counts(runner, entries, ndirs)
        results.append(res)

    walked = [r for r in results if "rss" in r]
    if len(walked) > 1:
        print("\ngrowth against the first size:")
        base = walked[0]
        for r in walked[1:]:
            scale = r["files"] / base["files"]
            bfs = (f", bfs wall {r['bfs_wall'] / base['bfs_wall']:.2f}x"
                   if "bfs_wall" in r and "bfs_wall" in base else "")
            print(f"  {human(r['files'])} files ({scale:.1f}x): durvo wall "
                  f"{r['durvo_wall'] / base['durvo_wall']:.2f}x{bfs}, durvo peak RSS "
                  f"{mib(r['rss'])} against {mib(base['rss'])} "
                  f"({(ratio(r['rss'], base['rss']) - 1) * 100:+.0f}%)")
        last = walked[-1]
        name = f"durvo peak RSS growth, {human(base['files'])} to {human(last['files'])} files"
        if TIME:
            targets.check(name, (ratio(last["rss"], base["rss"]) - 1) * 100, GROWTH_AIM,
                          below=True, fmt="{:.0f}%")
        else:
            targets.skip(name, "/usr/bin/time not found")
    elif walked:
        targets.skip("durvo peak RSS growth", "one size measured (give --size twice)")

    if args.mode in ("huge", "all"):
        entries = args.huge or (20000 if args.quick else 1000000)
        print(f"\nhuge: durvo /t in an empty directory, in one of {human(entries)} entries "
              f"and above {HUGE_SIBLINGS} of them")
        bench_huge(durvo, root, entries, rounds, targets)

    print("\ntargets" + (" (a quick run: a smoke check, not a measurement)" if args.quick else "")
          + ":")
    targets.print()


if __name__ == "__main__":
    main()
