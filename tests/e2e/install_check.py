#!/usr/bin/env python3
"""Checks of the end-to-end tests (tests/e2e) over what Setup.exe left in the Wine prefix.

Each command prints one line per difference and exits 1 when there is any:
  tree SOURCE FOLDER [--skip NAME]... [--ignore NAME]...
      FOLDER holds every file and folder of SOURCE but the skipped ones, byte for byte, and
      nothing else; ignored names are not looked at.
  script PAYLOAD FOLDER SHORTCUT KEY ACTUAL
      ACTUAL (uninstall.bat) is byte for byte the script for a catalog in the order of PAYLOAD
      (from `unzip -Z1`), destination FOLDER, desktop shortcut SHORTCUT (empty: none) and
      registry key path KEY (from HKEY_LOCAL_MACHINE on).
  registry EXPORT TRACE NAME=VALUE... NAME=dword:N...
      the key exported to EXPORT (reg export) holds exactly these values, and the Wine trace
      TRACE (+reg) shows them written in this order with these types.
  gone FOLDER NAME...
      no NAME (a path relative to FOLDER, "/" separated) exists any more.
  log FILE PASSWORD LINE...
      FILE (the log of /LOG=) is UTF-8, every line "yyyy-mm-dd hh:mm:ss <text>" ended by CR LF,
      in time order; its texts of the documented kinds (payload, destination, installed,
      failed, shortcut, plug-in links, uninstall script, registry, message, unknown switch,
      no payload found, end) are exactly the LINEs in this order (a LINE ending in "*" stands
      for any text that begins with the rest; one beginning with "?" may be missing), the
      last text is the last LINE's, and PASSWORD is nowhere in it.
"""
import datetime
import os
import re
import subprocess
import sys
import zipfile

problems = []


def problem(text):
    problems.append(text)


def tree(source, folder, skip, ignore):
    for root, dirs, files in os.walk(source):
        relative_root = os.path.relpath(root, source)
        for name in dirs + files:
            relative = os.path.normpath(os.path.join(relative_root, name))
            if relative in skip or relative in ignore:
                continue
            installed = os.path.join(folder, relative)
            if name in dirs:
                if not os.path.isdir(installed):
                    problem(f"folder {relative} was not installed")
            elif not os.path.isfile(installed):
                problem(f"file {relative} was not installed")
            else:
                with open(os.path.join(root, name), "rb") as a, open(installed, "rb") as b:
                    if a.read() != b.read():
                        problem(f"file {relative} differs from the payload's")
    for root, dirs, files in os.walk(folder):
        relative_root = os.path.relpath(root, folder)
        for name in dirs + files:
            relative = os.path.normpath(os.path.join(relative_root, name))
            if relative in skip:
                problem(f"{relative} was installed, and it should not be")
            elif relative not in ignore and not os.path.lexists(os.path.join(source, relative)):
                problem(f"{relative} is in the destination but not in the payload")


def script(payload, folder, shortcut, key, actual):
    names = subprocess.run(["unzip", "-Z1", payload], check=True, capture_output=True,
                           env=dict(os.environ, LC_ALL="C.UTF-8")).stdout.decode("utf-8")
    catalog = names.splitlines()
    infos = zipfile.ZipFile(payload).infolist()  # the same central directory order
    assert len(infos) == len(catalog)

    def path(name):
        return (folder + "\\" + name.replace("/", "\\")).replace("%", "%%")

    def delete(name, info):
        # Read-only, hidden or system (DOS attributes, or a Unix mode without owner write or
        # of a kind other than file and folder): del needs /f and /a.
        attributes = info.external_attr
        if info.create_system != 3 and attributes <= 0x1FFFF:
            protected = attributes & 0x07
        else:
            mode = attributes >> 16
            kind = mode & 0o170000
            protected = kind not in (0, 0o100000, 0o040000) or not mode & 0o200
        return f'del /f /a "{path(name)}"' if protected else f'del "{path(name)}"'

    quoted_folder = folder.replace("%", "%%")

    lines = [delete(n, i) for n, i in reversed(list(zip(catalog, infos))) if not n.endswith("/")]
    lines += [f'rd "{path(n)}"' for n in reversed(catalog) if n.endswith("/")]
    if shortcut:
        lines.append(f'del "{shortcut.replace("%", "%%")}"')
    lines.append(f"reg delete HKEY_LOCAL_MACHINE{key} /f")
    lines.append(f'cd /d "%TEMP%" & del "{path("uninstall.bat")}" & rd "{quoted_folder}"')
    try:
        expected = "".join(line + "\r\n" for line in lines).encode("cp437")
    except UnicodeEncodeError:
        expected = "".join(line + "\r\n" for line in ["chcp 65001 >nul"] + lines).encode()
    with open(actual, "rb") as f:
        got = f.read()
    if got == expected:
        return
    got_lines = got.split(b"\r\n")
    expected_lines = expected.split(b"\r\n")
    for number, (g, e) in enumerate(zip(got_lines, expected_lines), 1):
        if g != e:
            problem(f"uninstall.bat line {number} is {g!r}, expected {e!r}")
            break
    else:
        problem(f"uninstall.bat has {len(got_lines) - 1} lines ended by CR LF, "
                f"expected {len(expected_lines) - 1}: {got[-80:]!r}")


