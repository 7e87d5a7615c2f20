#!/usr/bin/env python3
"""Checks a folder written by release.sh --save-packages, and makes an apt
repository of it.

Usage: saved-packages.py SAVED REPO CODENAME ARCH [KEYRING]

SAVED holds the record of a release (korvel-VERSION.buildinfo), PACKAGES (one
"name version architecture sha256 file" a line), the .deb files it names, and
lists/: the archive's InRelease files and Packages indices as apt had them
when the reference environment was made. Every package of the record must be
in PACKAGES at the record's version, its file there with the listed SHA-256,
of that package, version and architecture, and, where the saved indices list
that version, with the SHA-256 that the archive gave it; the indices must be
the ones their InRelease lists, and each InRelease signed by a key of KEYRING
when one is given. Anything else is refused, naming the package.

Only then REPO is made: the files, each linked or copied into REPO/pool and
checked there, and the index debootstrap and apt read
(dists/CODENAME/main/binary-ARCH/Packages and a Release listing it). The
checked copies are what the environment is made from, not SAVED's files.
"""

import gzip
import hashlib
import lzma
import os
import re
import shutil
import subprocess
import sys


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def read_record(saved):
    records = [f for f in os.listdir(saved) if re.fullmatch(r"korvel-.*\.buildinfo", f)]
    if len(records) != 1:
        sys.exit("== %s holds %s release records (korvel-VERSION.buildinfo), not one"
                 % (saved, len(records) or "no"))
    text = open(os.path.join(saved, records[0])).read()
    listed = re.split(r"^Packages:\n", text, maxsplit=1, flags=re.M)
    if len(listed) != 2:
        sys.exit("== %s/%s is not a release record: no Packages" % (saved, records[0]))
    packages = {}
    for line in listed[1].splitlines():
        m = re.fullmatch(r"\s*(\S+) \(= (\S+)\)", line)
        if m:
            packages[m.group(1)] = m.group(2)
    return packages


def read_list(saved):
    listed = {}
    path = os.path.join(saved, "PACKAGES")
    if not os.path.isfile(path):
        sys.exit("== no %s: the list of the saved packages" % path)
    for number, line in enumerate(open(path), 1):
        fields = line.split()
        if len(fields) != 5:
            sys.exit("== %s, line %d: not \"name version architecture sha256 file\"" %
                     (path, number))
        name, version, arch, digest, file = fields
        listed[name, arch] = (version, digest, file)
    return listed


def open_index(path):
    if path.endswith(".xz"):
        return lzma.open(path, "rb").read()
    if path.endswith(".gz"):
        return gzip.open(path, "rb").read()
    return open(path, "rb").read()


def stanzas(text):
    for block in re.split(r"\n\s*\n", text):
        fields, key = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t"):
                if key:
                    fields[key] += "\n" + line
            elif ":" in line:
                key, value = line.split(":", 1)
                fields[key] = value.strip()
        if fields:
            yield fields, block.strip("\n")


