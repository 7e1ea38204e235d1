# Archives of the shapes other ZIP writers make, each written by Python's zipfile and then
# patched at a documented field; run in the folder that receives them. Shared by the catalog
# tests (tests/zip/catalog/real_world_test.cc) and scripts/make-fuzz-seeds. Usage: python3
# make-real-world-zips.py in the folder that is to hold them.
import io
import struct
import zipfile


def plain(names=("a.txt", "b.txt"), **info):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for index, name in enumerate(names):
            i = zipfile.ZipInfo(name, (2020, 5, 17, 12, 30, 10))
            for key, value in info.items():
                setattr(i, key, value)
            z.writestr(i, ("content of item %d\n" % index) * 20)  # no name inside
    return bytearray(out.getvalue())


def end_record(data):
    return data.rfind(b"PK\x05\x06")


def central(data, index=0):
    at = data.find(b"PK\x01\x02")
    for _ in range(index):
        at = data.find(b"PK\x01\x02", at + 4)
    return at


def rename(data, old, new):
    # Same length in the local and the central header: no offset moves.
    assert len(old) == len(new)
    return bytearray(bytes(data).replace(old, new))


files = {}

# 1. Impossible DOS dates: date field 0 (month 0, day 0) and month 13.
d = plain(("zero.txt", "month13.txt"))
for index, date in ((0, 0), (1, (40 << 9) | (13 << 5) | 1)):
    c = central(d, index)
    struct.pack_into("<H", d, c + 14, date)
    local = struct.unpack_from("<I", d, c + 42)[0]
    struct.pack_into("<H", d, local + 12, date)
files["f1-dates.zip"] = d

# 2. Names without the UTF-8 flag: MS-DOS-made OEM (CP437) bytes, and a Unix-made UTF-8 name.
d = plain(("XXXX.txt", "YYY.txt"))
d = rename(d, b"XXXX.txt", b"\xef\xa9\xc9\xb0.txt")  # intersection, reversed not, box, shade
d = rename(d, b"YYY.txt", "\u2229.txt".encode())  # intersection as UTF-8, flag clear
struct.pack_into("<H", d, central(d, 0) + 4, 0x0014)  # made by MS-DOS
struct.pack_into("<H", d, central(d, 1) + 4, 0x0314)  # made by Unix
files["f2-names.zip"] = d

# 3. Comment length past the end of the file; and two end records, the last one counting.
d = plain()
struct.pack_into("<H", d, end_record(d) + 20, 100)
files["f3-comment-past-end.zip"] = d
inner = plain(("inner.txt",))  # stored whole: its end record lies inside the outer archive
out = io.BytesIO()
with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
    z.writestr("inner.zip", bytes(inner))
    z.writestr("outer.txt", b"outer\n")
d = bytearray(out.getvalue())
struct.pack_into("<H", d, end_record(d) + 20, 7)  # the outer comment is cut
files["f3-two-end-records.zip"] = d

# 4. A Zip64 archive whose 32-bit end record holds real values, behind a script.
limit = zipfile.ZIP_FILECOUNT_LIMIT
zipfile.ZIP_FILECOUNT_LIMIT = 0  # Zip64 end records for any count
d = plain()
zipfile.ZIP_FILECOUNT_LIMIT = limit
assert d.find(b"PK\x06\x06") > 0 and d.find(b"PK\x06\x07") > 0
files["f4-zip64-behind-script.zip"] = bytearray(b"#!/bin/sh\nexit 0\n") + d

# 5. A one-file archive whose end record says disk 1 (and, in the second, directory disk 1).
for name, fields in (("f5-disk1.zip", (1, 0)), ("f5-disk1-both.zip", (1, 1))):
    d = plain()
    struct.pack_into("<HH", d, end_record(d) + 4, *fields)
    files[name] = d

# 7. An end record of no entries whose directory is not empty: no archive.
d = bytearray(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 46, 0, 0))
files["f7-empty-with-directory.zip"] = bytearray(b"PK\x03\x04" + bytes(48)) + d

# 8. An empty name.
d = plain(("n.txt",))
c = central(d, 0)
local = struct.unpack_from("<I", d, c + 42)[0]
d = d[: c + 28] + struct.pack("<H", 0) + d[c + 30 : c + 46] + d[c + 51 :]
struct.pack_into("<I", d, end_record(d) + 12, struct.unpack_from("<I", d, end_record(d) + 12)[0] - 5)
files["f8-empty-name.zip"] = d

# 9. A Unix-made file whose DOS attributes have the folder bit (mode 100775).
files["f9-unix-file-dos-folder-bit.zip"] = plain(("run.sh",), create_system=3,
                                                 external_attr=0x81FDFFFF)

for name, data in files.items():
    with open(name, "wb") as f:
        f.write(data)
