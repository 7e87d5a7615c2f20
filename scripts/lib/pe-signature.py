#!/usr/bin/env python3
"""Takes an Authenticode signature out of a signed Windows program, or puts
one into the same program unsigned.

Usage: pe-signature.py extract SIGNED.exe SIGNATURE
       pe-signature.py attach UNSIGNED.exe SIGNATURE SIGNED.exe

attach first checks that the signature is one of that very file: the digest
it signs is the file's, the digest of its signed attributes is that of what
it signs, and its signature over those attributes verifies with the
certificate it carries. Whether that certificate is trusted here, or has
expired since, does not matter: the check is that the signature is whole and
of this file, not whom to trust.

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

DIGESTS = {
    "1.3.14.3.2.26": "sha1",
    "2.16.840.1.101.3.4.2.1": "sha256",
    "2.16.840.1.101.3.4.2.2": "sha384",
    "2.16.840.1.101.3.4.2.3": "sha512",
}
MESSAGE_DIGEST = "1.2.840.113549.1.9.4"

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


def der(blob, at=0):
    """The DER element at offset at: (tag, where its value starts, where it
    ends, where its tag is)."""
    if at + 2 > len(blob):
        raise Error("the signature is cut short")
    tag, first = blob[at], blob[at + 1]
    start = at + 2
    if first < 0x80:
        size = first
    else:
        count = first & 0x7F
        if count == 0 or count > 4 or start + count > len(blob):
            raise Error("the signature is not DER")
        size = int.from_bytes(blob[start : start + count], "big")
        start += count
    if start + size > len(blob):
        raise Error("the signature is cut short")
    return tag, start, start + size, at


def children(blob, element):
    """The elements inside a constructed element."""
    _, at, end, _ = element
    out = []
    while at < end:
        child = der(blob, at)
        out.append(child)
        at = child[2]
    return out


def oid(blob, element):
    tag, start, end, _ = element
    if tag != 0x06:
        raise Error("the signature is not laid out as Authenticode")
    value = blob[start:end]
    parts = [value[0] // 40, value[0] % 40]
    n = 0
    for b in value[1:]:
        n = (n << 7) | (b & 0x7F)
        if not b & 0x80:
            parts.append(n)
            n = 0
    return ".".join(map(str, parts))


def authenticode_digest(padded, at, table, name):
    return hashlib.new(name, padded[:at] + padded[at + 4 : table] + padded[table + 8 :]).digest()


def check(padded, at, table, signature):
    """Raises Error saying what is wrong unless signature is a whole
    Authenticode signature of padded (the unsigned file, padded)."""
    try:
        from cryptography import x509
        from cryptography.exceptions import InvalidSignature
        from cryptography.hazmat.primitives import hashes
        from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
    except ImportError:
        raise Error("checking a signature needs Python's cryptography (python3-cryptography)")
    try:
        top = children(signature, der(signature))
        signed_data = children(signature, children(signature, top[1])[0])
        content_info = children(signature, signed_data[2])
        content = children(signature, content_info[1])[0]
        indirect = children(signature, content)
        digest_info = children(signature, indirect[1])
        file_digest_name = DIGESTS.get(oid(signature, children(signature, digest_info[0])[0]))
        file_digest = signature[digest_info[1][1] : digest_info[1][2]]
        certificates = [e for e in signed_data[3:] if e[0] == 0xA0]
        signer = children(signature, children(signature, signed_data[-1])[0])
        issuer_serial = children(signature, signer[1])
        digest_name = DIGESTS.get(oid(signature, children(signature, signer[2])[0]))
        attributes = signer[3]
        if attributes[0] != 0xA0:
            raise Error("the signature has no signed attributes")
        value = signer[5]
    except (IndexError, ValueError):
        raise Error("the signature is not laid out as Authenticode")
    if file_digest_name is None or digest_name is None:
        raise Error("the signature uses a digest this check does not know")
    if authenticode_digest(padded, at, table, file_digest_name) != file_digest:
        raise Error("the signature is not of this file (the file's digest differs)")
    # What the signer signed: the content's value, through the
    # messageDigest attribute.
    signed_digest = None
    for attribute in children(signature, attributes):
        parts = children(signature, attribute)
        if oid(signature, parts[0]) == MESSAGE_DIGEST:
            octets = children(signature, parts[1])[0]
            signed_digest = signature[octets[1] : octets[2]]
    content_digest = hashlib.new(digest_name, signature[content[1] : content[2]]).digest()
    if signed_digest != content_digest:
        raise Error("the signed attributes' messageDigest is not that of the signed content")
    issuer_der = signature[issuer_serial[0][3] : issuer_serial[0][2]]
    serial = int.from_bytes(signature[issuer_serial[1][1] : issuer_serial[1][2]], "big",
                            signed=True)
    certificate = None
    for block in certificates:
        for element in children(signature, block):
            cert = x509.load_der_x509_certificate(
                signature[element[3] : element[2]])
            if cert.serial_number == serial and cert.issuer.public_bytes() == issuer_der:
                certificate = cert
    if certificate is None:
        raise Error("the signature does not carry its signer's certificate")
    # The attributes are signed as a SET, not with their [0] tag.
    start = attributes[3]
    signed_attributes = b"\x31" + signature[start + 1 : attributes[2]]
    algorithm = getattr(hashes, digest_name.upper())()
    key = certificate.public_key()
    try:
        if isinstance(key, rsa.RSAPublicKey):
            key.verify(signature[value[1] : value[2]], signed_attributes, padding.PKCS1v15(),
                       algorithm)
        elif isinstance(key, ec.EllipticCurvePublicKey):
            key.verify(signature[value[1] : value[2]], signed_attributes, ec.ECDSA(algorithm))
        else:
            raise Error("the signer's key is of a kind this check does not know")
    except InvalidSignature:
        raise Error("the signature over the signed attributes does not verify with the"
                    " signer's certificate (%s)" % certificate.subject.rfc4514_string())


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
    # A signature of other bytes, or a damaged one, would make a download
    # that does not verify.
    check(padded, at, table, signature)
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
