#!/usr/bin/env python3
"""Reads the runner's JUnit reports back with a real consumer (Debian's python3-junitparser).
    junit_reports.py path/to/junit_samples.exe [NAME...]
junit_samples.exe (tests/e2e/JunitSamples.cpp) runs the runner under Wine on small scripts with
"-j" (and mostly "-u") and leaves each run's report, exit code and log in a folder; every report
is parsed here and its counts, case names, outcomes, messages and properties are checked, with the
exit codes and the log lines of the unattended runs."""
import os, re, subprocess, sys, tempfile
from junitparser import JUnitXml, Error, Failure, Skipped

HERE = os.path.dirname(os.path.abspath(__file__))
problems = []


def check(condition, what):
    if not condition:
        problems.append(what)
        print("FAIL:", what)


PASS, FAIL, ERROR, SKIP = "passed", "failure", "error", "skipped"
NOT_REACHED = (SKIP, "not reached")
NO_LIMIT = "has no time limit: give the step a time limit"

# name: exit code, cases as (name, outcome, text in the message or None), lines the log holds.
EXPECTED = {
    "pass": (0, [('STEP 1: Comment "one"', PASS, None), ('STEP 2: Set Variable "1"', PASS, None),
                 ('STEP 3: Comment "three"', PASS, None)], []),
    "fail3": (1, [('STEP 1: Comment "one"', PASS, None), ('STEP 2: Comment "two"', PASS, None),
                  ('STEP 3: Copy File "C:\\copy.txt"', FAIL, ""), ('STEP 4: Comment "four"',) + NOT_REACHED],
              ["RUN FAILED"]),
    # Without -u a failed run keeps the exit code of its settings (0 here).
    "fail3_attended": (0, [('STEP 1: Comment "one"', PASS, None), ('STEP 2: Comment "two"', PASS, None),
                           ('STEP 3: Copy File "C:\\copy.txt"', FAIL, ""),
                           ('STEP 4: Comment "four"',) + NOT_REACHED], ["RUN FAILED"]),
    "fail3_default5": (5, [('STEP 1: Comment "one"', PASS, None), ('STEP 2: Comment "two"', PASS, None),
                           ('STEP 3: Copy File "C:\\copy.txt"', FAIL, "")], []),
    "error_mode": (1, [('STEP 1: Comment "one"', PASS, None), ('STEP 2: Copy File "C:\\copy.txt"', FAIL, ""),
                       ('STEP 3: Comment "three"',) + NOT_REACHED],
                   ['Message box "script.xml - Step 2" (unattended run: answered OK):', "Failure during Run"]),
    "ask_mode": (1, [('STEP 1: Copy File "C:\\copy.txt"', FAIL, ""), ('STEP 2: Comment "two"',) + NOT_REACHED],
                 ['Message box "script.xml - Step 1" (unattended run: answered No):', "    User chose to STOP"]),
    "handled": (7, [('STEP 1: Copy File "C:\\copy.txt"', PASS, None), ('STEP 2: Comment "two"', PASS, None),
                    ('STEP 3: Exit Run "7"', PASS, None)], []),
    "snapshot": (1, [('STEP 1: Comment "one"', PASS, None), ('STEP 2: Copy File "C:\\copy.txt"', FAIL, "")], []),
    "prompt": (1, [('STEP 1: Display Message "nobody reads this"', PASS, None),
                   ('STEP 2: Display Message "closes by itself"', PASS, None),
                   ('STEP 3: Ask Yes/No Question "really?"', FAIL, NO_LIMIT)], []),
    "loop1000": (0, [("STEP 1: Start 'For' Loop \"1000\"", PASS, None), ('STEP 2: Set Variable "=%n+1"', PASS, None),
                     ('STEP 3: NEXT LOOP', PASS, None), ('STEP 4: Comment "after"', PASS, None)], None),
    "misspelt": (1, [('STEP 1: Comentt "typo"', FAIL, "Invalid [STEP 1] in"), ('STEP 2: Comment "two"',) + NOT_REACHED],
                 ['Message box "Run Error" (unattended run: answered OK):']),
    "misspelt_later": (1, [('STEP 1: Comment "one"', PASS, None),
                           ('STEP 2: Set Varable "x"', FAIL, "Invalid next step in File 1 at [STEP 2]"),
                           ('STEP 3: Comment "three"',) + NOT_REACHED], []),
    "misspelt_attended": (0, [('STEP 1: Comentt "typo"', FAIL, "Invalid [STEP 1] in"),
                              ('STEP 2: Comment "two"',) + NOT_REACHED], []),
    "stop": (0, [('STEP 1: Comment "one"', PASS, None), ('STEP 2: Wait for File "C:\\no such folder\\never.txt"',
                                                          ERROR, "stopped"),
                 ('STEP 3: Comment "three"',) + NOT_REACHED], ["Attempting to stop run..."]),
    "force": (0, [('STEP 1: Comment "one"', PASS, None), ('STEP 2: Wait for File "C:\\no such folder\\never.txt"',
                                                           ERROR, "forcibly terminated"),
                  ('STEP 3: Comment "three"',) + NOT_REACHED], ["Run forcibly terminated"]),
    "close": (0, [('STEP 1: Comment "one"', PASS, None), ('STEP 2: Wait for File "C:\\no such folder\\never.txt"',
                                                           ERROR, "closed"),
                  ('STEP 3: Comment "three"',) + NOT_REACHED], []),
    "noload": (1, [("load", ERROR, "does not appear to contain Zavik actions")],
               ['Message box "Zavik Error" (unattended run: answered OK):']),
    "noload_attended": (0, [("load", ERROR, "does not appear to contain Zavik actions")], []),
    # Scripts that load but do not start.
    "badstart": (1, [("load", ERROR, "Start step 9 lies beyond the last step (1)")], []),
    "empty": (1, [("load", ERROR, "The file is empty.")],
              ['Message box "System Message" (unattended run: answered OK):']),
    "unwritable": (0, None, ["WARNING!  Unable to write the report file ["]),
    "texts": (0, [('STEP 1: Comment "a<b & "c" \'d\' > e"', PASS, None),
                  ('STEP 2: Comment "caf\u00e9 na\u00efve \u20ac \u2022"', PASS, None),
                  ('STEP 3: Comment "bell esc x y"', PASS, None),
                  ('STEP 4: Comment "%s"' % ("x" * 80), PASS, None), ('STEP 5: Comment "]]>"', PASS, None)], []),
}


