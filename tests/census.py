#!/usr/bin/env python3
"""Counts first-attempt failures per test over several ctest JUnit files (ctest --output-junit),
one file per whole run of the suite, and prints a table: each test that failed at least once,
how many runs it failed in, and the cause seen in its output.

A test is a GoogleTest case ("Suite.Case", read from the program's "[  FAILED  ]" lines) or, for
a program that failed without naming a case (a crash, a time-out, a script test), the program.
Usage: census.py JUNIT_FILE...
       census.py --check   (runs its own table of cases)
"""
import collections
import re
import sys
import xml.etree.ElementTree as ET

FAILED_CASE = re.compile(r"^\[  FAILED  \] ([A-Za-z_][\w/]*\.[\w/]+)(?: \(\d+ ms\)|, where .*)?$", re.MULTILINE)
WINE_ERROR = re.compile(r"^wine client error:[0-9a-f]+: ", re.MULTILINE)


def run_failures(root):
    """Returns {test: cause} for one run: cause is "wine", "timeout" or "failed"."""
    out = {}
    for case in root.iter("testcase"):
        failure = case.find("failure")
        if case.get("status", "") in ("run", "disabled", "notrun") and failure is None:
            continue
        text = "".join((node.text or "") for node in case.iter() if node.tag in ("system-out", "system-err"))
        message = (failure.get("message") or "") if failure is not None else ""
        cause = "wine" if WINE_ERROR.search(text) else ("timeout" if "Timeout" in message else "failed")
        names = sorted(set(FAILED_CASE.findall(text)))
        for name in names or [case.get("name", "")]:
            out[name] = cause
    return out


def census(roots):
    counts = collections.OrderedDict()
    for root in roots:
        for name, cause in sorted(run_failures(root).items()):
            counts.setdefault(name, collections.Counter())[cause] += 1
    return counts


def check():
    def run(*cases):
        return ET.fromstring("<testsuite>%s</testsuite>" % "".join(cases))
    gtest_fail = ('<testcase name="prog" status="fail"><failure message="Failed"/><system-out>'
                  '[ RUN      ] A.b\n[  FAILED  ] A.b (12 ms)\n[  FAILED  ] 1 test, listed below:\n'
                  '[  FAILED  ] A.b\n[  FAILED  ] T/P.c/0, where GetParam() = 1\n</system-out></testcase>')
    table = [
        # (runs, expected {test: Counter})
        ([run('<testcase name="prog" status="run"/>')], {}),
        ([run(gtest_fail), run('<testcase name="prog" status="run"/>'), run(gtest_fail)],
         {"A.b": {"failed": 2}, "T/P.c/0": {"failed": 2}}),
        # A program that names no case counts as itself; a time-out and a Wine error are told apart.
        ([run('<testcase name="script" status="fail"><failure message="Timeout"/></testcase>'),
          run('<testcase name="script" status="fail"><failure message="Failed"/><system-out>'
              'wine client error:4c: sendmsg: Bad file descriptor\n</system-out></testcase>')],
         {"script": {"timeout": 1, "wine": 1}}),
    ]
    bad = 0
    for runs, expected in table:
        got = {name: dict(counter) for name, counter in census(runs).items()}
        if got != expected:
            print("census.py: got %r, expected %r" % (got, expected))
            bad = 1
    return bad


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--check":
        return check()
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    roots = []
    for path in sys.argv[1:]:
        try:
            roots.append(ET.parse(path).getroot())
        except (OSError, ET.ParseError) as error:
            print("census.py: %s: %s" % (path, error), file=sys.stderr)
            return 2
    counts = census(roots)
    print("%d runs" % len(roots))
    if not counts:
        print("no test failed at its first attempt")
    for name, counter in counts.items():
        total = sum(counter.values())
        causes = ", ".join("%s %d" % (cause, n) for cause, n in sorted(counter.items()))
        print("%s\tfailed in %d of %d runs\t(%s)" % (name, total, len(roots), causes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
