#!/usr/bin/env python3
"""Writes seeds for fuzz_legacy and fuzz_bzip2 from the shared fixtures.

Usage: fuzz/legacy_seeds.py LEGACY_FOLDER BZIP2_FOLDER

Every unencrypted shrunk, reduced, imploded (methods 1 to 6) and bzip2 (12) item of the
archives in $SETUP_FIXTURES/zip becomes one seed in the targets' input format (see the heads
of legacy_fuzz.cc and bzip2_fuzz.cc). Items larger than 64 KiB of data are left out; sizes
beyond 1 MiB are cut to 1 MiB. The folders belong under build/, never in the repository.
Standard library only.
"""
import os
import struct
import sys
import zipfile


def item_data(path, info):
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        header = f.read(30)
        if len(header) < 30 or header[:4] != b"PK\x03\x04":
            return None
        name_length, extra_length = struct.unpack("<HH", header[26:30])
        f.seek(info.header_offset + 30 + name_length + extra_length)
        return f.read(info.compress_size)


def main():
    legacy_dir, bzip2_dir = sys.argv[1], sys.argv[2]
    root = os.path.join(os.environ.get("SETUP_FIXTURES", ""), "zip")
    os.makedirs(legacy_dir, exist_ok=True)
    os.makedirs(bzip2_dir, exist_ok=True)
    count = 0
    for folder, _, files in os.walk(root):
        for file in sorted(files):
            path = os.path.join(folder, file)
            try:
                archive = zipfile.ZipFile(path)
            except (zipfile.BadZipFile, OSError, ValueError, NotImplementedError):
                continue
            with archive:
                for index, info in enumerate(archive.infolist()):
                    method = info.compress_type
                    if info.flag_bits & 1 or info.compress_size > 65536:
                        continue
                    if not (1 <= method <= 6 or method == 12):
                        continue
                    data = item_data(path, info)
                    if data is None:
                        continue
                    size = min(info.file_size, 0xFFFFF)
                    if 1 <= method <= 6:
                        head = bytes([method - 1, info.flag_bits & 6, size >> 16,
                                      size & 0xFF, (size >> 8) & 0xFF])
                        target = legacy_dir
                    else:
                        head = bytes([0x40])
                        target = bzip2_dir
                    name = "%s-%d" % (file.replace(".", "_"), index)
                    with open(os.path.join(target, name), "wb") as out:
                        out.write(head + data)
                    count += 1
    print("%d seeds" % count)


if __name__ == "__main__":
    main()