def outcome(case):
    for result, kind in ((Failure, FAIL), (Error, ERROR), (Skipped, SKIP)):
        found = [r for r in case.result if isinstance(r, result)]
        if found:
            return kind, found[0]
    return PASS, None


def windows_to_unix(path):
    """C:\\... of the test prefix as a host path (Z: is the host's root)."""
    if re.match(r"^[Zz]:", path):
        return path[2:].replace("\\", "/")
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    return os.path.join(prefix, "drive_c", path[3:].replace("\\", "/"))


def check_report(name, folder, exit_code, cases, log):
    report = os.path.join(folder, name + ".xml")
    if cases is None:
        check(not os.path.exists(report), "%s: no report expected" % name)
        return
    if not os.path.exists(report):
        check(False, "%s: no report written" % name)
        return
    xml = JUnitXml.fromfile(report)
    suites = list(xml)
    check(len(suites) == 1, "%s: one testsuite, not %d" % (name, len(suites)))
    suite = suites[0]
    check(suite.name == "script.xml", "%s: suite name %r" % (name, suite.name))
    check(re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$", suite.timestamp or "") is not None,
          "%s: timestamp %r" % (name, suite.timestamp))
    check(bool(suite.hostname), "%s: hostname" % name)
    got = list(suite)
    kinds = [outcome(c)[0] for c in got]
    counts = (suite.tests, suite.failures, suite.errors, suite.skipped)
    check(counts == (len(got), kinds.count(FAIL), kinds.count(ERROR), kinds.count(SKIP)),
          "%s: counts %s against the cases %s" % (name, counts, kinds))
    props = {p.name: p.value for p in suite.properties()}
    check(props.get("exit.code") == str(exit_code), "%s: exit.code property %r" % (name, props.get("exit.code")))
    for key in ("runner.version", "log.file", "user.variables", "first.step", "log.level"):
        check(key in props, "%s: property %s" % (name, key))
    check(props.get("log.file", "").lower().endswith("\\runnerlog.txt"), "%s: log.file %r" % (name, props.get("log.file")))
    check(len(got) == len(cases), "%s: %d cases, expected %d: %s" % (name, len(got), len(cases), [c.name for c in got]))
    for case, (want_name, want_kind, want_text) in zip(got, cases):
        kind, result = outcome(case)
        check(case.classname == "script.xml", "%s: classname %r" % (name, case.classname))
        check(case.name == want_name, "%s: case name %r, expected %r" % (name, case.name, want_name))
        check(kind == want_kind, "%s: %r is %s, expected %s" % (name, want_name, kind, want_kind))
        if result is not None and want_text is not None:
            check(want_text in (result.message or ""), "%s: %r message %r lacks %r" % (name, want_name, result.message,
                                                                                      want_text))
            check(bool(result.message), "%s: %r has an empty message" % (name, want_name))
        if kind == FAIL:
            check(result.type == want_name.split(": ", 1)[1].split(' "')[0],
                  "%s: failure type %r" % (name, result.type))
    return suite, got, props


