#!/usr/bin/env python3
"""The checker's output and the generated reference read by outside consumers:
    check_consumers.py path/to/check.exe path/to/reference.exe SOURCE_DIR
- the committed docs/actions.md and docs/script.xsd are what reference.exe writes now;
- xmllint --schema docs/script.xsd accepts every script under examples/ and every example step
  and script of docs/actions.md, docs/writing-scripts.md and README.md;
- check.exe finds nothing in examples/ and the scripts of the documentation (status 0, no output);
- every line check.exe prints is parsed by the GCC problem matcher of VS Code's C/C++ support
  (the regular expression below), with the exit statuses 1 (errors), 2 (unreadable) and 1 for a
  warning under --werror."""
import glob, os, re, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(HERE, "..", "wine-run")
# VS Code's "$gcc" problem matcher: file, line, optional column, severity, message.
GCC_MATCHER = re.compile(r"^(.*?):(\d+):(\d*):?\s+(?:fatal\s+)?(warning|error):\s+(.*)$")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def windows(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(exe, *args):
    r = subprocess.run([WINE_RUN, exe] + list(args), capture_output=True, text=True, errors="replace",
                       timeout=240)
    return r.returncode, r.stdout.replace("\r\n", "\n")


def xmllint(schema, files):
    r = subprocess.run(["xmllint", "--noout", "--schema", schema] + files, capture_output=True, text=True)
    check(r.returncode == 0, "xmllint --schema rejects:\n" + r.stderr[-3000:])


def example_steps(markdown):
    """The ```xml blocks of a Markdown file: whole scripts, and single steps."""
    blocks = re.findall(r"```xml\n(.*?)```", open(markdown, encoding="utf-8").read(), re.S)
    # A script's root element is <Zavik...>, after an optional declaration; other XML samples
    # (a run report, say) are not scripts.
    scripts = [b for b in blocks if re.sub(r"^\s*<\?xml[^>]*\?>\s*", "", b).startswith("<Zavik")]
    steps = [b for b in blocks if b.lstrip().startswith("<step>")]
    return scripts, steps


def main():
    check_exe, reference_exe, source = sys.argv[1], sys.argv[2], sys.argv[3]
    docs = os.path.join(source, "docs")
    schema = os.path.join(docs, "script.xsd")
    with tempfile.TemporaryDirectory() as tmp:
        # The committed reference is the generator's output.
        rc, out = wine(reference_exe, windows(tmp))
        check(rc == 0, "reference.exe failed: " + out)
        for name in ("actions.md", "script.xsd"):
            made = os.path.join(tmp, name)
            same = os.path.exists(made) and open(made, "rb").read() == open(os.path.join(docs, name), "rb").read()
            check(same, "docs/%s is out of date: rebuild it with `cmake --build build-x64 --target update_reference`"
                  " (or build/ for the i686 build) and commit it" % name)

        # The schema accepts the examples and every example step.
        examples = sorted(glob.glob(os.path.join(source, "examples", "*.xml")))
        check(len(examples) > 0, "no examples found")
        xmllint(schema, examples)
        written = []
        for md in ("docs/actions.md", "docs/writing-scripts.md", "README.md"):
            scripts, steps = example_steps(os.path.join(source, md))
            check(len(steps) + len(scripts) > 0, "no example steps in " + md)
            for i, text in enumerate(scripts):
                written.append(os.path.join(tmp, "%s-script%d.xml" % (os.path.basename(md), i)))
                open(written[-1], "w", encoding="windows-1252").write(text)
            if steps:
                written.append(os.path.join(tmp, os.path.basename(md) + "-steps.xml"))
                open(written[-1], "w", encoding="windows-1252").write("<Zavik>\n" + "\n".join(steps) + "</Zavik>\n")
        xmllint(schema, written)

        # Every example, and every whole script of docs/, checks clean.
        clean = examples + [w for w in written if "-script" in w]
        rc, out = wine(check_exe, *[windows(e) for e in clean])
        check(rc == 0 and out.strip() == "", "examples/ or the scripts of docs/ do not check clean (status %d):\n%s" % (rc, out))

        # A problem matcher reads every line; statuses as documented.
        bad = os.path.join(tmp, "bad.xml")
        open(bad, "w").write("<Zavik>\n<step><action>Use Windwo</action></step>\n"
                             "<step><action>GOTO Label</action><text>Nowhere</text></step>\n"
                             "<step><action>IF Text</action><text>fast</text><value1>slow</value1>"
                             "<options>Equal</options></step>\n"
                             "<step><action>Delay</action><timeout>ten</timeout></step>\n</Zavik>\n")
        warn = os.path.join(tmp, "warn.xml")
        open(warn, "w").write("<Zavik>\n<step><action>Write to Log</action><text>{date}</text></step>\n</Zavik>\n")
        rc, out = wine(check_exe, windows(bad), windows(warn))
        check(rc == 1, "a script with errors gives status %d, not 1" % rc)
        lines = out.splitlines()
        check(len(lines) >= 6, "expected at least six findings, got:\n" + out)
        parsed = []
        for line in lines:
            m = GCC_MATCHER.match(line)
            check(m is not None, "the problem matcher does not parse: " + line)
            if m:
                parsed.append((os.path.basename(m.group(1).replace("\\", "/")), int(m.group(2)), m.group(4), m.group(5)))
        check(("bad.xml", 2, "error") in [p[:3] for p in parsed], "no error at bad.xml line 2: %r" % parsed)
        check(("bad.xml", 5, "error") in [p[:3] for p in parsed], "no error at bad.xml line 5: %r" % parsed)
        check(("warn.xml", 2, "warning") in [p[:3] for p in parsed], "no warning at warn.xml line 2: %r" % parsed)
        check(all(p[3].startswith("step ") for p in parsed), "a message without its step: %r" % parsed)

        rc, out = wine(check_exe, windows(warn))
        check(rc == 0 and "warning:" in out, "warnings alone give status %d, not 0" % rc)
        rc, out = wine(check_exe, "--werror", windows(warn))
        check(rc == 1 and ": error:" in out, "--werror gives status %d and %r" % (rc, out))
        rc, out = wine(check_exe, windows(os.path.join(tmp, "absent.xml")))
        check(rc == 2 and GCC_MATCHER.match(out.strip() or "-") is not None, "a missing script gives status %d: %r" % (rc, out))

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("checker and reference consumers: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
