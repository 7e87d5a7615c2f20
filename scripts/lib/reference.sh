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

# Marks a root made for the purpose, or a system set up as one.
KORVEL_REFERENCE_MARK=/etc/korvel-reference

# Whether this system is the reference environment itself.
korvel_reference_here() {
    [ "$(cat "$KORVEL_REFERENCE_MARK" 2>/dev/null)" = "debian-$KORVEL_REFERENCE_DEBIAN" ]
}

# The installed packages that the release packages need, themselves
# included, one "name (= version)" a line, sorted: each dependency as the
# first of its alternatives that is installed, a virtual one as a package
# that provides it.
korvel_reference_packages() {
    dpkg-query -W -f='${Package}\t${Architecture}\t${Version}\t${db:Status-Abbrev}\t${Provides}\t${Pre-Depends}, ${Depends}\n' |
        python3 -c '
import re, sys
native = sys.argv[1]
roots = sys.argv[2:]
installed, provides = {}, {}
for line in sys.stdin:
    name, arch, version, status, prov, deps = line.rstrip("\n").split("\t")
    if not status.startswith("ii"):
        continue
    key = (name, arch)
    installed[key] = (version, deps)
    for p in prov.split(","):
        p = re.sub(r"\s*\(.*\)", "", p).strip()
        if p:
            provides.setdefault(p, []).append(key)

def find(name, arch):
    name, _, qualifier = name.partition(":")
    arches = [arch, "all", native] if qualifier in ("", "any") else [qualifier]
    for a in arches:
        if (name, a) in installed:
            return (name, a)
    for a in arches:
        for key in sorted(provides.get(name, [])):
            if key[1] == a:
                return key
    return None

todo = []
for r in roots:
    key = find(r, native)
    if key is None:
        sys.exit("%s is not installed" % r)
    todo.append(key)
seen = set()
while todo:
    key = todo.pop()
    if key in seen:
        continue
    seen.add(key)
    for group in installed[key][1].split(","):
        for alternative in group.split("|"):
            dep = re.sub(r"\s*[\(\[].*", "", alternative).strip()
            if not dep:
                continue
            found = find(dep, key[1])
            if found:
                todo.append(found)
                break
for name, arch in sorted(seen):
    shown = name if arch in (native, "all") else name + ":" + arch
    print("%s (= %s)" % (shown, installed[(name, arch)][0]))
' "$(dpkg --print-architecture)" "${KORVEL_RELEASE_PACKAGES[@]}"
}

# What the environment in use is called in a record.
korvel_reference_name() {
    (. /etc/os-release && echo "Debian ${VERSION_ID%%.*} (${VERSION_CODENAME:-unknown}), $(dpkg --print-architecture)")
}

# Writes the record of a release of VERSION built here from COMMIT with
# SOURCE_DATE_EPOCH, in the manner of a Debian .buildinfo file. TREE and
# EPOCH say whether the work tree and the time were the commit's; the lines
# are given as they should read.
korvel_reference_record() {
    local version=$1 commit=$2 tree=$3 epoch=$4
    echo "Format: 1.0"
    echo "Source: korvel"
    echo "Version: $version"
    echo "Commit: $commit"
    echo "Work-Tree: $tree"
    echo "Source-Date-Epoch: $epoch"
    echo "Environment: $(korvel_reference_name)"
    echo "Installed-Build-Depends:"
    korvel_reference_packages | sed 's/^/ /;$!s/$/,/'
}

# Compares the record RECORD with the environment in use; says which
# packages differ, and fails, if any do.
korvel_reference_compare() {
    local record=$1 here
    here=$(korvel_reference_packages) || return 1
    python3 - "$record" "$(korvel_reference_name)" "$here" <<'EOF'
import re, sys
record, name, here = sys.argv[1:4]
def parse(lines):
    out = {}
    for line in lines:
        m = re.match(r"\s*(\S+) \(= (\S+)\),?$", line)
        if m:
            out[m.group(1)] = m.group(2)
    return out
text = open(record).read()
env = re.search(r"^Environment: (.*)$", text, re.M)
listed = text.split("Installed-Build-Depends:", 1)
if not env or len(listed) != 2:
    sys.exit("== %s is not a release record: no Environment or Installed-Build-Depends" % record)
theirs, ours = parse(listed[1].splitlines()), parse(here.splitlines())
problems = []
if env.group(1) != name:
    problems.append("the environment: %s in the record, %s here" % (env.group(1), name))
for p in sorted(set(theirs) | set(ours)):
    if p not in ours:
        problems.append("%s: %s in the record, not among the packages here" % (p, theirs[p]))
    elif p not in theirs:
        problems.append("%s: %s here, not in the record" % (p, ours[p]))
    elif theirs[p] != ours[p]:
        problems.append("%s: %s in the record, %s here" % (p, theirs[p], ours[p]))
if problems:
    print("== this environment is not the one of %s, so it would build other bytes:" % record,
          file=sys.stderr)
    for p in problems:
        print("==   " + p, file=sys.stderr)
    sys.exit(1)
EOF
}

# Makes the reference root ROOT once (kept under build/, with the downloaded
# packages in CACHE), or brings it up, and mounts what it needs.
korvel_reference_root() {
    local root=$1 cache=$2 base
    base=$(dirname "$root")/base-$KORVEL_REFERENCE_DEBIAN
    if [ ! -f "$root$KORVEL_REFERENCE_MARK" ]; then
        korvel_debian_base "$KORVEL_REFERENCE_DEBIAN" "$base" || return 1
        korvel_log "making the reference environment in $root (kept for the next run)"
        rm -rf "$root"
        cp -a "$base" "$root"
        rm "$root/.korvel-complete"
        korvel_debian_sources "$root" "$KORVEL_REFERENCE_DEBIAN"
    fi
    korvel_root_mount "$root" "$cache"
    if [ ! -f "$root$KORVEL_REFERENCE_MARK" ]; then
        korvel_root_run "$root" / "apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -qq --no-install-recommends ${KORVEL_RELEASE_PACKAGES[*]} \
            >/var/log/korvel-packages.log 2>&1 || { tail -n 20 /var/log/korvel-packages.log; exit 1; }" ||
            return 1
        echo "debian-$KORVEL_REFERENCE_DEBIAN" >"$root$KORVEL_REFERENCE_MARK"
    fi
}
