#!/usr/bin/env python3
"""The workstation's writable static data stays small: the sanitizer build's
leak checker reads all of it, page by page, at the exit of every program
built on the stack (each test program and each run of the workstation), so a
large buffer there costs every run its pages. Such a buffer lives in pages of
its own (unscanned_pages). On failure the largest objects are named."""
import subprocess
import sys

LIMIT = 8 << 20
program = sys.argv[1]

segments = subprocess.run(["readelf", "-lW", program], capture_output=True, text=True,
                          check=True).stdout
writable = 0
for line in segments.splitlines():
    fields = line.split()
    # LOAD Offset VirtAddr PhysAddr FileSiz MemSiz Flg Align
    if fields[:1] == ["LOAD"] and "W" in "".join(fields[6:-1]):
        writable += int(fields[5], 16)
if writable == 0:
    print(f"no writable segment found in {program}:\n{segments}")
    sys.exit(1)
if writable > LIMIT:
    symbols = subprocess.run(["nm", "-C", "--size-sort", "-S", program], capture_output=True,
                             text=True, check=True).stdout.splitlines()
    data = [s for s in symbols if len(s.split()) >= 4 and s.split()[2] in "bBdD"]
    print(f"{program}: {writable} bytes of writable static data, more than {LIMIT}; the largest:")
    print("\n".join(data[-10:]))
    sys.exit(1)
print(f"{writable} bytes of writable static data")
