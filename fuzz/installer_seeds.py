#!/usr/bin/env python3
"""Writes the seed corpora of the installer's fuzz targets.

Usage: fuzz/installer_seeds.py MANIFEST_FOLDER PAYLOAD_FOLDER SWITCHES_FOLDER

fuzz_manifest gets manifest texts (keys in any case, CR LF / CR / LF, byte-order mark, "=" in
values, a zero byte, text past the 16369-byte limit). fuzz_payload gets program files: a stub
holding the marker once, then the marker and a ZIP archive (stored, deflated, bzip2 and
encrypted items under the password "fuzz", a manifest, folders, Zip64 sizes up to 2^64 - 1),
plus the edge cases of the search (one marker, a marker ending at the last byte, three
markers, a bare archive as Setup.dat, and with SETUP_FUZZ_LARGE_SEEDS set a marker cut by
the 1 MiB block boundary). fuzz_switches gets command lines, one argument per line. The folders belong under build/; nothing here is copied into the
repository. Standard library only.
"""
import bz2
import io
import os
import struct
import sys
import zipfile
import zlib

MARKER = b";!@InstallEnd@!"
PASSWORD = b"fuzz"

MANIFESTS = {
    "typical.txt": b"Title=Sample Synth\r\nVersion=2.4.1\r\nWin32=SampleSynth.exe\r\n"
                   b"Win64=SampleSynth64.exe\r\nWebPage=https://example.com/a\r\n"
                   b"WebPage=https://example.com/b\r\nVSTPlugin=1\r\n",
    "case-and-spaces.txt": b" title = My App \nVERSION=1\rwinarm64=arm.exe\n",
    "equals.txt": b"WebPage=a=b\n=value\nTitle==x\nVSTPlugin\nWin32\n",
    "bom.txt": b"\xef\xbb\xbfTitle=Bom\r\nVersion=3\r\n",
    "mixed-breaks.txt": b"Title=A\n\rVersion=B\r\r\nWin64=C\n\n",
    "zero.txt": b"Title=Cut\x00Version=hidden\n",
    "utf8.txt": "Title=Gr\u00fc\u00dfe \u65e5\u672c\nVersion=\u0662.\u0663\n".encode(),
    "long.txt": b"Title=Long\n" + b"WebPage=" + b"x" * 16360 + b"\nVersion=after-the-limit\n",
}

SWITCHES = {
    "folder.txt": b"C:\\Program Files\\App\n/S\n",
    "posix-folder.txt": b"/home/user/app\n",
    "silent.txt": b"/S\n/D=C:\\Apps\\Synth\n/LOG=\"C:\\log file.txt\"\n/PORTABLE\n",
    "aliases.txt": b"/verysilent\n/dir=\"D:\\x\"\n/noshortcut\n/launch\n/vst\n/clean\n",
    "errors.txt": b"/S\n/D=\n/bogus\n\n/LOG=\n/?\n",
    "help.txt": b"/?\n",
}


class Crypt:
    """Traditional PKWARE encryption (the ZIP application note, 6.1)."""

    def __init__(self, password):
        self.keys = [0x12345678, 0x23456789, 0x34567890]
        for byte in password:
            self.update(byte)

    @staticmethod
    def crc_byte(crc, byte):
        return zlib.crc32(bytes([byte]), crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF

    def update(self, byte):
        self.keys[0] = self.crc_byte(self.keys[0], byte)
        self.keys[1] = (self.keys[1] + (self.keys[0] & 0xFF)) & 0xFFFFFFFF
        self.keys[1] = (self.keys[1] * 134775813 + 1) & 0xFFFFFFFF
        self.keys[2] = self.crc_byte(self.keys[2], self.keys[1] >> 24)

    def encrypt(self, data):
        out = bytearray()
        for byte in data:
            temp = (self.keys[2] | 2) & 0xFFFF
            out.append(byte ^ (((temp * (temp ^ 1)) >> 8) & 0xFF))
            self.update(byte)
        return bytes(out)


def entry(name, data, method=0, encrypt=False, zip64=False):
    """(local header + stored bytes, central header builder) of one item."""
    crc = zlib.crc32(data)
    stored = data
    if method == 8:
        compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
        stored = compressor.compress(data) + compressor.flush()
    elif method == 12:
        stored = bz2.compress(data)
    flags = 0
    if encrypt:
        flags |= 1
        stored = Crypt(PASSWORD).encrypt(b"\x11" * 11 + bytes([crc >> 24]) + stored)
    size, packed, extra = len(data), len(stored), b""
    if zip64:
        extra = struct.pack("<HHQQ", 1, 16, size, packed)
        size = packed = 0xFFFFFFFF
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45 if zip64 else 20, flags, method, 0x6000,
                        0x5A2F, crc, packed, size, len(name), len(extra)) + name + extra + stored

    def central(offset):
        return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0014, 45 if zip64 else 20, flags,
                           method, 0x6000, 0x5A2F, crc, packed, size, len(name), len(extra), 0,
                           0, 0, 0x10 if name.endswith(b"/") else 0, offset) + name + extra
    return local, central