def logged_step_times(log, until):
    """From the level-2 step lines: seconds per step number (each line's time stamp to the next
    one's, up to the first line of step `until`), lines per step, and the seconds from the first
    line to that line."""
    entries = []
    for line in log.splitlines():
        m = re.match(r"^\[STEP (\d+)\] \((\d\d):(\d\d):(\d\d)\.(\d{4})\):", line)
        if m:
            h, mi, s, ms = (int(g) for g in m.groups()[1:])
            entries.append((int(m.group(1)), h * 3600 + mi * 60 + s + ms / 1000.0))
    last = next((i for i, (step, _) in enumerate(entries) if step == until), len(entries) - 1)
    entries = entries[:last + 1]
    spent, passes = {}, {}
    for (step, t), (_, t_next) in zip(entries, entries[1:]):
        spent[step] = spent.get(step, 0.0) + (t_next - t) % 86400
        passes[step] = passes.get(step, 0) + 1
    span = (entries[-1][1] - entries[0][1]) % 86400 if entries else 0.0
    return spent, passes, span


def check_specifics(name, folder, parsed, log):
    if parsed is None:
        return
    suite, cases, props = parsed
    if name == "fail3":
        failure = outcome(cases[2])[1]
        # The body holds the failing step's own log lines, its failure report among them.
        check("[STEP 3]: Copy File" in (failure.text or "") and "RUN FAILED" in (failure.text or ""),
              "fail3: failure body %r" % failure.text)
        check("[STEP 2]" not in (failure.text or ""), "fail3: the body holds another step's lines")
    if name == "handled":
        err = cases[0].system_err or ""
        check(err.startswith("1 handled failure; last: "), "handled: system-err %r" % err)
    if name == "prompt":
        err = cases[0].system_err or ""
        check(NO_LIMIT in err, "prompt: system-err %r" % err)
    if name == "snapshot":
        out = cases[1].system_out or ""
        m = re.match(r"^\[\[ATTACHMENT\|(.+ \[Step 2\] FAILURE .+\.bmp)\]\]$", out)
        check(m is not None, "snapshot: system-out %r" % out)
        if m:
            check(os.path.isfile(windows_to_unix(m.group(1))), "snapshot: %s does not exist" % m.group(1))
    if name == "loop1000":
        # One case per step, its time summed over all its passes. The yardstick is the log's
        # level-2 step lines (time stamps in milliseconds): the steps of the loop together took
        # from the first step line to the line of step 4, and each step the sum of the spans
        # from its lines to the next ones.
        spent, passes, span = logged_step_times(log, 4)
        check([passes.get(n) for n in (1, 2, 3)] == [1001, 1000, 1000], "loop1000: passes logged %r" % passes)
        reported = sum(c.time for c in cases[:3])
        print("loop1000: steps 1-3 %.3f s in the report, %.3f s in the log; body %.3f s, %.3f s" %
              (reported, span, cases[1].time, spent.get(2, 0)))
        check(abs(reported - span) <= 0.010, "loop1000: steps 1-3 %.3f s, the log %.3f s" % (reported, span))
        for n in (1, 2, 3):
            got, logged = cases[n - 1].time, spent.get(n, 0.0)
            check(abs(got - logged) <= max(0.04, 0.1 * logged), "loop1000: step %d %.3f s, log %.3f s" % (n, got, logged))
        check('    n = "1000"' in log, "loop1000: the body did not run 1,000 times")
    if name == "texts":
        check(props.get("user.variables") == "alpha, beta", "texts: user.variables %r" % props.get("user.variables"))
        check(props.get("first.step") == "1" and props.get("log.level") == "1", "texts: properties %r" % props)
        check(re.match(r"^\d+\.\d+\.\d+\.\d+$", props.get("runner.version", "")) is not None,
              "texts: runner.version %r" % props.get("runner.version"))
    if name == "noload":
        err = outcome(cases[0])[1]
        check("does not appear to contain Zavik actions" in (err.text or ""), "noload: error body %r" % err.text)


def main():
    exe = sys.argv[1]
    names = sys.argv[2:] or sorted(EXPECTED)
    with tempfile.TemporaryDirectory(prefix="junit_reports_") as folder:
        r = subprocess.run([os.path.join(HERE, "..", "wine-run"), exe, "Z:" + folder.replace("/", "\\")] + sys.argv[2:],
                           capture_output=True, text=True, timeout=280)
        print(r.stdout, r.stderr)
        check(r.returncode == 0, "junit_samples ended with %d" % r.returncode)
        for name in names:
            exit_expected, cases, log_lines = EXPECTED[name]
            exit_file = os.path.join(folder, name + ".exit")
            if not os.path.exists(exit_file):
                check(False, "%s: did not run" % name)
                continue
            exit_code = int(open(exit_file).read().strip())
            check(exit_code == exit_expected, "%s: exit code %d, expected %d" % (name, exit_code, exit_expected))
            log = open(os.path.join(folder, name + ".log"), encoding="latin-1").read()
            for line in log_lines or []:
                check(line in log, "%s: the log lacks %r" % (name, line))
            parsed = check_report(name, folder, exit_code, cases, log)
            check_specifics(name, folder, parsed, log)
    print("%d problem(s)" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
