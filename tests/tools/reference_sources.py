#!/usr/bin/env python3
"""The action reference against the handlers' code:
    reference_sources.py SOURCE_DIR
Option words:
The words each action lists (docs/actions.md, which check_consumers keeps equal to the
description table) are compared with the words the handlers test in the step's options:
Has(o, "..."), strstr(options, "..."), FindTextNoCase(s.options, "..."), Contains(step.options,
"..."), HasOption(f, "...") and the like, where the first argument is the step's options.
- A word read in a category's handler files must be acted on by some action of that category:
  one of its listed words is part of it (the checker accepts a user's word when a listed word is
  part of it, as the handler finds its word as part of the options).
- A word listed for an action must be read: one of the words its category's handler files (or
  the shared readers: window and image search, expansion, IF blocks, failure handling) test is
  part of it.
The granularity is the category's files; where the handler functions of an action are known
(HANDLERS) the words are compared action by action too, both ways.
Fields: for those actions each field the reference lists (text, value1..value8, data) is one that
the handler functions, the functions they call or the category's dispatch function read."""
import os, re, sys

# The handler files of each catalog category (paths under src/), read from the dispatch table
# (src/startup/ActionTable.cpp) and the files the category's handler hands steps to.
CATEGORY_FILES = {
    "Run": ["system/ProgramActions.cpp", "system/DllCall.cpp", "system/Programs.cpp"],
    "Windows": ["desktop/WindowActions.cpp", "desktop/WindowActivation.cpp"],
    "Keyboard": ["desktop/Typing.cpp"],
    "Menu": ["desktop/MenuActions.cpp"],
    "Mouse": ["desktop/MouseActions.cpp"],
    "Wait": ["desktop/Waits.cpp"],
    "User Prompts": ["desktop/Prompts.cpp", "desktop/Popups.cpp"],
    "Files & Folders": ["files/FileActions.cpp"],
    "Excel": ["files/ExcelActions.cpp"],
    "Internet": ["engine/Unavailable.cpp"],
    "Data": ["data/DataActions.cpp", "data/TextOperations.cpp", "data/RegistryActions.cpp",
             "data/DatabaseActions.cpp"],
    "Loops & Flow": ["flow/FlowControl.cpp"],
    "IF": ["flow/Conditions.cpp"],
    "Hardware": ["system/HardwareActions.cpp", "system/SerialPort.cpp", "desktop/Playback.cpp"],
    "System": ["system/MiscActions.cpp"],
}
# Readers that several categories share: the window search, the image search, the expansion
# ("No Variable Expansion"), IF blocks, failure handling and output destinations.
SHARED_FILES = ["desktop/WindowSearch.cpp", "desktop/ImageSearch.cpp", "vars/Expand.cpp",
                "run/StepStructure.cpp", "engine/FailureHandling.cpp", "engine/OutputDestinations.cpp",
                "flow/Conditions.cpp", "desktop/Typing.cpp"]

# Words read through a table of words rather than a call per word: action, file, words. Each is
# checked to be an entry {"WORD", ...} of a table in that file.
READ_BY_TABLE = [
    ("Wait for Mouse", "desktop/Waits.cpp", ["Move", "Left", "Right", "Middle", "Any"]),
    ("Get File Info", "files/FileActions.cpp", ["Drive", "Path", "Base", "Ext"]),
]
# Words read in a category's files by code that no reference row describes: the built-in text
# and date functions of the Data category (Contains, Change Case, Trim, Pad, Date/Time), which
# the loader knows without a catalog line.
READ_BY_BUILT_INS = {"Data": ["Any", "Only", "Insens", "UP", "LOW", "TITLE", "White", "Front", "Sub"]}
# Words listed though no handler tests them, each with the reason.
LISTED_UNREAD = {
    # "Yes,No" is how a Yes/No box is asked for; the handler keys on "Yes" (with or without "Cancel").
    ("Custom Message", "No"),
}

