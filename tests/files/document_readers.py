#!/usr/bin/env python3
"""Opens the runner's XLS and PDF output with real readers: LibreOffice (headless, one call per
output format for the whole batch, since it starts slowly), poppler (pdfinfo, pdftotext,
pdffonts, pdftoppm) and qpdf --check.
    document_readers.py path/to/document_samples.exe
The samples are written under Wine by document_samples.exe (tests/files/DocumentSamples.cpp)."""
import csv, os, re, shutil, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def soffice(to, outdir, files, profile):
    r = run(["soffice", "--headless", "--norestore", "-env:UserInstallation=file://" + profile,
             "--convert-to", to, "--outdir", outdir] + files, timeout=240)
    if r.returncode != 0:
        print(r.stdout, r.stderr)


def read_csv(path):
    with open(path, encoding="utf-8", newline="") as f:
        return list(csv.reader(f))


def fods_cells(path):
    """Rows of (value-type, value, formula, style, shown text) from a flat ODF spreadsheet."""
    text = open(path, encoding="utf-8").read()
    rows = []
    for row in re.findall(r"<table:table-row[^>]*>(.*?)</table:table-row>", text, re.S):
        cells = []
        for attrs, body in re.findall(r"<table:table-cell([^>]*?)(?:/>|>(.*?)</table:table-cell>)", row, re.S):
            repeat = re.search(r'number-columns-repeated="(\d+)"', attrs)
            get = lambda name: (re.search(name + r'="([^"]*)"', attrs) or [None, None])[1]
            shown = "".join(re.findall(r"<text:p>(.*?)</text:p>", body or "", re.S))
            cell = (get("office:value-type"), get("office:value") or get("office:date-value"),
                    get("table:formula"), get("table:style-name"), shown)
            cells += [cell] * (int(repeat.group(1)) if repeat and int(repeat.group(1)) < 50 else 1)
        rows.append(cells)
    return text, rows


def style_of(text, name):
    m = re.search(r'<style:style style:name="%s".*?</style:style>' % re.escape(name), text, re.S)
    return m.group(0) if m else ""


