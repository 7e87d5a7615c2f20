# shellcheck shell=bash
# The reference environment of a release: the one Debian release, with its
# packages at the versions it had, in which the release files are built, so
# that anyone can make the same bytes on any host. Sourced by release.sh
# (after common.sh).

# The release that scripts/lib/debian.sh names the reference (docs/release.md
# says why).
KORVEL_REFERENCE_DEBIAN=$(korvel_debian_reference)

# What shapes the release's bytes: the compilers, linkers and their runtime
# libraries, CMake and Ninja, Python (the icon, the zips, the signatures),
# NSIS and the tools package.sh runs. Their dependencies are recorded too.
# (git, which only names the commit, comes with the root.)
KORVEL_RELEASE_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64 g++-mingw-w64-i686 python3 nsis
    tar sed coreutils)

# What each mode needs beyond those: --verify diffoscope, --sign
# osslsigncode, gpg and a token's engine, --sign and --attach the checks of
# the signatures (osslsigncode, with openssl to read their certificates) and
# of SHA256SUMS.asc (gpgv, with gpg to read the key). The reference
# environment has them all from the start.
KORVEL_VERIFY_PACKAGES=(diffoscope-minimal)
KORVEL_SIGN_PACKAGES=(osslsigncode openssl gpg gpg-agent gpgv libengine-pkcs11-openssl)
# shellcheck disable=SC2034 # release.sh's
KORVEL_ATTACH_PACKAGES=(osslsigncode openssl gpg gpgv)
KORVEL_REFERENCE_PACKAGES=("${KORVEL_RELEASE_PACKAGES[@]}" "${KORVEL_VERIFY_PACKAGES[@]}"
    "${KORVEL_SIGN_PACKAGES[@]}")

# Marks a root made for the purpose, or a system set up as one.
KORVEL_REFERENCE_MARK=/etc/korvel-reference

# Whether this system is the reference environment itself.
korvel_reference_here() {
    [ "$(cat "$KORVEL_REFERENCE_MARK" 2>/dev/null)" = "debian-$KORVEL_REFERENCE_DEBIAN" ]
}

# The packages whose versions shape the release's bytes, as patterns: the
# compilers and binutils for Windows with their runtime and the libraries
# GCC computes with, CMake, Ninja, NSIS, Python (the icon, the zips, the
# signatures) with zlib, and the shell and tools package.sh runs. --verify
# and --attach refuse an environment where one of them differs from the
# record; any other difference is only reported.
KORVEL_RELEASE_HELD=('*mingw-w64*' cmake cmake-data ninja-build nsis nsis-common python3
    python3-minimal 'python3.[0-9]*' 'libpython3.[0-9]*' zlib1g libgmp10 libmpfr6 libmpc3
    'libisl[0-9]*' tar coreutils sed findutils bash libc6)

# Every installed package, essential ones included, one "name (= version)"
# a line, sorted; a package of another architecture as name:arch.
korvel_reference_packages() {
    local native
    native=$(dpkg --print-architecture)
    dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${Architecture}\t${Version}\n' |
        awk -F'\t' -v native="$native" '$1 ~ /^ii/ {
            name = ($3 == native || $3 == "all") ? $2 : $2 ":" $3
            print name " (= " $4 ")" }' | LC_ALL=C sort
}

