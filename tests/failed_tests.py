#!/usr/bin/env python3
"""Lists the tests that failed in a ctest JUnit file (ctest --output-junit), one a line:
    NAME<TAB>wine   the output holds a Wine client error (the process lost its wineserver
                    connection, e.g. "wine client error:4c: sendmsg: Bad file descriptor")
    NAME<TAB>test   any other failure, timeout or crash
Usage: failed_tests.py JUNIT_FILE
       failed_tests.py --check   (runs its own table of cases)
"""
import re
import sys
import xml.etree.ElementTree as ET

# Printed by Wine's client side when its connection to the wineserver breaks: a fault of Wine
# under load, not of the program. Nothing else counts as Wine's fault.
WINE_ERROR = re.compile(r"^wine client error:[0-9a-f]+: ", re.MULTILINE)


def failures(root):
    out = []
    for case in root.iter("testcase"):
        status = case.get("status", "")
        if status in ("run", "disabled", "notrun") and case.find("failure") is None:
            continue
        text = "".join((node.text or "") for node in case.iter() if node.tag in ("system-out", "system-err", "failure"))
        text += "".join((node.get("message") or "") for node in case.iter("failure"))
        out.append((case.get("name", ""), "wine" if WINE_ERROR.search(text) else "test"))
    return out


def check():
    def suite(*cases):
        return ET.fromstring("<testsuite>%s</testsuite>" % "".join(cases))
    table = [
        # (cases, expected)
        (['<testcase name="a" status="run"><system-out>ok</system-out></testcase>'], []),
        (['<testcase name="a" status="fail"><failure message="Failed"/><system-out>x\nwine client error:4c: '
          'sendmsg: Bad file descriptor\n</system-out></testcase>'], [("a", "wine")]),
        (['<testcase name="b" status="fail"><failure message="Failed"/><system-out>[  FAILED  ] T.x\n'
          '</system-out></testcase>'], [("b", "test")]),
        # The words alone, inside a test's own message, are no Wine error.
        (['<testcase name="c" status="fail"><failure message="Failed"/><system-out>expected "wine client '
          'error:" in the log</system-out></testcase>'], [("c", "test")]),
        (['<testcase name="d" status="fail"><failure message="Timeout"/></testcase>',
          '<testcase name="e" status="notrun"><skipped/></testcase>',
          '<testcase name="f" status="disabled"/>'], [("d", "test")]),
    ]
    bad = 0
    for cases, expected in table:
        got = failures(suite(*cases))
        if got != expected:
            print("failed_tests.py: %r gave %r, expected %r" % (cases, got, expected))
            bad = 1
    return bad


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--check":
        return check()
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        root = ET.parse(sys.argv[1]).getroot()
    except (OSError, ET.ParseError) as error:
        print("failed_tests.py: %s" % error, file=sys.stderr)
        return 2
    for name, cause in failures(root):
        print("%s\t%s" % (name, cause))
    return 0


if __name__ == "__main__":
    sys.exit(main())
