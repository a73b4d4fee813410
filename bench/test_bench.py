#!/usr/bin/python3
"""Checks of the parts of bench.py whose faults would skew its report
without making it fail: the system call count, the order of the rounds,
the verdicts on the targets. Run: python3 bench/test_bench.py"""

import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402


class CountTrace(unittest.TestCase):
    def test_lines_of_a_threaded_trace(self):
        # (trace line, call it starts or None)
        cases = [
            (b'4101  newfstatat(5, "a.txt", {st_mode=S_IFREG|0644, ...}, '
             b'AT_SYMLINK_NOFOLLOW) = 0\n', "newfstatat"),
            (b'4101  syscall_0x1d0(0x5, 0x55d0, 0x100, 0x55d1, 0x7ffc, 0x10) = -1 '
             b'ENODATA (No data available)\n', "getxattrat"),
            (b'4102  syscall_0x1f3(0x1) = -1 ENOSYS (Function not implemented)\n',
             "syscall_0x1f3"),
            (b'4102  futex(0x7f2a, FUTEX_WAIT_PRIVATE, 2, NULL <unfinished ...>\n', "futex"),
            (b'4101  <... futex resumed>)              = 0\n', None),
            (b'4103  getdents64(6,  <unfinished ...>\n', "getdents64"),
            (b'4103  <... getdents64 resumed>0x5600 /* 12 entries */, 32768) = 408\n', None),
            (b'4101  --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED} ---\n', None),
            (b'4102  +++ exited with 0 +++\n', None),
            (b'4101  exit_group(0)                     = ?\n', "exit_group"),
            (b'4101  restart_syscall(<... resuming interrupted read ...>) = 0\n',
             "restart_syscall"),
            (b'  a name(in a path) written by the traced program\n', None),
        ]
        want = {}
        for line, name in cases:
            with self.subTest(line=line):
                got = bench.count_trace([line], {})
                self.assertEqual(got, {name: 1} if name else {})
            if name:
                want[name] = want.get(name, 0) + 1
        self.assertEqual(bench.count_trace([l for l, _ in cases], {}), want)


class Interleave(unittest.TestCase):
    def test_every_command_once_a_round_and_the_start_moves_on(self):
        class C:
            def __init__(self, label):
                self.label = label

        for n, rounds in ((1, 3), (2, 4), (4, 5)):
            with self.subTest(commands=n, rounds=rounds):
                cmds = [C(str(i)) for i in range(n)]
                order = []
                results = bench.interleave(rounds, cmds,
                                           lambda c: order.append(c.label) or c.label)
                self.assertEqual(len(order), n * rounds)
                for r in range(rounds):
                    one = order[r * n:(r + 1) * n]
                    self.assertEqual(sorted(one), [c.label for c in cmds])
                    self.assertEqual(one[0], str(r % n))
                self.assertEqual(results, {c.label: [c.label] * rounds for c in cmds})


class Targets(unittest.TestCase):
    def test_verdicts_at_and_around_the_limit(self):
        # (value, limit, below, verdict)
        cases = [
            (0.59, 0.6, False, "PASS"),
            (0.6, 0.6, False, "PASS"),  # "at most" takes the limit itself
            (0.61, 0.6, False, "FAIL"),
            (15.9, 16.0, True, "PASS"),
            (16.0, 16.0, True, "FAIL"),  # "below" does not
            (float("inf"), 1.6, False, "FAIL"),  # a peer that took no time
        ]
        for value, limit, below, verdict in cases:
            with self.subTest(value=value, limit=limit, below=below):
                t = bench.Targets()
                t.check("x", value, limit, below=below)
                self.assertEqual(t.rows[0][0], verdict)


if __name__ == "__main__":
    unittest.main()