def archive_sums(saved, keyring, refused):
    """The SHA-256 and the entry that the saved indices give each (package,
    version, architecture), once the indices are checked against their
    InRelease. The entry has the archive's priority, which debootstrap
    chooses by and which can differ from the one inside the file."""
    lists = os.path.join(saved, "lists")
    names = sorted(os.listdir(lists)) if os.path.isdir(lists) else []
    releases = [n for n in names if n.endswith("_InRelease")]
    if not releases:
        refused.append("%s holds no InRelease file: the archive's state is unknown" % lists)
        return {}
    sums = {}
    for release in releases:
        path = os.path.join(lists, release)
        if keyring:
            check = subprocess.run(["gpgv", "--keyring", keyring, path],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if check.returncode != 0:
                refused.append("%s is not signed by a key of %s" % (path, keyring))
                continue
        text = open(path, encoding="utf-8", errors="replace").read()
        section = re.search(r"^SHA256:\n((?:[ \t].*\n)+)", text, re.M)
        listed = {}
        for line in (section.group(1).splitlines() if section else []):
            digest, _, name = line.split()
            listed[name] = digest
        prefix = release[: -len("InRelease")]
        for index in names:
            if not index.startswith(prefix) or "_Packages" not in index:
                continue
            inner = re.sub(r"\.(xz|gz)$", "", index[len(prefix):]).replace("_", "/")
            data = open_index(os.path.join(lists, index))
            if listed.get(inner) != hashlib.sha256(data).hexdigest():
                refused.append("%s is not the %s that %s lists" % (index, inner, release))
                continue
            for fields, block in stanzas(data.decode("utf-8", "replace")):
                key = (fields.get("Package"), fields.get("Version"), fields.get("Architecture"))
                if "SHA256" in fields:
                    sums[key] = (fields["SHA256"], block)
    return sums


def control(path):
    out = subprocess.run(["dpkg-deb", "-f", path], capture_output=True, text=True)
    return out.stdout if out.returncode == 0 else None


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    saved, repo, codename, native = sys.argv[1:5]
    keyring = sys.argv[5] if len(sys.argv) == 6 else None
    record = read_record(saved)
    listed = read_list(saved)
    refused = []
    sums = archive_sums(saved, keyring, refused)
    pool = os.path.join(repo, "pool")
    os.makedirs(pool)
    entries = []
    for package in sorted(record):
        version = record[package]
        name, _, foreign = package.partition(":")
        arches = [foreign] if foreign else [native, "all"]
        found = [(a, listed[name, a]) for a in arches if (name, a) in listed]
        what = "%s %s" % (package, version)
        if not found:
            refused.append("%s: not in %s/PACKAGES" % (what, saved))
            continue
        arch, (theirs, digest, file) = found[0]
        if theirs != version:
            refused.append("%s: %s/PACKAGES has version %s" % (what, saved, theirs))
            continue
        source = os.path.join(saved, file)
        if os.path.isabs(file) or ".." in file.split("/") or not os.path.isfile(source):
            refused.append("%s: its file %s is missing" % (what, source))
            continue
        copy = os.path.join(pool, os.path.basename(file))
        try:
            os.link(source, copy)
        except OSError:
            shutil.copyfile(source, copy)
        got = sha256(copy)
        if got != digest:
            refused.append("%s: %s is altered (SHA-256 %s, %s/PACKAGES has %s)"
                           % (what, source, got, saved, digest))
            continue
        archive, entry = sums.get((name, version, arch), (None, None))
        if archive is not None and archive != got:
            refused.append("%s: %s is not the file the archive published (SHA-256 %s, the "
                           "archive's index has %s)" % (what, source, got, archive))
            continue
        fields = control(copy)
        given = dict(re.findall(r"^(Package|Version|Architecture): (\S+)$", fields or "", re.M))
        if given != {"Package": name, "Version": version, "Architecture": arch}:
            refused.append("%s: %s is not that package (%s)" % (what, source, " ".join(
                "%s %s" % kv for kv in sorted(given.items())) or "not a .deb"))
            continue
        filename = "Filename: pool/%s" % os.path.basename(copy)
        if entry:
            entries.append(re.sub(r"^Filename: .*$", filename, entry, flags=re.M) + "\n")
        else:
            entries.append("%s%s\nSize: %d\nSHA256: %s\n" % (
                fields if fields.endswith("\n") else fields + "\n", filename,
                os.path.getsize(copy), got))
    if refused:
        print("== the saved packages in %s are refused:" % saved, file=sys.stderr)
        for line in refused:
            print("==   " + line, file=sys.stderr)
        shutil.rmtree(repo)
        sys.exit(1)
    inner = "main/binary-%s/Packages" % native
    index = os.path.join(repo, "dists", codename, inner)
    os.makedirs(os.path.dirname(index))
    # Each entry ends with an empty line, the last too: debootstrap reads an
    # entry only once that line comes.
    data = "".join(entry + "\n" for entry in entries).encode()
    with open(index, "wb") as f:
        f.write(data)
    with open(os.path.join(repo, "dists", codename, "Release"), "w") as f:
        f.write("Origin: KORVEL saved packages\nSuite: %s\nCodename: %s\nArchitectures: %s\n"
                "Components: main\nSHA256:\n %s %d %s\n"
                % (codename, codename, native, hashlib.sha256(data).hexdigest(), len(data), inner))


if __name__ == "__main__":
    main()
