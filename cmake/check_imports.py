#!/usr/bin/env python3
"""Checks a linked program's import address slots: each one must hold, in the file, what the
loader or the delay-load helper starts from (the RVA of the function's name for an ordinary
import, the address of the lookup thunk for a delay-loaded one). A slot that holds 0 makes the
first call through it jump to address 0.

Usage: check_imports.py NM PROGRAM
"""
import struct
import subprocess
import sys


def sections(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    count = struct.unpack_from("<H", image, pe + 6)[0]
    optional = struct.unpack_from("<H", image, pe + 20)[0]
    magic = struct.unpack_from("<H", image, pe + 24)[0]
    base = struct.unpack_from("<Q" if magic == 0x20B else "<I", image, pe + 24 + (24 if magic == 0x20B else 28))[0]
    table = pe + 24 + optional
    out = []
    for i in range(count):
        name, vsize, rva, rawsize, rawptr = struct.unpack_from("<8sIIII", image, table + 40 * i)
        out.append((name.rstrip(b"\0").decode(), base + rva, max(vsize, rawsize), rawptr))
    return out, 8 if magic == 0x20B else 4


def main():
    nm, program = sys.argv[1], sys.argv[2]
    image = open(program, "rb").read()
    secs, width = sections(image)
    symbols = subprocess.run([nm, program], check=True, capture_output=True, text=True).stdout.split("\n")
    bad, seen = [], 0
    for line in symbols:
        parts = line.split()
        if len(parts) != 3 or parts[1] not in "Ii" or "__imp_" not in parts[2]:
            continue
        address = int(parts[0], 16)
        for name, start, size, rawptr in secs:
            if name == ".idata" and start <= address < start + size:
                seen += 1
                value = int.from_bytes(image[rawptr + address - start:rawptr + address - start + width], "little")
                if value == 0:
                    bad.append(parts[2])
    if not seen:
        print(f"{program}: no import slots found", file=sys.stderr)
        return 1
    if bad:
        print(f"{program}: import slots that hold 0 (a call through them jumps to address 0): "
              + ", ".join(sorted(bad)), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
