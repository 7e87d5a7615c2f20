#!/usr/bin/env python3
"""Takes an Authenticode signature out of a signed Windows program, or puts
one into the same program unsigned.

Usage: pe-signature.py extract SIGNED.exe SIGNATURE
       pe-signature.py attach UNSIGNED.exe SIGNATURE SIGNED.exe

The signature is the PKCS#7 SignedData as DER, nothing else. A signed program
is its unsigned bytes, zero-padded to 8 bytes, then the signature as the one
entry of the certificate table, with the header's table entry and checksum
set: exactly what the signing tool writes, so that attaching a published
signature to a rebuilt program gives the signed download byte for byte,
whichever version of the tool signed it.
"""

import hashlib
import struct
import sys

WIN_CERT_REVISION_2_0 = 0x0200
WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002


class Error(Exception):
    pass


def layout(data):
    """The offsets of the checksum and of the certificate table's entry."""
    if data[:2] != b"MZ" or len(data) < 0x40:
        raise Error("not a Windows program")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe : pe + 4] != b"PE\0\0":
        raise Error("not a Windows program")
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    if magic == 0x10B:
        directories = optional + 96
    elif magic == 0x20B:
        directories = optional + 112
    else:
        raise Error("unknown optional header")
    count = struct.unpack_from("<I", data, directories - 4)[0]
    if count < 5:
        raise Error("no certificate table entry")
    return optional + 64, directories + 4 * 8


def checksum(data, at):
    """The PE checksum: 16-bit one's-complement sum of the file, its own
    field left out, plus the file's length."""
    words = data[:at] + b"\0\0\0\0" + data[at + 4 :]
    if len(words) % 2:
        words += b"\0"
    total = sum(struct.unpack("<%dH" % (len(words) // 2), words))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def der_length(blob):
    """The length of the DER element at the start of blob."""
    if len(blob) < 2 or blob[0] != 0x30:
        raise Error("not a DER signature")
    if blob[1] < 0x80:
        return 2 + blob[1]
    size = blob[1] & 0x7F
    if size == 0 or size > 4 or len(blob) < 2 + size:
        raise Error("not a DER signature")
    return 2 + size + int.from_bytes(blob[2 : 2 + size], "big")


def extract(signed):
    _, table = layout(signed)
    offset, size = struct.unpack_from("<II", signed, table)
    if size == 0:
        raise Error("not signed")
    if offset + size != len(signed):
        raise Error("the certificate table is not at the end of the file")
    length, revision, kind = struct.unpack_from("<IHH", signed, offset)
    if revision != WIN_CERT_REVISION_2_0 or kind != WIN_CERT_TYPE_PKCS_SIGNED_DATA:
        raise Error("not an Authenticode signature")
    if length != size:
        raise Error("more than one signature")
    blob = signed[offset + 8 : offset + length]
    return blob[: der_length(blob)]


def attach(unsigned, signature):
    at, table = layout(unsigned)
    if struct.unpack_from("<II", unsigned, table) != (0, 0):
        raise Error("already signed")
    if der_length(signature) != len(signature):
        raise Error("not a DER signature")
    padded = bytearray(unsigned + b"\0" * (-len(unsigned) % 8))
    # The signature holds the SHA-256 of the program, as Authenticode takes
    # it: everything but the checksum and the table's entry. A signature of
    # other bytes would make a download that no rebuild matches.
    digest = hashlib.sha256(
        padded[:at] + padded[at + 4 : table] + padded[table + 8 :]).digest()
    if b"\x04\x20" + digest not in signature:
        raise Error("the signature is not of this file")
    entry = signature + b"\0" * (-len(signature) % 8)
    size = 8 + len(entry)
    struct.pack_into("<II", padded, table, len(padded), size)
    padded += struct.pack("<IHH", size, WIN_CERT_REVISION_2_0,
                          WIN_CERT_TYPE_PKCS_SIGNED_DATA) + entry
    struct.pack_into("<I", padded, at, checksum(padded, at))
    return bytes(padded)


def main():
    args = sys.argv[1:]
    try:
        if len(args) == 3 and args[0] == "extract":
            with open(args[1], "rb") as f:
                blob = extract(f.read())
            with open(args[2], "wb") as f:
                f.write(blob)
        elif len(args) == 4 and args[0] == "attach":
            with open(args[1], "rb") as f:
                unsigned = f.read()
            with open(args[2], "rb") as f:
                signature = f.read()
            signed = attach(unsigned, signature)
            with open(args[3], "wb") as f:
                f.write(signed)
        else:
            sys.exit(__doc__)
    except Error as e:
        sys.exit("%s: %s" % (args[1], e))


if __name__ == "__main__":
    main()
