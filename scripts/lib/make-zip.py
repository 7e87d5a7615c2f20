#!/usr/bin/env python3
"""Writes a zip whose bytes depend only on the files' contents.

Usage: make-zip.py OUTPUT.zip EPOCH FOLDER FILE...

The archive holds one folder, FOLDER's name, with the FILEs in the order given.
Every entry carries EPOCH (seconds, UTC, as SOURCE_DATE_EPOCH) as its time and
fixed permissions; nothing of the files' own times, owners or order on disk.
"""

import os
import sys
import time
import zipfile


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    output, epoch, folder, files = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
    stamp = time.gmtime(epoch)[:6]
    root = os.path.basename(os.path.normpath(folder))
    with zipfile.ZipFile(output, "w") as z:
        entry = zipfile.ZipInfo(root + "/", stamp)
        entry.create_system = 3  # Unix, so that the permissions below are read
        entry.external_attr = (0o40755 << 16) | 0x10  # and the DOS directory flag
        z.writestr(entry, b"")
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            entry = zipfile.ZipInfo(root + "/" + name, stamp)
            entry.create_system = 3
            entry.external_attr = 0o100644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(entry, data, compresslevel=9)


if __name__ == "__main__":
    main()