# The handler functions of actions whose dispatch names one function (or a few) for them: for
# these the words are compared action by action as well, with what the functions and the
# functions they call read. Actions sharing one set of functions are compared as a group.
HANDLERS = {
    "Compare Files": ["CompareAction"], "Search in File": ["SearchAction"], "Get File Info": ["InfoAction"],
    "Read File": ["ReadFileAction"], "Write/Create File": ["WriteAction"],
    "Copy File": ["CopyMoveDeleteAction"], "Move/Rename File": ["CopyMoveDeleteAction"],
    "Delete File": ["CopyMoveDeleteAction"], "Create Folder": ["CreateFolderAction"],
    "Copy Folder": ["CopyFolderAction"], "Move/Rename Folder": ["CopyFolderAction"],
    "Delete Folder": ["DeleteFolderAction"], "Map Drive": ["MapDriveAction"],
    "Count Files/Folders": ["CountFilesAction"], "Set Current Directory": ["SetCurrentAction"],
    "Map Drive Prompt": ["MapPromptAction"], "Read File Line": ["ReadLineAction"],
    "Change File Size": ["ChangeSizeAction"], "Count File Lines": ["CountLinesAction"],
    "Set File Association": ["AssociationAction"], "Create Shortcut": ["ShortcutAction"],
    "Create Adobe PDF": ["PdfAction"], "Split File": ["SplitAction"], "Find File": ["FindFileAction"],
    "Read Registry": ["ReadRegistry"], "Write Registry": ["WriteRegistry"], "Copy Registry": ["CopyRegistry"],
    "Delete Registry": ["DeleteRegistry"], "Read INI Data": ["RunIniAction"], "Write INI Data": ["RunIniAction"],
    "Delete INI Data": ["RunIniAction"], "Encrypt Text": ["EncryptOrDecrypt"], "Decrypt Text": ["EncryptOrDecrypt"],
    "Comment": ["Comment"], "Set Step Delay": ["SetStepDelay"], "Write to Output": ["WriteToOutput"],
    "Write to Log": ["WriteToLog"], "Set Clipboard Text": ["SetClipboardAction"],
    "Paste Clipboard": ["PasteClipboard"], "Clear Clipboard": ["ClearClipboard"],
    "Image Capture": ["ImageCaptureAction"], "Logoff": ["Logoff"], "Restart": ["Restart"],
    "Shutdown": ["Shutdown"], "Windows API": ["WindowsApiStep"], "Send Command": ["SendCommand"],
    "Manage AutoRuns": ["ManageAutoRuns"], "Kill Process": ["KillProcess"],
    "Control Panel App": ["ControlPanel"], "Call DLL Function": ["CallDllStep"],
    "Block Input": ["BlockInputAction"], "Unblock Input": ["BlockInputAction"],
    "Text via Clipboard": ["TextViaClipboard"],
    "Recording": ["PlayRecording"], "Processor (CPU) Details": ["ProcessorDetails"], "Memory Details": ["MemoryDetails"],
    "Video Details": ["VideoDetails"], "Storage Details": ["StorageDetails"],
    "Operating System Details": ["OperatingSystemDetails"], "Change Display Settings": ["ChangeDisplaySettingsAction"],
    "Play Sound": ["PlaySoundAction"], "Play Tone": ["PlayToneAction"], "Disable Screen Saver": ["ScreenSaverAction"],
    "Enable Screen Saver": ["ScreenSaverAction"], "Serial Port Send": ["RunSerialAction"],
    "Serial Port Receive": ["RunSerialAction"],
    "Return from GOSUB": ["ReturnFromGosub"],
    "Set Run Repeats": ["SetRunRepeats"], "Exit Run": ["ExitRun"], "Exit Zavik Studio": ["ExitRun"],
    "NEXT LOOP": ["NextLoop"],
    "Delay": ["Delay"],
    "Wait for Restart": ["WaitForRestart"],
    "Create Workbook": ["CreateWorkbookAction"], "Open Workbook": ["OpenWorkbookAction"],
    "Close Workbook": ["CloseWorkbookAction"], "Save Workbook": ["SaveWorkbookAction"],
    "Get Cell Format": ["GetCellFormatAction"], "Get Cell": ["GetCellAction"],
    "Set Cell Format": ["SetCellFormatAction"], "Set Cell": ["SetCellAction"], "Select Cell": ["SelectCellAction"],
}
# The function that hands these actions their step (and reads fields for them first): by
# category, and for the Data actions by the handler they are handed to.
DISPATCHERS = {"Files & Folders": "RunFileAction", "Run": "RunProgramAction", "System": "RunMiscAction",
               "Hardware": "RunHardwareAction", "Keyboard": "RunKeyboardAction", "Loops & Flow": "RunFlowAction",
               "Wait": "RunWaitAction", "Excel": "RunExcelAction",
               "ReadRegistry": "RunRegistryAction", "WriteRegistry": "RunRegistryAction",
               "CopyRegistry": "RunRegistryAction", "DeleteRegistry": "RunRegistryAction",
               "EncryptOrDecrypt": "RunTextStep"}
