#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_record, the uninstaller's installation record.

Usage: fuzz/record_seeds.py RECORD_FOLDER

Records as the installer writes them (with and without a shortcut and plug-in links,
non-ASCII names, LF line ends) and damaged ones (cut short, a wrong count, a path with "..",
another version). The folder belongs under build/; nothing here is copied into the
repository. Standard library only.
"""
import os
import sys

KEY = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}"


def record(lines):
    lines = ["setup-install-record\t1"] + lines
    lines.append("end\t%d" % len(lines))
    return ("\r\n".join(lines) + "\r\n").encode("utf-8")


GOOD = [
    "title\tSample Synth",
    "name\tSample Synth",
    "version\tv2.4.1 ",
    "folder\tC:\\Apps\\Sample Synth",
    "registry\tHKCU\t" + KEY,
    "shortcut\tC:\\Users\\user\\Desktop\\Sample Synth.lnk",
    "link\tC:\\Program Files\\VSTPlugins\\Sample Synth",
    "dir\tdata",
    "dir\tdata\\Gr\u00fc\u00dfe",
    "file\t40000\t89ABCDEF\tSynth.exe",
    "file\t0\t00000000\tdata\\Gr\u00fc\u00dfe\\\u65e5\u672c.txt",
    "file\t11762475\tA3DB9113\tuninstall.exe",
]

SEEDS = {
    "typical.dat": record(GOOD),
    "minimal.dat": record(["folder\tD:\\A", "registry\tHKLM\t" + KEY]),
    "lf.dat": record(GOOD).replace(b"\r\n", b"\n"),
    "cut.dat": record(GOOD)[:-5],
    "count.dat": record(GOOD).replace(b"end\t13", b"end\t12"),
    "dotdot.dat": record(GOOD + ["file\t1\t00000001\t..\\victim.txt"]),
    "version.dat": record(GOOD).replace(b"record\t1", b"record\t2"),
}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