def check_workbooks(folder, profile):
    xls = sorted(f for f in os.listdir(folder) if f.endswith(".xls"))
    csvdir, fodsdir = os.path.join(folder, "csv"), os.path.join(folder, "fods")
    # Quote every text cell and write values as shown, so the CSV tells texts from numbers.
    soffice("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,true,true", csvdir,
            [os.path.join(folder, f) for f in xls], profile)
    soffice("fods", fodsdir, [os.path.join(folder, f) for f in xls], profile)
    for f in xls:
        check(os.path.exists(os.path.join(csvdir, f[:-4] + ".csv")), "LibreOffice opened " + f)

    types = read_csv(os.path.join(csvdir, "types.csv"))
    check(types[0][:5] == ["word", "12.50", "$12.50 ", "12-Dec-20", "123"], "types row 1 as shown: %r" % types[0])
    check(types[1][:5] == ["-1234", "555-1234", "1.2.3", "7", "3/4"], "types row 2 as shown: %r" % types[1])
    check(types[2][:7] == ["1", "2", "5", "3", "=SUM(A1:B2)", "=", "-2"], "types row 3 as shown: %r" % types[2])
    _, rows = fods_cells(os.path.join(fodsdir, "types.fods"))
    kinds = [[c[0] for c in r[:7]] for r in rows[:3]]
    check(kinds[0][:5] == ["string", "float", "float", "date", "float"], "types row 1 kinds: %r" % kinds[0])
    check(kinds[1][:5] == ["float", "string", "string", "float", "string"], "types row 2 kinds: %r" % kinds[1])
    check(kinds[2] == ["float", "float", "float", "float", "string", "string", "float"], "types row 3 kinds: %r" % kinds[2])
    check(rows[0][1][1] == "12.5" and rows[0][2][1] == "12.5" and rows[0][3][1] == "2020-12-12",
          "types values: %r" % [c[1] for c in rows[0]])
    # Operators keep their usual precedence; "$" makes an absolute reference.
    check(rows[2][2][2] == "of:=[.A3]+[.B3]*2" and rows[2][2][1] == "5", "formula C3: %r" % (rows[2][2],))
    check(rows[2][6][2] == "of:=[.A3]-[.B3]-1" and rows[2][6][1] == "-2", "formula G3: %r" % (rows[2][6],))
    check(rows[2][3][2] == "of:=[.$A$3]*3" and rows[2][3][1] == "3", "formula D3: %r" % (rows[2][3],))

    text, rows = fods_cells(os.path.join(fodsdir, "attributes.fods"))
    cols = re.findall(r"<table:table-column[^>]*>", text)
    a1 = style_of(text, re.search(r'default-cell-style-name="([^"]*)"', cols[0]).group(1)) if cols else ""
    a1cell = rows[0][0]
    if a1cell[3]:
        a1 = style_of(text, a1cell[3])
    check(a1cell[0] == "string" and a1cell[4] == "Hello World", "attributes A1 text: %r" % (a1cell,))
    check('fo:background-color="#c0c0c0"' in a1 and 'fo:text-align="center"' in a1 and 'fo:color="#0000ff"' in a1
          and 'style:font-name="Arial"' in a1, "attributes A1 silver, centred, blue Arial: " + a1[:200])
    widths = re.findall(r'style:column-width="([0-9.]+)in"', text)
    check(len(widths) >= 2 and float(widths[0]) > float(widths[1]), "column A is wider: %r" % widths)
    b = [style_of(text, c[3]) if c[3] else "" for c in rows[1][:4]]
    check(rows[1][0][4] == "Bold" and 'fo:font-weight="bold"' in b[0], "attributes A2 bold")
    check(rows[1][1][4] == "Big" and 'style:font-name="Times New Roman"' in b[1] and 'fo:font-size="14pt"' in b[1],
          "attributes B2 Times New Roman 14pt")
    check(rows[1][2][4] == "Framed" and "fo:border=" in b[2], "attributes C2 framed")
    check(rows[1][3][0] is None and 'fo:background-color="#ffff00"' in b[3], "attributes D2 empty and yellow")

    check(read_csv(os.path.join(csvdir, "separators.csv")) == [["a", "b", "c"], ["1", "2", "3"], ["x", "", "z"]],
          "explicit separators")
    check(read_csv(os.path.join(csvdir, "ansi.csv"))[:2] == [["café", "Ärger üß", "© 2026"], ["été", "€ 5", ""]],
          "ANSI texts: %r" % read_csv(os.path.join(csvdir, "ansi.csv")))
    big = read_csv(os.path.join(csvdir, "bigcell.csv"))
    check(big[0] == ["start", "x" * 255, "end"] and big[1][0] == "next", "1 MB cell cut to 255 characters")
    empty = read_csv(os.path.join(csvdir, "empty.csv"))
    check(all(not any(r) for r in empty), "empty text gives an empty sheet: %r" % empty)


def pdf_text(path, first=None):
    args = ["pdftotext", "-layout"] + (["-f", str(first), "-l", str(first)] if first else []) + [path, "-"]
    return run(args).stdout


def pdf_info(path):
    out = run(["pdfinfo", path]).stdout
    return dict((k.strip(), v.strip()) for k, _, v in (l.partition(":") for l in out.splitlines()))