# Fields listed though no code reads them, with the reason.
FIELDS_UNREAD = {("Comment", "text")}  # the note itself: nothing reads it
FIELD = re.compile(r"(?:\b(?:s|step|f\.step|t\.step|e\.step)|steps\[step\])\.(text|value[1-8]|data)\b"
                   r"|StepValue\([^,]+,\s*(\d)\)")

# Words every step may carry whatever its handler: the expansion reads them for every field.
EVERY_STEP = ["No Variable Expansion"]

OPTIONS_ARG = r"(?:o|options|opts|[\w.>-]*\.options|[\w.>-]*->options)"
READ = re.compile(r"\b(?:Has|strstr|FindTextNoCase|Contains|StrStrIA)\(\s*" + OPTIONS_ARG +
                  r"\s*,\s*\"((?:[^\"\\]|\\.)*)\"")
READ_HELPER = re.compile(r"\bHasOption\(\s*\w+\s*,\s*\"((?:[^\"\\]|\\.)*)\"")
failures = []


def words_read(source, files):
    words = set()
    for name in files:
        text = open(os.path.join(source, "src", name), encoding="latin-1").read()
        text = re.sub(r"//[^\n]*", "", text)
        for rx in (READ, READ_HELPER):
            words.update(re.sub(r"\\(.)", r"\1", m.group(1)) for m in rx.finditer(text))
    return {w for w in words if w.strip()}


def functions(source):
    """{name: [body]} of the functions defined in the .cpp files under src/ (comments removed)."""
    found = {}
    for folder, _, names in os.walk(os.path.join(source, "src")):
        for name in names:
            if not name.endswith(".cpp"):
                continue
            text = re.sub(r"//[^\n]*", "", open(os.path.join(folder, name), encoding="latin-1").read())
            for m in re.finditer(r"^[A-Za-z][^\n;]*?\b([A-Za-z_]\w*)\(([^;{]*)\)\s*(?:const\s*)?\{", text, re.M):
                depth, end = 0, m.end() - 1
                while end < len(text):
                    depth += {"{": 1, "}": -1}.get(text[end], 0)
                    if depth == 0:
                        break
                    end += 1
                found.setdefault(m.group(1), []).append(text[m.end() - 1:end + 1])
    return found


def words_of_functions(bodies, names, depth=3, fields=False):
    """The option words (or with `fields` the step fields) that the functions `names` and those
    they call (`depth` calls deep) read."""
    words, seen = set(), set()

    def walk(name, left):
        if name in seen or name not in bodies:
            return
        seen.add(name)
        for body in bodies[name]:
            if fields:
                words.update(m.group(1) or "value" + m.group(2) for m in FIELD.finditer(body))
            else:
                for rx in (READ, READ_HELPER):
                    words.update(re.sub(r"\\(.)", r"\1", m.group(1)) for m in rx.finditer(body))
            if left:
                for called in set(re.findall(r"\b([A-Z]\w*)\(", body)):
                    walk(called, left - 1)

    for name in names:
        if name not in bodies:
            failures.append("handler function %s is not defined under src/" % name)
        walk(name, depth)
    return {w for w in words if w.strip()}


def listed_fields(markdown):
    """{action: {field}} from the field tables of the generated reference."""
    fields, action = {}, None
    for line in open(markdown, encoding="utf-8"):
        m = re.match(r"### <a id=\"[^\"]*\"></a>(.*)$", line)
        if m:
            action = m.group(1).strip()
            fields[action] = set()
            continue
        m = re.match(r"\| `([a-z0-9]+)` \|", line)
        if m and action:
            fields[action].add(m.group(1))
    return fields