def assemble(entries):
    body = bytearray()
    centrals = []
    for local, central in entries:
        centrals.append(central(len(body)))
        body += local
    directory = b"".join(centrals)
    offset = len(body)
    body += directory
    body += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                        len(directory), offset, 0)
    return bytes(body)


def payload_archive():
    return assemble([
        entry(b"Info.txt", MANIFESTS["typical.txt"], method=8, encrypt=True),
        entry(b"SampleSynth.exe", b"MZ program " * 20, method=8, encrypt=True),
        entry(b"Data/", b""),
        entry(b"Data/readme.txt", b"stored and encrypted\n", encrypt=True),
        entry(b"Data/plain.txt", b"neither compressed nor encrypted\n"),
        entry(b"uninstall.exe", b"MZ uninstaller", method=8, encrypt=True, zip64=True),
    ])


def huge_sizes_archive():
    """Items whose Zip64 extra fields declare 2^63 - 1 and 2^64 - 1 bytes: the required
    space must not overflow (a regression input of fuzz_payload)."""
    def declared(name, size):
        local, central = entry(name, b"x", zip64=True)

        def with_size(offset):
            header = central(offset)
            at = header.index(b"\x01\x00\x10\x00") + 4
            return header[:at] + struct.pack("<Q", size) + header[at + 8:]
        return local, with_size
    return assemble([entry(b"Info.txt", b"Title=Huge\n"), declared(b"a.bin", 2**63 - 1),
                     declared(b"b.bin", 2**64 - 1)])


def python_zip():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr("info.TXT", b"Title=From Python\nVersion=0.1\n",
                         compress_type=zipfile.ZIP_DEFLATED)
        archive.writestr("app/app.exe", b"MZ" + b"\x00" * 64, compress_type=zipfile.ZIP_DEFLATED)
    return buffer.getvalue()


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    manifest_folder, payload_folder, switches_folder = sys.argv[1:]
    stub = b"MZ" + b"\x90" * 62 + b"stub data " + MARKER + b"\x00" * 48
    archive = payload_archive()
    payloads = {
        "appended.exe": stub + MARKER + archive,
        "appended-python.exe": stub + MARKER + python_zip(),
        "three-markers.exe": stub + MARKER + MARKER + archive,
        "one-marker.exe": stub + archive,
        "marker-at-end.exe": stub + archive + MARKER,
        "empty-payload.exe": stub + b"x" + MARKER + b"y",
        "setup-dat.zip": archive,
        "bzip2-manifest.exe": stub + MARKER + assemble([
            entry(b"Info.txt", MANIFESTS["typical.txt"] * 50, method=12, encrypt=True),
            entry(b"app.exe", b"MZ" * 300, method=12)]),
        "huge-sizes.exe": stub + MARKER + huge_sizes_archive(),
    }
    # Not written by default (1 MiB): a second marker cut by the search's block boundary.
    if os.environ.get("SETUP_FUZZ_LARGE_SEEDS"):
        pad = 1024 * 1024 - len(stub) - 7
        payloads["block-boundary.exe"] = stub + b"\x00" * pad + MARKER + archive
    for folder, seeds in ((manifest_folder, MANIFESTS), (payload_folder, payloads),
                          (switches_folder, SWITCHES)):
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)
    print("%d manifest, %d payload and %d switch seeds written" %
          (len(MANIFESTS), len(payloads), len(SWITCHES)))


if __name__ == "__main__":
    main()