def registry(export, trace, wanted):
    with open(export, "rb") as f:
        text = f.read().decode("utf-16")
    values = {}
    for line in text.splitlines():
        match = re.fullmatch(r'"((?:[^"\\]|\\.)*)"=(.*)', line)
        if match:
            name = re.sub(r"\\(.)", r"\1", match.group(1))
            data = match.group(2)
            if data.startswith('"'):
                values[name] = re.sub(r"\\(.)", r"\1", data[1:-1])
            elif data.startswith("dword:"):
                values[name] = "dword:" + str(int(data[6:], 16))
            else:
                values[name] = data
    names = []
    for item in wanted:
        name, value = item.split("=", 1)
        names.append(name)
        if name not in values:
            problem(f"registry value {name} is missing (expected {value!r})")
        elif values[name] != value:
            problem(f"registry value {name} is {values[name]!r}, expected {value!r}")
    for name in values:
        if name not in names:
            problem(f"registry value {name} = {values[name]!r} is not expected")
    # Wine's server keeps a key's values sorted by name, so the order of writing is taken
    # from the trace of NtSetValueKey (name, type: 1 REG_SZ, 4 REG_DWORD).
    written = []
    with open(trace, "rb") as f:
        for line in f.read().decode("utf-8", "replace").splitlines():
            match = re.search(r'trace:reg:NtSetValueKey \([^,]*,L"([^"]*)",(\d+),', line)
            if match and match.group(1) in names:
                written.append((match.group(1), int(match.group(2))))
    expected = [(item.split("=", 1)[0], 4 if item.split("=", 1)[1].startswith("dword:") else 1)
                for item in wanted]
    if written != expected:
        problem(f"registry values were written as {written}, expected {expected}")


def gone(folder, names):
    for name in names:
        if os.path.lexists(os.path.join(folder, name)):
            problem(f"{name} is still there")


LOG_KINDS = ("payload: ", "destination: ", "installed: ", "failed: ", "shortcut: ",
             "plug-in links: ", "uninstall script: ", "registry: ", "message: ",
             "unknown switch: ", "no payload found", "end: ")


def log(path, password, wanted):
    with open(path, "rb") as f:
        data = f.read()
    if password.encode() in data:
        problem("the log holds the archive password")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        problem(f"the log is not UTF-8: {error}")
        return
    text = text.replace(password, "<password>")  # never shown, even by a failed check
    if not text.endswith("\r\n"):
        problem(f"the log does not end with CR LF: {text[-60:]!r}")
    texts = []
    previous = ""
    for number, line in enumerate(text.split("\r\n")[:-1], 1):
        match = re.fullmatch(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) ([^\r\n]*)", line)
        if not match:
            problem(f"log line {number} is not \"yyyy-mm-dd hh:mm:ss text\" ended by CR LF: "
                    f"{line!r}")
            continue
        try:
            datetime.datetime.strptime(match.group(1), "%Y-%m-%d %H:%M:%S")
        except ValueError:
            problem(f"log line {number} has no valid date and time: {line!r}")
        if match.group(1) < previous:
            problem(f"log line {number} is earlier than the line before: {line!r}")
        previous = match.group(1)
        texts.append(match.group(2))

    def matches(text, pattern):
        return text.startswith(pattern[:-1]) if pattern.endswith("*") else text == pattern

    got = [t for t in texts if t.startswith(LOG_KINDS)]
    next_wanted = 0
    for number, text in enumerate(got, 1):
        while (next_wanted < len(wanted) and wanted[next_wanted].startswith("?") and
               not matches(text, wanted[next_wanted][1:])):
            next_wanted += 1
        if next_wanted == len(wanted):
            problem(f"log line {number} of the documented kinds, {text!r}, is not expected")
            break
        if not matches(text, wanted[next_wanted].removeprefix("?")):
            problem(f"log line {number} of the documented kinds is {text!r}, expected "
                    f"{wanted[next_wanted]!r}")
            break
        next_wanted += 1
    else:
        missing = [w for w in wanted[next_wanted:] if not w.startswith("?")]
        if missing:
            problem(f"the log misses the lines {missing}")
    last = wanted[-1].removeprefix("?") if wanted else None
    if last is not None and (not texts or not matches(texts[-1], last)):
        problem(f"the last log line is {texts[-1] if texts else None!r}, expected {last!r}")


def main(argv):
    command = argv[1]
    if command == "tree":
        skip, ignore, rest = set(), set(), argv[2:]
        positional = []
        while rest:
            if rest[0] in ("--skip", "--ignore"):
                (skip if rest[0] == "--skip" else ignore).add(os.path.normpath(rest[1]))
                rest = rest[2:]
            else:
                positional.append(rest.pop(0))
        tree(positional[0], positional[1], skip, ignore)
    elif command == "script":
        script(*argv[2:7])
    elif command == "registry":
        registry(argv[2], argv[3], argv[4:])
    elif command == "gone":
        gone(argv[2], argv[3:])
    elif command == "log":
        log(argv[2], argv[3], argv[4:])
    else:
        sys.exit(f"unknown command {command}")
    for text in problems:
        print(text)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main(sys.argv)