def listed_words(markdown):
    """{category: {action: [words]}} from the generated reference; "(any)" rows are left out."""
    table, category, action = {}, None, None
    for line in open(markdown, encoding="utf-8"):
        m = re.match(r"## <a id=\"[^\"]*\"></a>(.*)$", line)
        if m:
            category = m.group(1).strip()
            continue
        m = re.match(r"### <a id=\"[^\"]*\"></a>(.*)$", line)
        if m:
            action = m.group(1).strip()
            continue
        if line.startswith("- Options: ") and category and action:
            value = line[len("- Options: "):].strip()
            if value == "(any)":
                continue
            table.setdefault(category, {})[action] = re.findall(r"`([^`]*)`", value)
    return table


def part_of(part, word):
    return part.lower() in word.lower()


def main():
    source = sys.argv[1]
    table = listed_words(os.path.join(source, "docs", "actions.md"))
    if not set(table) <= set(CATEGORY_FILES):
        failures.append("categories without handler files: %s" % sorted(set(table) - set(CATEGORY_FILES)))
    shared = words_read(source, SHARED_FILES)
    by_table = {}
    for action, name, words in READ_BY_TABLE:
        text = open(os.path.join(source, "src", name), encoding="latin-1").read()
        for word in words:
            if not re.search(r"\{\s*\"" + re.escape(word) + r"\"\s*,", text):
                failures.append("%s: \"%s\" is no entry of a word table in %s" % (action, word, name))
        by_table[action] = set(words)
    every_listed = [w for rows in table.values() for words in rows.values() for w in words]
    for category, files in sorted(CATEGORY_FILES.items()):
        rows = table.get(category, {})
        read = words_read(source, files)
        listed = [w for words in rows.values() for w in words]
        for word in sorted(read - set(READ_BY_BUILT_INS.get(category, []))):
            if not any(part_of(l, word) for l in listed):
                failures.append("%s: the handlers read the option \"%s\" but no %s action lists it" %
                                (category, word, category))
        for action, words in sorted(rows.items()):
            for word in words:
                if (action, word) in LISTED_UNREAD:
                    continue
                if not any(part_of(r, word) for r in read | shared | by_table.get(action, set())):
                    failures.append("%s (%s): lists the option \"%s\", which its handlers do not read" %
                                    (action, category, word))
    # Action by action where the handler functions are known.
    bodies = functions(source)
    rows = {a: w for r in table.values() for a, w in r.items()}
    groups = {}
    for action, names in HANDLERS.items():
        groups.setdefault(tuple(names), []).append(action)
    for names, actions in sorted(groups.items()):
        if any(a not in rows for a in actions):
            continue  # "(any)"
        read = words_of_functions(bodies, list(names))
        listed = [w for a in actions for w in rows[a]]
        for word in sorted(read - set(EVERY_STEP)):
            if not any(part_of(l, word) for l in listed):
                failures.append("%s: the handler reads the option \"%s\", which is not listed" % (" / ".join(actions), word))
        for action in actions:
            for word in rows[action]:
                if word in EVERY_STEP or (action, word) in LISTED_UNREAD:
                    continue
                if not any(part_of(r, word) for r in read | by_table.get(action, set())):
                    failures.append("%s: lists the option \"%s\", which its handler does not read" % (action, word))
    # The fields of those actions.
    fields = listed_fields(os.path.join(source, "docs", "actions.md"))
    category_of, category = {}, None
    for line in open(os.path.join(source, "docs", "actions.md"), encoding="utf-8"):
        m = re.match(r"(##|###) <a id=\"[^\"]*\"></a>(.*)$", line)
        if m and m.group(1) == "##":
            category = m.group(2).strip()
        elif m:
            category_of[m.group(2).strip()] = category
    for action, names in sorted(HANDLERS.items()):
        dispatch = [DISPATCHERS[k] for k in [category_of.get(action, "")] + list(names) if k in DISPATCHERS]
        read = words_of_functions(bodies, list(names), fields=True) | words_of_functions(bodies, dispatch, depth=0, fields=True)
        for field in sorted(fields.get(action, set()) - {"options", "output", "timeout"}):
            if field not in read and (action, field) not in FIELDS_UNREAD:
                failures.append("%s: lists the field %s, which its handler does not read" % (action, field))
    for word in sorted(shared):
        if not any(part_of(l, word) for l in every_listed):
            failures.append("the shared readers read the option \"%s\" but no action lists it" % word)
    for f in failures:
        print("FAIL:", f)
    print("reference_sources: %d differences" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
