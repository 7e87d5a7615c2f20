# shellcheck shell=bash
# What the project's scripts share: packages, build trees, Wine sessions,
# locks, and the Debian releases they know (debian.sh). Sourced, not run, and
# sourcing it only defines: nothing is probed, exported or started until a
# function is called. Everything a session starts is stopped by korvel_cleanup.

KORVEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
KORVEL_BUILD=${KORVEL_BUILD:-$KORVEL_ROOT/build}
KORVEL_LIB=$KORVEL_ROOT/scripts/lib

KORVEL_PACKAGES=(cmake ninja-build g++ googletest g++-mingw-w64-x86-64 g++-mingw-w64-i686
    wine wine64 wine32:i386 fonts-wine xvfb x11-utils imagemagick python3 nsis)

# What the tests need beyond those: the signing test's tools (the signatures'
# checks among them, so that the release tests running side by side never
# install them, and meet on apt's lock), its throwaway PKCS#11 token, strace
# for its trace of the programs that a signing starts, 7-Zip to look inside
# the installer, the locales that korvel_locale generates, and mmdebstrap and
# bubblewrap, which make and enter the reference root.
# Named as Debian 13 names them; korvel_package_name gives the host release's
# names.
# shellcheck disable=SC2034 # the test runners' list
KORVEL_TEST_PACKAGES=(openssl osslsigncode gpg gpg-agent gpgv 7zip softhsm2
    libengine-pkcs11-openssl strace locales mmdebstrap bubblewrap)

# What a clang build needs beyond those: clang and lld of the version that
# cmake/clang-w64-mingw32.cmake names, which Debian 12 and 13 both package,
# the LLVM tools of that version, and clang's sanitizer runtimes for the
# native tree.
KORVEL_CLANG_VERSION=19
# shellcheck disable=SC2034 # test.sh's and .ci/run's
KORVEL_CLANG_PACKAGES=("clang-$KORVEL_CLANG_VERSION" "lld-$KORVEL_CLANG_VERSION"
    "llvm-$KORVEL_CLANG_VERSION" "libclang-rt-$KORVEL_CLANG_VERSION-dev")

# Wine's packages among KORVEL_PACKAGES: without them the Windows programs
# build but no test can run.
KORVEL_WINE_PACKAGES=(wine wine64 wine32:i386 fonts-wine)

# The host locale in which the tests start korvel.exe for a double-byte ANSI
# code page (932 under Wine).
# shellcheck disable=SC2034 # test.sh's
KORVEL_TEST_LOCALE=ja_JP.UTF-8

korvel_log() { printf '== %s\n' "$*" >&2; }