def check_pdfs(folder):
    pdfs = sorted(f for f in os.listdir(folder) if f.endswith(".pdf"))
    for f in pdfs:
        r = run(["qpdf", "--check", os.path.join(folder, f)])
        check(r.returncode == 0 and "WARNING" not in r.stdout + r.stderr, "qpdf --check %s: %s" % (f, r.stdout + r.stderr))
    p = lambda name: os.path.join(folder, name)

    # 100 lines at 12 points, 11-inch pages, 0.75-inch margins: 57 lines per page.
    check(pdf_info(p("hundred.pdf")).get("Pages") == "2", "hundred.pdf has two pages")
    page1 = pdf_text(p("hundred.pdf"), 1).split()
    page2 = pdf_text(p("hundred.pdf"), 2).split()
    check(page1 == sum([["Line", str(i)] for i in range(1, 58)], []), "page 1 holds lines 1-57")
    check(page2 == sum([["Line", str(i)] for i in range(58, 101)], []), "page 2 holds lines 58-100")

    info = pdf_info(p("outline.pdf"))
    check(info.get("Pages") == "2" and info.get("Title") == "Report (draft" and info.get("Author") == "Tester"
          and info.get("Producer") == "Zavik Studio", "outline.pdf information: %r" % info)
    first, second = pdf_text(p("outline.pdf"), 1), pdf_text(p("outline.pdf"), 2)
    check("First page line" in first and "Page 1 of 2" in first and "Second" not in first and "{PAGE}" not in first,
          "the page marker ends page 1: %r" % first)
    check("Second (page) line" in second and "Page 2 of 2" in second, "page 2 text: %r" % second)
    outline = run(["qpdf", "--json", "--json-key=outlines", p("outline.pdf")]).stdout
    titles = re.findall(r'"title": "(.*)"', outline)
    check(titles == ['Page 1 - \\"First page line\\"', 'Page 2 - \\"Second (page) line\\"'], "outline: %r" % titles)

    wrapped = pdf_text(p("wrapped.pdf"))
    lines = [l for l in wrapped.splitlines() if l.strip()]
    check(lines[0].split() == ["1:", "short"] and lines[1].split()[:2] == ["2:", "word0"], "line numbers: %r" % lines[:2])
    check(lines[-1].split() == ["3:", "after"] and len(lines) > 4, "wrapped lines: %r" % lines)
    check(all(not re.match(r"\s*\d+:", l) for l in lines[2:-1]), "continuation lines carry no number")
    check(" ".join(wrapped.split()[3:-2]) == " ".join("word%d" % i for i in range(60)), "no word lost in wrapping")
    check("Courier" in run(["pdffonts", p("wrapped.pdf")]).stdout, "Courier New gives Courier")

    check(pdf_text(p("ansi.pdf")).strip() == "café Ärger üß © € 5 back\\slash", "ANSI text: %r" % pdf_text(p("ansi.pdf")))
    check(pdf_info(p("empty.pdf")).get("Pages") == "1" and not pdf_text(p("empty.pdf")).strip(), "empty text: one empty page")
    big = pdf_text(p("bigline.pdf")).split()
    check(big[0] == "head" and big[-1] == "tail", "1 MB line: first and last line")
    words = big[1:-1]
    want = ("lorem ipsum dolor sit amet " * (1048576 // 27 + 1)).split()
    check(words == want, "1 MB wrapped line kept whole (%d of %d words)" % (len(words), len(want)))

    png = p("page")
    r = run(["pdftoppm", "-r", "40", "-png", "-f", "1", "-l", "1", p("outline.pdf"), png])
    check(r.returncode == 0 and os.path.getsize(png + "-1.png") > 500, "pdftoppm renders page 1")


def main():
    exe = sys.argv[1]
    for tool in ("soffice", "pdftotext", "pdfinfo", "pdffonts", "pdftoppm", "qpdf"):
        if not shutil.which(tool):
            print("missing %s: run tools/setup.sh" % tool)
            return 1
    folder = tempfile.mkdtemp(prefix="docreaders")
    try:
        r = run([os.path.join(HERE, "..", "wine-run"), exe, "Z:" + folder.replace("/", "\\")], timeout=120)
        check(r.returncode == 0, "document_samples: " + r.stdout + r.stderr)
        check_pdfs(folder)
        check_workbooks(folder, os.path.join(folder, "lo-profile"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
