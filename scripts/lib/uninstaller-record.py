#!/usr/bin/env python3
"""Gives the uninstaller that makensis wrote a version record of its own.

Usage: uninstaller-record.py UNINSTALLER DESCRIPTION

makensis writes the uninstaller from the installer's own program, resources
and all, so its version record would describe Setup. This sets the record's
FileDescription to DESCRIPTION, in place, and the NSIS check sum after it,
which covers every byte from the 512th up to itself. Run by makensis
(!uninstfinalize) before the uninstaller is signed and packed; the same
file gives the same bytes.
"""

import struct
import sys
import zlib

NSIS_SIGNATURE = b"\xef\xbe\xad\xdeNullsoftInst"
RT_VERSION = 16
# NSIS looks for its header at these steps, and its check sum leaves out the
# first block, where the PE check sum and a signature's entry are.
NSIS_BLOCK = 512
FH_FLAGS_NO_CRC = 4


class Error(Exception):
    pass


def headers(data):
    """The offsets of the optional header and of its data directories."""
    if data[:2] != b"MZ":
        raise Error("not a Windows program")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise Error("not a Windows program")
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    return pe, optional, optional + (96 if magic == 0x10B else 112)


def sections(data):
    """The sections, as (virtual address, virtual size, raw size, raw offset,
    offset of the header), and the offset of the resource directory entry."""
    pe, optional, directories = headers(data)
    count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from(
        "<H", data, pe + 20)[0]
    table = optional + optional_size
    found = []
    for i in range(count):
        at = table + 40 * i
        vsize, va, rsize, raw = struct.unpack_from("<IIII", data, at + 8)
        found.append((va, vsize, rsize, raw, at))
    return found, directories + 2 * 8


def grow(data, found, section, by):
    """Makes the section, the last in the file, BY bytes longer on disk: what
    follows it (NSIS's data) moves on by as much, which NSIS finds at any
    step of 512 bytes."""
    _, optional, directories = headers(data)
    va, vsize, rsize, raw, header = section
    file_alignment = struct.unpack_from("<I", data, optional + 36)[0]
    if by % NSIS_BLOCK or by % file_alignment:
        raise Error("the sections' alignment is not NSIS's")
    if any(s[3] > raw for s in found) or struct.unpack_from("<I", data, directories + 4 * 8)[0]:
        raise Error("the resources are not the last of the program")
    data[raw + rsize:raw + rsize] = b"\0" * by
    struct.pack_into("<I", data, header + 16, rsize + by)
    initialised = struct.unpack_from("<I", data, optional + 8)[0]
    struct.pack_into("<I", data, optional + 8, initialised + by)


def fit_image(data, found, section, vsize):
    """Sets the section's size in memory, and the image's to hold it."""
    _, optional, _ = headers(data)
    va, _, _, _, header = section
    struct.pack_into("<I", data, header + 8, vsize)
    alignment = struct.unpack_from("<I", data, optional + 32)[0]
    image = struct.unpack_from("<I", data, optional + 56)[0]
    needed = (va + vsize + alignment - 1) // alignment * alignment
    struct.pack_into("<I", data, optional + 56, max(image, needed))


def to_offset(found, rva):
    for va, vsize, rsize, raw, _ in found:
        if va <= rva < va + max(vsize, rsize):
            return raw + rva - va
    raise Error("an address outside every section")


def version_entry(data, found, directory):
    """The file offset of the version record's data entry."""
    root_rva = struct.unpack_from("<I", data, directory)[0]
    if not root_rva:
        raise Error("no resources")
    root = to_offset(found, root_rva)

    def first(table, wanted=None):
        named, numbered = struct.unpack_from("<HH", data, table + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, table + 16 + 8 * i)
            if wanted is None or name == wanted:
                return target
        raise Error("no version record")

    target = first(root, RT_VERSION)
    for _ in range(2):
        if not target & 0x80000000:
            raise Error("a version record of an unknown layout")
        target = first(root + (target & 0x7FFFFFFF))
    return root + target


def parse(blob, at=0):
    """One block of a version record: key, type, value, children, and where it ends."""
    length, value_length, kind = struct.unpack_from("<HHH", blob, at)
    end = at + length
    key_end = at + 6
    while blob[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = blob[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = blob[value_at:value_at + value_bytes]
    children = []
    child = (value_at + value_bytes + 3) & ~3
    while child < end:
        block, child_end = parse(blob, child)
        children.append(block)
        child = (child_end + 3) & ~3
    return [key, kind, value, children], end


def serialise(block):
    key, kind, value, children = block
    head = key.encode("utf-16-le") + b"\0\0"
    out = bytearray(6) + head
    out += b"\0" * (-len(out) % 4)
    out += value
    value_length = len(value) // 2 if kind == 1 else len(value)
    for child in children:
        out += b"\0" * (-len(out) % 4)
        out += serialise(child)
    struct.pack_into("<HHH", out, 0, len(out), value_length, kind)
    return bytes(out)


def set_description(block, description):
    """Sets every FileDescription below the block; how many there were."""
    key, kind, _, children = block
    if key == "FileDescription" and kind == 1:
        block[2] = (description + "\0").encode("utf-16-le")
        return 1
    return sum(set_description(child, description) for child in children)


def nsis_check_sum(data):
    """The offset of the NSIS check sum, which must be what the file holds."""
    at = NSIS_BLOCK
    while True:
        at = data.find(NSIS_SIGNATURE, at)
        if at < 0:
            raise Error("not an NSIS program")
        header = at - 4
        if header % NSIS_BLOCK == 0:
            break
        at += 1
    flags = struct.unpack_from("<I", data, header)[0]
    following = struct.unpack_from("<I", data, header + 24)[0]
    if flags & FH_FLAGS_NO_CRC:
        return None
    end = header + following - 4
    if struct.unpack_from("<I", data, end)[0] != zlib.crc32(data[NSIS_BLOCK:end]):
        raise Error("its NSIS check sum is not that of its bytes")
    return end


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    path, description = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        data = bytearray(f.read())
    try:
        check_sum = nsis_check_sum(data)
        length = len(data)
        found, directory = sections(data)
        entry = version_entry(data, found, directory)
        rva, size = struct.unpack_from("<II", data, entry)
        at = to_offset(found, rva)
        block, _ = parse(bytes(data[at:at + size]))
        if set_description(block, description) != 1:
            raise Error("not one FileDescription in the version record")
        record = serialise(block)
        if len(record) <= size:
            data[at:at + size] = record + b"\0" * (size - len(record))
        else:
            # After the last resource, in the section's padding, which grows
            # if it is too short.
            section = next(s for s in found if s[0] <= rva < s[0] + s[1])
            va, vsize, rsize, raw, _ = section
            start = (vsize + 3) & ~3
            end = start + len(record)
            if end > rsize:
                grow(data, found, section, (end - rsize + NSIS_BLOCK - 1) // NSIS_BLOCK * NSIS_BLOCK)
            data[raw + start:raw + end] = record
            data[at:at + size] = b"\0" * size
            struct.pack_into("<I", data, entry, va + start)
            fit_image(data, found, section, end)
        struct.pack_into("<I", data, entry + 4, len(record))
        if check_sum is not None:
            # Moved on with NSIS's data, if the resources grew.
            check_sum += len(data) - length
            struct.pack_into("<I", data, check_sum, zlib.crc32(data[NSIS_BLOCK:check_sum]))
    except (Error, struct.error, IndexError, UnicodeDecodeError, StopIteration) as e:
        sys.exit(f"{path}: {e}")
    with open(path, "wb") as f:
        f.write(data)


main()
