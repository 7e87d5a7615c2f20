#!/usr/bin/env python3
"""Writes the uninstaller that an NSIS installer carries, byte for byte.

Usage: nsis-uninstaller.py INSTALLER OUTPUT

For installers compressed as one solid LZMA stream, as ours is. The stream
holds the installer's header and then every file it writes, each after its
length; a signed uninstaller is stored whole, and it is the one file that is
itself an NSIS program. 7-Zip 25 lists no uninstaller for installers that
NSIS 3.10 or later made with a plug-in call before the uninstaller is
written; this reads it all the same.
"""
import lzma
import struct
import sys

SIGNATURE = b"\xef\xbe\xad\xdeNullsoftInst"


def blocks(installer):
    at = installer.find(SIGNATURE)
    if at < 4:
        sys.exit("not an NSIS installer")
    header_size, data_size = struct.unpack_from("<II", installer, at + 16)
    stream = installer[at + 24:at + 24 + data_size]
    props, dict_size = stream[0], struct.unpack_from("<I", stream, 1)[0]
    if props != 0x5D:
        sys.exit("not a solid LZMA installer")
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": dict_size, "lc": 3, "lp": 0, "pb": 2}]
    data = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=filters).decompress(stream[5:])
    offset = 0
    while offset + 4 <= len(data):
        (size,) = struct.unpack_from("<I", data, offset)
        yield data[offset + 4:offset + 4 + size]
        offset += 4 + size


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        installer = f.read()
    # The first block is the installer's own header.
    found = [b for b in list(blocks(installer))[1:] if b[:2] == b"MZ" and SIGNATURE in b]
    if len(found) != 1:
        sys.exit(f"the installer holds {len(found)} uninstallers, not one")
    with open(sys.argv[2], "wb") as f:
        f.write(found[0])


main()