# PATH as the caller of release.sh names it, when this runs in the reference
# root's sandbox, where the checkout is /korvel and its build trees are
# /korvel-build (release.sh says where they are outside).
korvel_shown() {
    local path=$1
    if [ -n "${KORVEL_SHOWN_BUILD:-}" ] && [[ $path == "$KORVEL_BUILD" || $path == "$KORVEL_BUILD"/* ]]; then
        path=$KORVEL_SHOWN_BUILD${path#"$KORVEL_BUILD"}
    elif [ -n "${KORVEL_SHOWN_ROOT:-}" ] && [[ $path == "$KORVEL_ROOT" || $path == "$KORVEL_ROOT"/* ]]; then
        path=$KORVEL_SHOWN_ROOT${path#"$KORVEL_ROOT"}
    fi
    printf '%s\n' "$path"
}

source "$KORVEL_LIB/debian.sh"

# ------------------------------------------------------------------- root

# Whether this script can run a command as root: it is root, or has sudo.
# Says that WHAT needs root when it cannot.
korvel_can_be_root() {
    [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null && return 0
    korvel_log "$1 needs root"
    return 1
}
# Runs a command as root, through sudo when this is not root. sudo resets the
# environment: a variable goes through env.
korvel_as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# ---------------------------------------------------------------- packages

# apt's and dpkg's locks: the front end's and dpkg's own, which apt-get
# install waits for (DPkg::Lock::Timeout), and the package lists' and the
# download cache's, which apt-get update does not wait for (apt 2.6, Debian
# 12): another apt or dpkg holding any of them fails the step at once.
KORVEL_APT_LOCKS=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
    /var/cache/apt/archives/lock)
# How long the package step waits for them: a fresh machine's first upgrades,
# which unattended-upgrades starts in its first minutes, take less.
KORVEL_APT_WAIT_S=1800
KORVEL_APT_SINCE=0

# "LOCK PID NAME" for the first of KORVEL_APT_LOCKS that a process holds;
# fails when none does. /proc/locks names a lock by device and inode, as the
# kernel sees the file: inside an overlay that device is not the one stat
# gives, so a lock is matched by its inode and confirmed by the holder's open
# files where they can be read.
korvel_apt_lock_holder() {
    local file own inode fields pid fd confirmed name
    for file in "${KORVEL_APT_LOCKS[@]}"; do
        own=$(stat -L -c '%d:%i' "$file" 2>/dev/null) || continue
        inode=${own#*:}
        # "N: POSIX ADVISORY WRITE PID MAJ:MIN:INODE START END"; a waiter's
        # line has "->" after the number.
        while read -r -a fields; do
            if [ "${fields[1]}" = "->" ] || [ "${fields[5]##*:}" != "$inode" ]; then
                continue
            fi
            pid=${fields[4]}
            confirmed=yes
            if [ -r "/proc/$pid/fd" ]; then
                confirmed=no
                for fd in "/proc/$pid/fd"/*; do
                    [ "$(stat -L -c '%d:%i' "$fd" 2>/dev/null)" = "$own" ] && confirmed=yes
                done
            fi
            [ "$confirmed" = yes ] || continue
            name=$(cat "/proc/$pid/comm" 2>/dev/null) || name=unknown
            echo "$file $pid $name"
            return 0
        done </proc/locks
    done
    return 1
}

# Waits, saying for what, until no other apt or dpkg holds one of
# KORVEL_APT_LOCKS, or fails once KORVEL_APT_WAIT_S have gone by since
# KORVEL_APT_SINCE (the package step's start).
korvel_apt_wait() {
    local holder said='' file pid name
    while holder=$(korvel_apt_lock_holder); do
        read -r file pid name <<<"$holder"
        if [ $((SECONDS - KORVEL_APT_SINCE)) -ge "$KORVEL_APT_WAIT_S" ]; then
            korvel_log "gave up waiting for another apt or dpkg after $KORVEL_APT_WAIT_S s:" \
                "process $pid ($name) still holds $file"
            return 1
        fi
        if [ "$said" != "$holder" ]; then
            korvel_log "waiting for another apt or dpkg to finish: process $pid ($name)" \
                "holds $file (for up to $KORVEL_APT_WAIT_S s in all)"
            said=$holder
        fi
        sleep 1
    done
}

# Runs an apt or dpkg command as root once no other holds apt's locks, and
# again should another have taken one meanwhile.
korvel_apt() {
    local status
    while korvel_apt_wait; do
        status=0
        korvel_as_root env DEBIAN_FRONTEND=noninteractive "$@" || status=$?
        if [ "$status" -eq 0 ] || ! korvel_apt_lock_holder >/dev/null; then
            return "$status"
        fi
    done
    return 1
}

# Installs whichever of the named packages is missing (by korvel_package_name)
# and this release's archive has; needs root (or sudo) only then. Those that
# the archive does not have go into KORVEL_UNAVAILABLE.
KORVEL_UNAVAILABLE=()
korvel_install_available() {
    local missing=() p
    KORVEL_UNAVAILABLE=()
    for p in "$@"; do
        p=$(korvel_package_name "$p")
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    korvel_can_be_root "installing ${missing[*]}" || return 1
    # Scripts of one checkout that run side by side (CI's two releases) would
    # otherwise meet on apt's lock and fail.
    korvel_lock apt
    korvel_log "installing ${missing[*]}"
    KORVEL_APT_SINCE=$SECONDS
    local status=0 available=() timeout=(-o "DPkg::Lock::Timeout=$KORVEL_APT_WAIT_S")
    if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        korvel_apt dpkg --add-architecture i386 || status=$?
    fi
    [ "$status" -ne 0 ] || korvel_apt apt-get "${timeout[@]}" update -qq || status=$?
    if [ "$status" -eq 0 ]; then
        for p in "${missing[@]}"; do
            if [ -n "$(apt-cache policy "$p" 2>/dev/null | awk '$1 == "Candidate:" && $2 != "(none)"')" ]; then
                available+=("$p")
            else
                KORVEL_UNAVAILABLE+=("$p")
            fi
        done
    fi
    if [ "$status" -eq 0 ] && [ ${#available[@]} -ne 0 ]; then
        korvel_apt apt-get "${timeout[@]}" install -y -qq --no-install-recommends \
            "${available[@]}" </dev/null || status=$?
    fi
    korvel_unlock apt
    return "$status"
}

# Installs whichever of the named packages is missing, or says in one line
# which of them this release's archive does not have, and fails.
korvel_install() {
    korvel_install_available "$@" || return 1
    [ ${#KORVEL_UNAVAILABLE[@]} -eq 0 ] || { korvel_unavailable; return 1; }
}

# The one line that names KORVEL_UNAVAILABLE, and what it means when Wine is
# among them.
korvel_unavailable() {
    local release names supported='' v p why='' n=${#KORVEL_UNAVAILABLE[@]} i
    release=$(. /etc/os-release && echo "${PRETTY_NAME:-this Debian release}")
    names=${KORVEL_UNAVAILABLE[0]}
    for ((i = 1; i < n; i++)); do
        if [ "$i" -eq $((n - 1)) ]; then names+=" or"; else names+=","; fi
        names+=" ${KORVEL_UNAVAILABLE[i]}"
    done
    for v in $(korvel_debian_supported); do
        supported+="${supported:+ and }$v ($(korvel_debian_codename "$v"))"
    done
    for p in "${KORVEL_UNAVAILABLE[@]}"; do
        if [[ " ${KORVEL_WINE_PACKAGES[*]} " == *" $p "* ]]; then
            why=": KORVEL's tests need Wine, which runs its Windows programs"
        fi
    done
    korvel_log "$release has no package $names$why; the README supports Debian $supported"
}

# The project's packages, and any others named.
korvel_packages() {
    korvel_install "${KORVEL_PACKAGES[@]}" "$@"
}

# ------------------------------------------------------------------ locale

# Generates the locale NAME (ja_JP.UTF-8, say) unless the host has it; needs
# root (or sudo) only then. It goes into /etc/locale.gen too, so that a later
# locale-gen keeps it.
korvel_locale() {
    local name=$1 have
    have=$(printf '%s' "$name" | sed 's/UTF-8$/utf8/')
    locale -a 2>/dev/null | grep -qix -- "$have" && return 0
    korvel_can_be_root "generating $name" || return 1
    korvel_log "generating the locale $name"
    grep -qx "$name UTF-8" /etc/locale.gen 2>/dev/null ||
        echo "$name UTF-8" | korvel_as_root tee -a /etc/locale.gen >/dev/null
    korvel_as_root locale-gen >/dev/null
}

# ------------------------------------------------------------ build output

# Runs a command with its output kept in build/logs/NAME.log: quiet while it
# works, shown in full when it fails. The shell's own word for a command
# ended by a signal ("Terminated") goes there too: the signal that the user
# sent is named by whoever got it.
korvel_quietly() {
    local name=$1 log status=0
    shift
    log=$KORVEL_BUILD/logs/${name//\//-}.log
    mkdir -p "$KORVEL_BUILD/logs"
    { "$@" >"$log" 2>&1; } 2>>"$log" || status=$?
    if [ "$status" -ne 0 ]; then
        cat "$log" >&2
        korvel_log "failed: $* (output above, also in $(korvel_shown "$log"))"
        return 1
    fi
}

# ------------------------------------------------------------- build trees

# Configures a build tree unless it was configured with these same arguments
# and that configure finished; so a failed configure, or a new option, is
# done again. The sources are the checkout's, or KORVEL_SOURCE.
korvel_configure() {
    local dir=$1 source=${KORVEL_SOURCE:-$KORVEL_ROOT}
    shift
    local stamp="$dir/.korvel-configure" args
    args=$(printf '%s\n' -S "$source" -G Ninja "$@")
    if [ -f "$dir/build.ninja" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$args" ]; then
        return 0
    fi
    rm -f "$stamp"
    korvel_quietly "configure-${dir#"$KORVEL_BUILD"/}" cmake -S "$source" -B "$dir" -G Ninja "$@"
    printf '%s\n' "$args" >"$stamp"
}

# The compiler of the builds, KORVEL_TOOLCHAIN: gcc (the default, mingw-w64's
# GCC and ld, which build the releases) or clang (LLVM's clang and lld).
korvel_toolchain() {
    case ${KORVEL_TOOLCHAIN:-gcc} in
        gcc | clang) echo "${KORVEL_TOOLCHAIN:-gcc}" ;;
        *)
            korvel_log "KORVEL_TOOLCHAIN=$KORVEL_TOOLCHAIN: gcc or clang"
            return 1
            ;;
    esac
}

# A folder under build/ of the chosen compiler's own (a build tree, a Wine
# prefix, release files): NAME for GCC, clang-NAME for clang, so that runs of
# the two share nothing. korvel_tree gives its path.
korvel_tree_name() {
    case $(korvel_toolchain) in
        gcc) echo "$1" ;;
        clang) echo "clang-$1" ;;
        *) return 1 ;;
    esac
}
korvel_tree() {
    local name
    name=$(korvel_tree_name "$1") || return 1
    echo "$KORVEL_BUILD/$name"
}

# The one way a Windows tree is configured: Release for ARCH (x86_64 or
# i686) with the chosen compiler, and any further options. Every script that
# shares a tree gives the same arguments, so none reconfigures another's tree.
korvel_configure_windows() {
    local dir=$1 arch=$2 source=${KORVEL_SOURCE:-$KORVEL_ROOT} toolchain file options=()
    shift 2
    toolchain=$(korvel_toolchain) || return 1
    file=$source/cmake/toolchain-$arch-w64-mingw32.cmake
    if [ "$toolchain" = clang ]; then
        file=$source/cmake/toolchain-$arch-w64-mingw32-clang.cmake
        # Its release tests check the release files of its own run.
        options=(-DKORVEL_RELEASE_PACKAGES="$(korvel_tree packages)")
    fi
    korvel_configure "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$file" \
        "${options[@]}" "$@"
}

# The native tree, the core modules under AddressSanitizer and UBSan, with the
# host's compiler of the chosen kind.
korvel_configure_native() {
    local dir=$1 options=()
    if [ "$(korvel_toolchain)" = clang ]; then
        options=(-DCMAKE_C_COMPILER="clang-$KORVEL_CLANG_VERSION"
            -DCMAKE_CXX_COMPILER="clang++-$KORVEL_CLANG_VERSION")
    fi
    korvel_configure "$dir" -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=ON "${options[@]}"
}

# Builds the named targets of a tree (all, if none are named).
korvel_build() {
    local dir=$1
    shift
    korvel_log "building ${dir#"$KORVEL_BUILD"/}${1:+: $*}"
    korvel_quietly "build-${dir#"$KORVEL_BUILD"/}" cmake --build "$dir" ${1:+--target "$@"}
}

# Puts the shipped korvel.ico, made by the build tree's korvel_icon target,
# into the program's working directory.
korvel_icon() {
    local dir=$1 build=$2
    korvel_quietly "icon-${build#"$KORVEL_BUILD"/}" cmake --build "$build" --target korvel_icon
    mkdir -p "$dir"
    cp "$build/korvel.ico" "$dir/korvel.ico"
}

# SOURCE_DATE_EPOCH, by default the last commit's time: every time stamp of
# the release files.
korvel_source_date_epoch() {
    echo "${SOURCE_DATE_EPOCH:-$(git -C "$KORVEL_ROOT" log -1 --format=%ct)}"
}

# Builds the 64-bit korvel.exe and puts a copy of it, with the shipped icon,
# into DIR, where it is looked up; and a copy of the desktop keeper into
# build/keepers/, for korvel_wine_session. The program runs from there, so the
# build tree is locked only while it builds.
korvel_program_in() {
    local dir=$1 tree lock
    tree=$(korvel_tree x86_64)
    lock=$(korvel_tree_name x86_64)
    korvel_lock "$lock"
    korvel_configure_windows "$tree" x86_64
    korvel_build "$tree" korvel korvel_desktop_keeper
    korvel_icon "$dir" "$tree"
    cp "$tree/bin/korvel.exe" "$dir/korvel.exe"
    mkdir -p "$KORVEL_BUILD/keepers"
    cp "$tree/bin/korvel_desktop_keeper.exe" "$KORVEL_BUILD/keepers/$(basename "$dir").exe"
    korvel_unlock "$lock"
}

# ------------------------------------------------------------------- locks

# Takes the locks NAME... (each a build tree or a prefix under build/) for as
# long as this script runs, or until korvel_unlock: a second run that needs
# the same waits for it instead of rebuilding or stopping what the first one
# uses.
declare -A KORVEL_LOCKS=()
korvel_lock() {
    local name fd
    mkdir -p "$KORVEL_BUILD"
    for name in "$@"; do
        exec {fd}>"$KORVEL_BUILD/.lock-$name"
        if ! flock -n "$fd"; then
            korvel_log "waiting for another run that uses build/$name"
            flock "$fd"
        fi
        KORVEL_LOCKS[$name]=$fd
    done
}
korvel_unlock() {
    local fd=${KORVEL_LOCKS[$1]:-}
    [ -n "$fd" ] && exec {fd}>&-
    unset "KORVEL_LOCKS[$1]"
}

# Runs a command without this script's locks: what it starts may outlive the
# script (a Wine server, the desktop keeper, what a test started when CTest
# killed it at its bound), and holding a lock it would keep the next run
# waiting for ever.
korvel_unlocked() {
    eval '"$@"'"$(korvel_lock_closes)"
}

# The redirections that close this script's lock files, for eval.
korvel_lock_closes() {
    local fd
    for fd in "${KORVEL_LOCKS[@]}"; do
        printf ' %s>&-' "$fd"
    done
}

# -------------------------------------------------------------------- Wine

# Wine's environment for PREFIX. Everything Wine writes stays in the
# checkout: the prefix, and the desktop menus and file types that its menu
# builder would add under the user's home (disabled, and XDG folders of our
# own besides). What it finds out about the host once is exported, so that
# the programs a session starts (CTest's runner, once a test) need not ask
# again.
korvel_wine_env() {
    export WINEPREFIX=$1
    export WINEDEBUG=-all
    # No prompts to install Mono or Gecko, and no menu entries outside the
    # prefix for the shortcuts that installers make.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    export XDG_CONFIG_HOME=$KORVEL_BUILD/xdg/config
    export XDG_DATA_HOME=$KORVEL_BUILD/xdg/data
    export XDG_CACHE_HOME=$KORVEL_BUILD/xdg/cache
    export KORVEL_WINEPREFIX=$WINEPREFIX
    if [ -z "${KORVEL_SETARCH:-}" ]; then
        # Wine stores Windows file names as bytes in the host's locale:
        # without a UTF-8 one (a bare container has none) a name beyond ASCII
        # cannot be stored. C.UTF-8 is always there on Debian (libc-bin has it).
        if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
            export LC_ALL=C.UTF-8
        fi
        # Wine maps a few pages at fixed addresses (the shared user data among
        # them); now and then a randomised mapping already sits there and the
        # process fails to start ("failed to map the shared user data", about
        # one start in 2,500 here). Without address randomisation, inherited
        # by every process Wine starts, that cannot happen.
        KORVEL_SETARCH=no
        setarch -R true 2>/dev/null && KORVEL_SETARCH=yes
        export KORVEL_SETARCH
    fi
    # The command, for use after timeout and the like; korvel_wine runs it.
    if [ "$KORVEL_SETARCH" = yes ]; then
        KORVEL_WINE=(setarch -R wine)
    else
        KORVEL_WINE=(wine)
    fi
}
korvel_wine() { "${KORVEL_WINE[@]}" "$@"; }

# The prefix that the tests run in: the session's, else the test command's.
korvel_tests_prefix() { echo "${KORVEL_WINEPREFIX:-$KORVEL_BUILD/wine}"; }

# A host path as Wine's programs name it: the root of the file system is Z:.
korvel_windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# Bumped when the prefix's settings change, so old prefixes are brought up
# to date.
KORVEL_PREFIX_VERSION=4

# Makes the prefix once. With "desktop", programs run inside a Wine virtual
# desktop: frames are drawn and windows close in milliseconds without a
# window manager.
korvel_prefix() {
    local prefix=$1 mode=${2:-}
    korvel_wine_env "$prefix"
    [ "$(cat "$prefix/.korvel-ready" 2>/dev/null)" = "$KORVEL_PREFIX_VERSION $mode" ] && return 0
    korvel_log "making Wine prefix $prefix"
    mkdir -p "$prefix"
    korvel_wine wineboot --init >/dev/null 2>&1
    wineserver -w
    # Wine links the prefix's Desktop, Documents, Templates and the like to
    # the user's home; the prefix gets folders of its own instead, so that
    # nothing done in it reaches the home, and nothing in the home shows in it.
    find "$prefix/drive_c/users" -type l -print0 |
        while IFS= read -r -d '' link; do
            rm "$link"
            mkdir "$link"
        done
    # Debian's Wine leaves a new prefix without its own fonts.
    cp -n /usr/share/wine/fonts/* "$prefix/drive_c/windows/Fonts/" 2>/dev/null || true
    # A crash prints its backtrace and ends the process, instead of waiting
    # in a dialog that nobody will answer.
    korvel_wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
        >/dev/null 2>&1
    if [ "$mode" = desktop ]; then
        korvel_wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
        korvel_wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1280x1024 /f \
            >/dev/null 2>&1
    fi
    wineserver -w
    echo "$KORVEL_PREFIX_VERSION $mode" >"$prefix/.korvel-ready"
}

KORVEL_XVFB_PID=
KORVEL_KEEPER_PID=

korvel_have_display() {
    [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1
}

# Starts a private Xvfb, whatever display the user has: test windows stay off
# the user's screen, and the keyboard tests own the focus.
korvel_private_display() {
    local fifo number
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    KORVEL_XVFB_PID=$!
    read -r number <"$fifo"
    rm -f "$fifo"
    export DISPLAY=":$number"
    korvel_log "started Xvfb on $DISPLAY"
}

# The one way a script brings Wine up:
#
#   korvel_wine_session PREFIX DISPLAY KEEPER
#
# makes PREFIX once, finds the display, starts the prefix's server (kept until
# korvel_cleanup, which it sets to run on exit) and its system processes once,
# detached from our output, rather than inside whichever program comes first,
# and holds the desktop open with KEEPER, a korvel_desktop_keeper.exe of the
# prefix's width: Wine closes a desktop a second or two after its last program
# ends, and a program starting as it closes can die of it. DISPLAY is
#
#   private    a private Xvfb, programs inside a Wine virtual desktop on it
#   inherited  the display in DISPLAY, programs inside a virtual desktop
#   user       the display in DISPLAY, programs in windows of their own
# shellcheck disable=SC2034 # keeper is read in the eval below
korvel_wine_session() {
    local prefix=$1 display=$2 keeper=$3 mode=desktop
    [ "$display" = user ] && mode=
    trap korvel_cleanup EXIT
    korvel_prefix "$prefix" "$mode"
    if [ "$display" = private ]; then
        korvel_private_display
    elif ! korvel_have_display; then
        korvel_log "no display${DISPLAY:+ at $DISPLAY} for the Wine session"
        return 1
    fi
    # A server left from a program run by hand ends on its own when idle;
    # wait for that rather than fail to start ours.
    wineserver -w
    korvel_unlocked wineserver -p
    korvel_unlocked "${KORVEL_WINE[@]}" rundll32.exe user32.dll,GetDesktopWindow </dev/null \
        >/dev/null 2>&1 || true
    # A command of its own in the background, not a shell of ours that would
    # wait for it holding the locks; korvel_cleanup ends it.
    eval 'setsid "${KORVEL_WINE[@]}" "$keeper" </dev/null >/dev/null 2>&1'"$(korvel_lock_closes)"' &'
    KORVEL_KEEPER_PID=$!
}

# Stops only what this run started: the prefix's Wine server, with the
# programs it serves, the desktop keeper and our Xvfb. The keeper by its
# process id as well: one still starting would meet no server and bring one up
# again, which then ends on its own once the keeper has gone.
korvel_cleanup() {
    if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
        wineserver -k 2>/dev/null || true
    fi
    if [ -n "$KORVEL_KEEPER_PID" ]; then
        kill -KILL "$KORVEL_KEEPER_PID" 2>/dev/null || true
        wait "$KORVEL_KEEPER_PID" 2>/dev/null || true
    fi
    if [ -n "$KORVEL_XVFB_PID" ]; then
        kill "$KORVEL_XVFB_PID" 2>/dev/null || true
        wait "$KORVEL_XVFB_PID" 2>/dev/null || true
    fi
}