# The state of the Debian archive that the packages came from: the point
# release, and each Debian suite that apt knows: its code name, suite,
# version and Date.
korvel_reference_archive() {
    local f
    echo "Point-Release: $(cat /etc/debian_version)"
    echo "Archive:"
    for f in /var/lib/apt/lists/*_InRelease; do
        [ -f "$f" ] || continue
        awk '/^(MD5Sum|SHA256):/ { exit }
             /^Origin:/ { origin = $2 } /^Suite:/ { suite = $2 } /^Codename:/ { name = $2 }
             /^Version:/ { v = $2 } /^Date:/ { sub(/^Date: /, ""); date = $0 }
             END { if (origin == "Debian")
                       printf " %s (%s) %s, %s\n", name, suite, (v ? v : "-"), date }' "$f"
    done | LC_ALL=C sort
}

# What the environment in use is called in a record.
korvel_reference_name() {
    (. /etc/os-release && echo "Debian ${VERSION_ID%%.*} (${VERSION_CODENAME:-unknown}), $(dpkg --print-architecture)")
}

# Writes the record of a release of VERSION built here from COMMIT with
# SOURCE_DATE_EPOCH: what it was built from, the system, the archive's state
# and every package. TREE and EPOCH say whether the work tree and the time
# were the commit's; the lines are given as they should read. The field
# names are the project's own.
korvel_reference_record() {
    local version=$1 commit=$2 tree=$3 epoch=$4
    echo "Korvel-Record: 2"
    echo "Source: korvel"
    echo "Version: $version"
    echo "Commit: $commit"
    echo "Work-Tree: $tree"
    echo "Source-Date-Epoch: $epoch"
    echo "System: $(korvel_reference_name)"
    korvel_reference_archive
    echo "Packages:"
    korvel_reference_packages | sed 's/^/ /'
}

# Compares the record RECORD with the environment in use: fails, naming
# them, when a package that shapes the bytes differs; reports any other
# difference.
korvel_reference_compare() {
    local record=$1 here
    here=$(korvel_reference_packages) || return 1
    python3 - "$record" "$(korvel_reference_name)" "$here" "${KORVEL_RELEASE_HELD[@]}" <<'EOF'
import fnmatch, re, sys
record, name, here = sys.argv[1:4]
held = sys.argv[4:]
def parse(lines):
    out = {}
    for line in lines:
        m = re.match(r"\s*(\S+) \(= (\S+)\)$", line)
        if m:
            out[m.group(1)] = m.group(2)
    return out
text = open(record).read()
system = re.search(r"^System: (.*)$", text, re.M)
listed = re.split(r"^Packages:\n", text, maxsplit=1, flags=re.M)
if not system or len(listed) != 2:
    sys.exit("== %s is not a release record: no System or Packages" % record)
theirs, ours = parse(listed[1].splitlines()), parse(here.splitlines())
refused, reported = [], []
if system.group(1) != name:
    refused.append("the system: %s in the record, %s here" % (system.group(1), name))
for p in sorted(set(theirs) | set(ours)):
    if p not in ours:
        line = "%s: %s in the record, not installed here" % (p, theirs[p])
    elif p not in theirs:
        line = "%s: %s here, not in the record" % (p, ours[p])
    elif theirs[p] != ours[p]:
        line = "%s: %s in the record, %s here" % (p, theirs[p], ours[p])
    else:
        continue
    base = p.split(":")[0]
    (refused if any(fnmatch.fnmatchcase(base, h) for h in held) else reported).append(line)
if reported:
    print("== packages that differ from %s, none of which shapes the release's bytes:" % record,
          file=sys.stderr)
    for p in reported:
        print("==   " + p, file=sys.stderr)
if refused:
    print("== this environment is not the one of %s, so it would build other bytes:" % record,
          file=sys.stderr)
    for p in refused:
        print("==   " + p, file=sys.stderr)
    sys.exit(1)
EOF
}

# Makes the reference root ROOT once, whole, with every package that any
# mode needs: in a folder beside it, from the base, with the downloaded
# packages kept in CACHE, and renamed to ROOT only when it is complete. A
# root that is there is used as it is: the runs change nothing in it and
# need no network. With SAVED, a folder of --save-packages, it is made from
# that folder alone (korvel_reference_from_saved), and a root that is there
# must be the environment of SAVED's record.
korvel_reference_root() {
    local root=$1 cache=$2 saved=${3:-} base new
    if [ -f "$root$KORVEL_REFERENCE_MARK" ]; then
        [ -z "$saved" ] || korvel_reference_matches "$root" "$saved"/korvel-*.buildinfo || {
            korvel_log "$root was not made from $saved: give another KORVEL_REFERENCE" \
                "for the root made from it"
            return 1
        }
        return 0
    fi
    new=$root.new
    korvel_log "making the reference environment in $root (kept for the next run)"
    korvel_root_remove "$root" && korvel_root_remove "$new" || return 1
    if [ -n "$saved" ]; then
        korvel_reference_from_saved "$saved" "$new" || return 1
    else
        base=$(dirname "$root")/base-$KORVEL_REFERENCE_DEBIAN
        korvel_root_from_base "$KORVEL_REFERENCE_DEBIAN" "$base" "$new" "$cache" || return 1
        # One state of the archive for every package, debootstrap's included.
        korvel_root_run "$new" / "export DEBIAN_FRONTEND=noninteractive
            { apt-get update -qq && apt-get dist-upgrade -y -qq &&
                apt-get install -y -qq --no-install-recommends ${KORVEL_REFERENCE_PACKAGES[*]}
            } >/var/log/korvel-packages.log 2>&1 || { tail -n 20 /var/log/korvel-packages.log; exit 1; }" ||
            return 1
    fi
    # Where release.sh mounts the checkout and its build trees.
    mkdir "$new/korvel" "$new/korvel-build"
    echo "debian-$KORVEL_REFERENCE_DEBIAN" >"$new$KORVEL_REFERENCE_MARK"
    korvel_root_release "$new" && mv -T "$new" "$root"
}

# Whether the packages installed in ROOT are those of the record RECORD,
# each at its version, no more and no fewer; shows the difference if not.
korvel_reference_matches() {
    local root=$1 record=$2 theirs ours
    [ -f "$record" ] || { korvel_log "no release record $record"; return 1; }
    theirs=$(sed -n '/^Packages:$/,$p' "$record" | sed '1d; s/^ //')
    ours=$(korvel_root_run "$root" / "$(declare -f korvel_reference_packages); korvel_reference_packages")
    [ "$theirs" = "$ours" ] && return 0
    korvel_log "the packages in $root are not those of $record (< the record, > the root):"
    diff <(echo "$theirs") <(echo "$ours") | grep '^[<>]' >&2
    return 1
}

# The layout of a folder of saved packages (docs/release.md, Rebuilding
# from saved packages): the record, the list, the files and apt's indices.
KORVEL_SAVED_LIST=PACKAGES
KORVEL_SAVED_DEBS=debs
KORVEL_SAVED_LISTS=lists
# The keys of the Debian archive, which signed the saved InRelease files.
KORVEL_DEBIAN_KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg

# Makes NEW, a reference root, from SAVED alone, with no network: every file
# checked against SAVED's record first (scripts/lib/saved-packages.py), then
# debootstrap and apt from a repository of the checked copies, and apt's
# indices as they were when the packages were saved, so that the record of
# a build there names the same archive. Its packages must then be the
# record's, exactly.
korvel_reference_from_saved() {
    local saved=$1 new=$2 repo codename keyring=() f
    repo=$new.repo
    codename=$(korvel_debian_codename "$KORVEL_REFERENCE_DEBIAN")
    [ -f "$KORVEL_DEBIAN_KEYRING" ] && keyring=("$KORVEL_DEBIAN_KEYRING")
    [ -n "${keyring[*]}" ] || korvel_log "no $KORVEL_DEBIAN_KEYRING (debian-archive-keyring):" \
        "the saved InRelease files are not checked against Debian's keys"
    rm -rf "$repo"
    korvel_log "checking the packages in $saved against its record"
    python3 "$KORVEL_LIB/saved-packages.py" "$saved" "$repo" "$codename" \
        "$(dpkg --print-architecture)" "${keyring[@]}" || return 1
    korvel_install debootstrap || return 1
    korvel_log "making the root from $saved"
    # The files are checked above, and the repository is unsigned.
    debootstrap --variant=minbase --include=git,ca-certificates --no-check-gpg "$codename" "$new" \
        "file://$repo" >"$new.log" 2>&1 || {
        tail -n 20 "$new.log" >&2
        rm -rf "$repo"
        return 1
    }
    rm -f "$new/etc/apt/sources.list" "$new"/etc/apt/sources.list.d/*
    echo "deb [trusted=yes] file:///korvel-packages $codename main" >"$new/etc/apt/sources.list"
    korvel_root_mount "$new"
    mkdir "$new/korvel-packages"
    mount --bind "$repo" "$new/korvel-packages"
    korvel_root_run "$new" / "export DEBIAN_FRONTEND=noninteractive
        { apt-get update -qq && apt-get install -y -qq --no-install-recommends ${KORVEL_REFERENCE_PACKAGES[*]}
        } >/var/log/korvel-packages.log 2>&1 || { tail -n 20 /var/log/korvel-packages.log; exit 1; }" || {
        rm -rf "$repo"
        return 1
    }
    umount "$new/korvel-packages"
    rmdir "$new/korvel-packages"
    rm -rf "$repo"
    # apt's view of the archive as it was, and the host's sources, as in a
    # root made from the archive.
    find "$new/var/lib/apt/lists" -maxdepth 1 -type f ! -name lock -delete
    rm -f "$new"/var/cache/apt/archives/*.deb "$new"/var/cache/apt/*.bin
    for f in "$saved/$KORVEL_SAVED_LISTS"/*; do
        case $f in
            *_Packages.xz) xz -dc "$f" >"$new/var/lib/apt/lists/$(basename "$f" .xz)" ;;
            *) cp "$f" "$new/var/lib/apt/lists/" ;;
        esac
    done
    korvel_debian_sources "$new" "$KORVEL_REFERENCE_DEBIAN"
    korvel_reference_matches "$new" "$saved"/korvel-*.buildinfo
}

# The file of package NAME of ARCH at VERSION that apt downloaded for ROOT
# into CACHE, or debootstrap into the base it was copied from.
korvel_saved_deb() {
    local root=$1 cache=$2 file dir
    file=${3}_${5//:/%3a}_$4.deb
    for dir in "$cache" "$(dirname "$root")/base-$KORVEL_REFERENCE_DEBIAN/var/cache/apt/archives"; do
        [ -f "$dir/$file" ] && { echo "$dir/$file"; return 0; }
    done
    return 1
}

# Writes into SAVED, a new folder, the files of every package of the root
# ROOT, which must be the environment of RECORD, from CACHE (its apt
# archive) or downloaded: the layout above, with the record and apt's
# indices.
korvel_reference_save() {
    local root=$1 cache=$2 record=$3 saved=$4 new name arch version file missing=() f
    korvel_reference_matches "$root" "$record" || {
        korvel_log "the reference environment is no longer the one of $record"
        return 1
    }
    new=$saved.new
    rm -rf "$new"
    mkdir -p "$new/$KORVEL_SAVED_DEBS" "$new/$KORVEL_SAVED_LISTS"
    korvel_root_run "$root" / \
        "dpkg-query -W -f='\${db:Status-Abbrev}\t\${Package}\t\${Architecture}\t\${Version}\n'" |
        awk -F'\t' '$1 ~ /^ii/ { print $2, $3, $4 }' | LC_ALL=C sort >"$new/installed"
    while read -r name arch version; do
        korvel_saved_deb "$root" "$cache" "$name" "$arch" "$version" >/dev/null ||
            missing+=("$name:$arch=$version")
    done <"$new/installed"
    if [ ${#missing[@]} -ne 0 ]; then
        korvel_log "downloading ${#missing[@]} packages that the root's archive cache lacks"
        korvel_root_run "$root" /var/cache/apt/archives "apt-get download -qq ${missing[*]}" || {
            korvel_log "the archive no longer has them all: save the packages right after the release"
            rm -rf "$new"
            return 1
        }
    fi
    while read -r name arch version; do
        file=$KORVEL_SAVED_DEBS/${name}_${version//:/%3a}_$arch.deb
        cp "$(korvel_saved_deb "$root" "$cache" "$name" "$arch" "$version")" "$new/$file"
        echo "$name $version $arch $(sha256sum "$new/$file" | cut -d' ' -f1) $file"
    done <"$new/installed" >"$new/$KORVEL_SAVED_LIST"
    rm "$new/installed"
    # The indices as apt keeps them (plain or compressed), each as xz.
    for f in "$root"/var/lib/apt/lists/*_InRelease "$root"/var/lib/apt/lists/*_Packages*; do
        [ -f "$f" ] || continue
        name=$(basename "$f")
        case $name in
            *_InRelease) cp "$f" "$new/$KORVEL_SAVED_LISTS/" ;;
            *) /usr/lib/apt/apt-helper cat-file "$f" | xz -c >"$new/$KORVEL_SAVED_LISTS/${name%%_Packages*}_Packages.xz" ;;
        esac
    done
    cp "$record" "$new/"
    mv -T "$new" "$saved"
}

# The files that git tracks in the checkout SOURCE, as they are in its work
# tree, copied into DEST.
korvel_copy_sources() {
    mkdir -p "$2"
    git -C "$1" ls-files -z | (cd "$1" && xargs -0 tar -cf - --) | tar -xf - -C "$2"
}
