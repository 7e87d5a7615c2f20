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

# Marks a root made for the purpose, or a system set up as one: its first
# line names the release; a root's second, the packages it was made with.
KORVEL_REFERENCE_MARK=/etc/korvel-reference

# The mark of a reference root made now.
korvel_reference_mark() {
    echo "debian-$KORVEL_REFERENCE_DEBIAN"
    echo "Packages: ${KORVEL_REFERENCE_PACKAGES[*]}"
}

# Whether this system is the reference environment itself.
korvel_reference_here() {
    [ "$(head -n 1 "$KORVEL_REFERENCE_MARK" 2>/dev/null)" = "debian-$KORVEL_REFERENCE_DEBIAN" ]
}

# Whether ROOT is a reference root made with the packages that the
# reference environment has now: one made with others would give releases
# another record than a root made afresh.
korvel_reference_made() {
    [ "$(cat "$1$KORVEL_REFERENCE_MARK" 2>/dev/null)" = "$(korvel_reference_mark)" ]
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

# What the release's record is called, for release VERSION: a record of the
# project's own, which claims no format of Debian's.
korvel_reference_record_name() { echo "korvel-$1-build-record.txt"; }

# Makes the reference root ROOT once, whole, with every package that any
# mode needs: by mmdebstrap, in one step from one state of the archive, into
# a folder beside it that becomes ROOT only once it is complete; the
# downloaded packages are kept in CACHE, for --save-packages. A root that is
# there is used as it is: the runs change nothing in it and need no network.
# With SAVED, a folder of --save-packages, it is made from that folder alone
# (korvel_reference_from_saved), and a root that is there must be the
# environment of SAVED's record. A root made with other packages than the
# reference environment has now is made afresh.
korvel_reference_root() {
    local root=$1 cache=$2 saved=${3:-} new=$1.new record sources=() codename
    if korvel_reference_made "$root"; then
        [ -z "$saved" ] && return 0
        record=$(korvel_saved_record "$saved") || return 1
        korvel_reference_matches "$root" "$record" && return 0
        korvel_log "$root was not made from $saved: give another KORVEL_REFERENCE for the root" \
            "made from it"
        return 1
    elif [ -e "$root" ]; then
        korvel_log "$root was made with other packages than the reference environment has now"
    fi
    korvel_log "making the reference environment in $root (kept for the next run)"
    korvel_root_remove "$new" && korvel_root_remove "$root" || return 1
    if [ -n "$saved" ]; then
        korvel_reference_from_saved "$saved" "$new" || return 1
    else
        codename=$(korvel_debian_codename "$KORVEL_REFERENCE_DEBIAN") || return 1
        readarray -t sources < <(korvel_debian_sources "$KORVEL_REFERENCE_DEBIAN")
        mkdir -p "$cache" || return 1
        # apt's lists stay: they are the archive's state that the record names.
        korvel_root_make "$new" "$codename" \
            --include="$(IFS=,; echo "${KORVEL_REFERENCE_PACKAGES[*]}")" \
            --skip=essential/unlink,cleanup/apt/lists \
            --customize-hook="cp \"\$1\"/var/cache/apt/archives/*.deb $(printf %q "$cache")/" \
            -- "${sources[@]}" || { korvel_root_failed "$new"; return 1; }
    fi
    # Where release.sh binds the checkout and its build trees; and the
    # project's sources, which a root made from saved packages did not
    # fetch from.
    mkdir "$new/korvel" "$new/korvel-build" &&
        korvel_debian_sources "$KORVEL_REFERENCE_DEBIAN" >"$new/etc/apt/sources.list" &&
        korvel_reference_mark >"$new$KORVEL_REFERENCE_MARK" &&
        mv -T "$new" "$root" && mv "$new.log" "$root.log"
}

# The sandbox of a build in the reference root ROOT, as KORVEL_SANDBOX
# (korvel_sandbox): the root read-only, the checkout CHECKOUT as /korvel and
# its build trees BUILD as /korvel-build, the network cut unless NETWORK is
# yes, the command its first process, so that it gets the signals sent to
# it, and OPTIONS besides. It runs in /korvel.
korvel_reference_sandbox() {
    local root=$1 checkout=$2 build=$3 network=$4 options=()
    shift 4
    options=(--bind "$checkout" /korvel --bind "$build" /korvel-build
        --setenv KORVEL_BUILD /korvel-build --setenv KORVEL_SANDBOXED root
        --setenv KORVEL_SHOWN_ROOT "$checkout" --setenv KORVEL_SHOWN_BUILD "$build")
    [ "$network" = yes ] || options+=(--unshare-net)
    korvel_sandbox "$root" ro "${options[@]}" "$@" --as-pid-1 --chdir /korvel
}

# Whether the packages installed in ROOT are those of the record RECORD,
# each at its version, no more and no fewer; shows the difference if not.
korvel_reference_matches() {
    local root=$1 record=$2 theirs ours
    [ -f "$record" ] || { korvel_log "no release record $record"; return 1; }
    theirs=$(sed -n '/^Packages:$/,$p' "$record" | sed '1d; s/^ //')
    ours=$(korvel_root_run "$root" ro / \
        "$(declare -f korvel_reference_packages); korvel_reference_packages" --unshare-net) ||
        return 1
    [ "$theirs" = "$ours" ] && return 0
    korvel_log "the packages in $root are not those of $record (< the record, > the root):"
    diff <(echo "$theirs") <(echo "$ours") | grep '^[<>]' >&2
    return 1
}

# A folder of saved packages (docs/release.md, Rebuilding from saved
# packages) is a mirror of the two archives that apt reads as it is: each
# suite's InRelease and Packages index, as they were when the reference root
# was made, and in pool/ the .deb file of every package of the record.
KORVEL_SAVED_ARCHIVE=debian
KORVEL_SAVED_SECURITY=debian-security

# The record in the saved folder SAVED, which must hold one.
korvel_saved_record() {
    local records=("$1"/korvel-*-build-record.txt)
    if [ ${#records[@]} -ne 1 ] || [ ! -f "${records[0]}" ]; then
        korvel_log "$1 holds no release record (korvel-VERSION-build-record.txt), or more than one"
        return 1
    fi
    echo "${records[0]}"
}

# Makes NEW, a reference root, from SAVED alone, with no network: mmdebstrap
# from the folder as a mirror (copy://), so that apt checks each InRelease
# against Debian's keys, each index against its InRelease and each .deb
# against its index, as it does online. Its packages must then be the
# record's, exactly. A refusal by apt is told in one line for each package
# or suite, as korvel_saved_refused does.
korvel_reference_from_saved() {
    local saved=$1 new=$2 record sources=() codename uri
    record=$(korvel_saved_record "$saved") || return 1
    if [ ! -d "$saved/$KORVEL_SAVED_ARCHIVE/dists" ]; then
        korvel_log "$saved holds no $KORVEL_SAVED_ARCHIVE/dists: it is not a folder of" \
            "release.sh --save-packages"
        return 1
    fi
    codename=$(korvel_debian_codename "$KORVEL_REFERENCE_DEBIAN") || return 1
    uri=copy://${saved// /%20}
    readarray -t sources < <(korvel_debian_sources "$KORVEL_REFERENCE_DEBIAN" \
        "$uri/$KORVEL_SAVED_ARCHIVE" "$uri/$KORVEL_SAVED_SECURITY")
    korvel_log "making the root from $saved, every file checked by apt"
    # The saved security suite's InRelease is out of date within days; its
    # signature is what vouches for it.
    if ! korvel_root_make "$new" "$codename" \
        --include="$(IFS=,; echo "${KORVEL_REFERENCE_PACKAGES[*]}")" --skip=cleanup/apt/lists \
        --aptopt='Acquire::Check-Valid-Until "false"' -- "${sources[@]}"; then
        korvel_saved_refused "$saved" "$new.log"
        return 1
    fi
    korvel_reference_matches "$new" "$record"
}

# Says, in one line each, what apt refused in the saved folder SAVED, from
# mmdebstrap's LOG: the package and why for a .deb, the file and why for an
# index, the suite for a signature (in the words of Debian 12's apt and of
# 13's); or the end of LOG when it names none.
korvel_saved_refused() {
    local saved=$1 log=$2 lines
    lines=$(awk -v saved="$saved" '
        function unquote(s) { gsub(/%3a/, ":", s); gsub(/%2b/, "+", s); gsub(/%7e/, "~", s); return s }
        {
            at = index($0, "copy:")
            if (!at) next
            rest = substr($0, at + 5)
            sub(/^\/*/, "/", rest)
            if (substr(rest, 1, length(saved) + 1) != saved "/") next
            rest = substr(rest, length(saved) + 2)
        }
        /Failed to fetch/ {
            file = rest; sub(/ .*/, "", file)
            why = rest; sub(/^[^ ]* */, "", why)
            if (seen[file]++) next
            # apt 2.6 says "Hash Sum mismatch" where apt 3.0 says "Undetermined Error".
            what = "is not the file that the archive listed"
            if (why ~ /No such file|not found|Failed to stat/) what = "is missing"
            if (file ~ /\.deb$/) {
                n = split(file, part, "/"); split(part[n], name, "_")
                printf "==   %s %s: %s/%s %s (apt: %s)\n", name[1], unquote(name[2]), saved,
                    unquote(file), what, why
            } else
                printf "==   %s/%s %s (apt: %s)\n", saved, file, what, why
        }
        /GPG error|signature verification failed/ {
            split(rest, where, " ")
            why = rest; sub(/^[^:]*: */, "", why)
            printf "==   %s/%s/dists/%s/InRelease is not signed by a key of Debian'"'"'s archive (apt: %s)\n",
                saved, where[1], where[2], why
        }' "$log")
    korvel_log "the saved packages in $saved are refused:"
    if [ -n "$lines" ]; then
        echo "$lines" >&2
    else
        tail -n 20 "$log" >&2
    fi
}

# Writes into SAVED, a new folder, the mirror of korvel_reference_from_saved
# for the root ROOT, which must be the environment of RECORD: each package's
# file from CACHE (its download cache) or, if it is not there, downloaded,
# and checked against the SHA-256 that the root's indices give it; the
# InRelease files and indices from the root's lists; and the record.
korvel_reference_save() {
    local root=$1 cache=$2 record=$3 saved=$4 new=$4.new
    korvel_reference_matches "$root" "$record" || {
        korvel_log "the reference environment is no longer the one of $record"
        return 1
    }
    rm -rf "$new"
    mkdir -p "$new" "$cache" || return 1
    korvel_root_run "$root" ro /var/cache/apt/archives "$(declare -f korvel_saved_mirror)
        korvel_saved_mirror /tmp/saved $KORVEL_DEBIAN_ARCHIVE $KORVEL_SAVED_ARCHIVE \
            $KORVEL_DEBIAN_SECURITY $KORVEL_SAVED_SECURITY" \
        --bind "$cache" /var/cache/apt/archives --bind "$new" /tmp/saved || {
        rm -rf "$new"
        return 1
    }
    cp "$record" "$new/" && mv -T "$new" "$saved"
}

# Inside the reference root, in its download cache: writes the mirror into
# OUT, the URIs of the archive ARCHIVE under the folder NAME, those of the
# archive SECURITY under SNAME.
korvel_saved_mirror() {
    local out=$1 archive=$2 name=$3 security=$4 sname=$5 apt uri file hash path missing=() list
    set -o pipefail
    apt=(apt-get -qq -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
    # Each URI as a path under OUT, undone of apt's quoting.
    mirror_path() {
        case $1 in
            "$archive"/*) path=$name/${1#"$archive"/} ;;
            "$security"/*) path=$sname/${1#"$security"/} ;;
            *) echo "== $1 is in neither of the archives" >&2; return 1 ;;
        esac
        path=$(printf '%b' "${path//%/\\x}")
    }
    dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}=${Version}\n' |
        awk '$1 ~ /^ii/ { print $2 }' >/tmp/installed || return 1
    # From elsewhere: apt lists no file that is in the folder it runs in.
    # shellcheck disable=SC2046 # one package a word
    (cd /tmp && "${apt[@]}" download --print-uris $(cat /tmp/installed)) >/tmp/uris || return 1
    while read -r uri file _ hash; do
        [ -f "$file" ] || missing+=("$(grep -m1 "^${file%%_*}[:=]" /tmp/installed)")
    done </tmp/uris
    if [ ${#missing[@]} -ne 0 ]; then
        echo "== downloading ${#missing[@]} packages that the download cache lacks" >&2
        "${apt[@]}" download "${missing[@]}" || {
            echo "== the archive no longer has them all: save the packages right after the release" >&2
            return 1
        }
    fi
    while read -r uri file _ hash; do
        mirror_path "${uri//\'/}" || return 1
        if [ "$(sha256sum <"$file" | cut -d' ' -f1)" != "${hash#SHA256:}" ]; then
            echo "== $PWD/$file is not the file that the archive listed" >&2
            return 1
        fi
        mkdir -p "$out/$(dirname "$path")" && cp "$file" "$out/$path" || return 1
    done </tmp/uris
    # shellcheck disable=SC2016 # apt's fields
    "${apt[@]}" indextargets --format '$(URI) $(FILENAME)' 'Created-By: Packages' >/tmp/lists ||
        return 1
    while read -r uri list; do
        mirror_path "$uri" || return 1
        mkdir -p "$out/$(dirname "$path")" &&
            /usr/lib/apt/apt-helper cat-file "$list" >"$out/$path" &&
            cp "${list%_*_binary-*}_InRelease" "$out/${path%/*/binary-*}/InRelease" || return 1
    done </tmp/lists
}

# The files that git tracks in the checkout SOURCE, as they are in its work
# tree, copied into DEST.
korvel_copy_sources() {
    mkdir -p "$2"
    git -C "$1" ls-files -z | (cd "$1" && xargs -0 tar -cf - --) | tar -xf - -C "$2"
}
