# shellcheck shell=bash
# Authenticode signatures for the release files, made apart from the files so
# that anyone can attach them to a build of their own. Sourced by package.sh
# (after common.sh); scripts/lib/sign-file runs korvel_sign for makensis.
#
# Two ways, named by KORVEL_SIGN_MODE:
#   sign    signs each file with osslsigncode, keeps its signature and
#           attaches it again to the unsigned file, checking that this gives
#           the very bytes osslsigncode wrote
#   attach  attaches the signature that a signatures file holds to each file
# Either way every signed file is "unsigned bytes + signature", so a rebuild
# with the published signatures attached is the signed download. A signature
# is kept as osslsigncode's extract-signature -pem writes it: the same text
# from Debian 12's osslsigncode 2.5 and Debian 13's 2.9, and read by both
# (2.5's DER extract keeps the file's certificate header, which 2.9's drops
# and neither reads from the other).
#
# The key, for sign, as signing tools take it, from the environment:
#   KORVEL_SIGN_PKCS12          a PKCS#12 (.p12, .pfx) file with the key and
#                               its certificates, or
#   KORVEL_SIGN_PKCS11_MODULE   a PKCS#11 module (.so), with
#   KORVEL_SIGN_PKCS11_KEY      the key's PKCS#11 URI (pkcs11:token=...;object=...)
#   KORVEL_SIGN_CERTS           and the certificate and its chain (PEM)
#   KORVEL_SIGN_PKCS11_ENGINE   (optional) the OpenSSL engine for the module
#   KORVEL_SIGN_PASSWORD_FILE   a file holding the password or PIN, or
#   KORVEL_SIGN_PASSWORD        the password or PIN itself
#   KORVEL_SIGN_TIMESTAMP       (optional) an RFC 3161 time-stamp server's URL
#   KORVEL_GPG_KEY              (optional) an OpenPGP key that signs SHA256SUMS,
#   KORVEL_GPG_PASSPHRASE_FILE  with its passphrase in a file, or
#   KORVEL_GPG_PASSPHRASE       the passphrase itself
# A secret never goes on a command line: tools get it through a file in a
# private folder outside the checkout and the build tree (in
# KORVEL_PRIVATE_TMPDIR, else TMPDIR), removed on exit.

# What each signed file is called in the signatures file, and in the order
# they are signed: the programs go into the zips and the installer, the
# uninstaller into the installer, so the installer comes last.
korvel_signature_names() {
    printf '%s\n' x86_64/korvel.exe i686/korvel.exe uninstall.exe "korvel-$1-setup.exe"
}

# What Windows shows as the program's name in a signed file's details.
korvel_signature_description() {
    case $1 in
        uninstall.exe) echo "KORVEL Uninstall" ;;
        *-setup.exe) echo "KORVEL Setup" ;;
        *) echo "KORVEL" ;;
    esac
}

# Says what is wrong with the key's settings, if anything.
korvel_signing_check() {
    if [ -n "${KORVEL_SIGN_PKCS12:-}" ] && [ -n "${KORVEL_SIGN_PKCS11_MODULE:-}" ]; then
        korvel_log "KORVEL_SIGN_PKCS12 and KORVEL_SIGN_PKCS11_MODULE are both set: give one key"
        return 1
    fi
    if [ -n "${KORVEL_SIGN_PKCS12:-}" ]; then
        [ -r "$KORVEL_SIGN_PKCS12" ] || {
            korvel_log "KORVEL_SIGN_PKCS12: no readable file $KORVEL_SIGN_PKCS12"
            return 1
        }
    elif [ -n "${KORVEL_SIGN_PKCS11_MODULE:-}" ]; then
        [ -r "$KORVEL_SIGN_PKCS11_MODULE" ] || {
            korvel_log "KORVEL_SIGN_PKCS11_MODULE: no readable module $KORVEL_SIGN_PKCS11_MODULE"
            return 1
        }
        [ -n "${KORVEL_SIGN_PKCS11_KEY:-}" ] || {
            korvel_log "KORVEL_SIGN_PKCS11_KEY: the key's pkcs11: URI is missing"
            return 1
        }
        [ -r "${KORVEL_SIGN_CERTS:-}" ] || {
            korvel_log "KORVEL_SIGN_CERTS: the key's certificates (PEM) are missing"
            return 1
        }
    else
        korvel_log "no key to sign with: set KORVEL_SIGN_PKCS12, or KORVEL_SIGN_PKCS11_MODULE," \
            "KORVEL_SIGN_PKCS11_KEY and KORVEL_SIGN_CERTS (docs/release.md, Making a release)"
        return 1
    fi
    if [ -n "${KORVEL_SIGN_PASSWORD_FILE:-}" ] && [ ! -r "$KORVEL_SIGN_PASSWORD_FILE" ]; then
        korvel_log "KORVEL_SIGN_PASSWORD_FILE: no readable file $KORVEL_SIGN_PASSWORD_FILE"
        return 1
    fi
    if [ -n "${KORVEL_GPG_PASSPHRASE_FILE:-}" ] && [ ! -r "$KORVEL_GPG_PASSPHRASE_FILE" ]; then
        korvel_log "KORVEL_GPG_PASSPHRASE_FILE: no readable file $KORVEL_GPG_PASSPHRASE_FILE"
        return 1
    fi
}

# Gets ready to sign (MODE sign) or to attach the signatures in TAR (MODE
# attach) for VERSION, in the private folder made here, and takes the
# secrets out of the environment that the tools inherit. Exported, for
# sign-file: the mode and two folders, never a secret.
korvel_signing_start() {
    local mode=$1 version=$2 tar=${3:-} name listed expected shown
    # The file as the caller gave it, when release.sh copied it elsewhere.
    shown=${KORVEL_SHOWN_SIGNATURES:-$tar}
    KORVEL_SIGN_MODE=$mode
    KORVEL_SIGN_PRIVATE=$(mktemp -d "${KORVEL_PRIVATE_TMPDIR:-${TMPDIR:-/tmp}}/korvel-signing.XXXXXXXX")
    KORVEL_SIGN_SIGNATURES=$KORVEL_SIGN_PRIVATE/korvel-$version-signatures
    export KORVEL_SIGN_MODE KORVEL_SIGN_PRIVATE KORVEL_SIGN_SIGNATURES
    mkdir "$KORVEL_SIGN_SIGNATURES" || return 1
    if [ "$mode" = attach ]; then
        # Only the signatures, by their names, and nothing that lands
        # elsewhere: the file may come from anywhere.
        expected=$( (
            echo "korvel-$version-signatures/"
            echo "korvel-$version-signatures/i686/"
            echo "korvel-$version-signatures/x86_64/"
            korvel_signature_names "$version" | sed "s|^|korvel-$version-signatures/|;s|\$|.pem|"
        ) | LC_ALL=C sort)
        if [ ! -s "$tar" ]; then
            korvel_log "$shown is empty: it is not a signatures file"
            return 1
        fi
        cp "$tar" "$KORVEL_SIGN_PRIVATE/signatures.tar" || return 1
        if ! listed=$(tar -tf "$KORVEL_SIGN_PRIVATE/signatures.tar" 2>"$KORVEL_SIGN_PRIVATE/tar.log"); then
            korvel_log "$shown is not a tar file, or a damaged one: $(head -n 1 "$KORVEL_SIGN_PRIVATE/tar.log")"
            return 1
        fi
        if [ "$(LC_ALL=C sort <<<"$listed")" != "$expected" ]; then
            korvel_log "$shown does not hold the signatures of korvel $version, nor only them"
            return 1
        fi
        tar -xf "$KORVEL_SIGN_PRIVATE/signatures.tar" -C "$KORVEL_SIGN_PRIVATE" --no-same-owner \
            --no-same-permissions 2>"$KORVEL_SIGN_PRIVATE/tar.log" || {
            korvel_log "$shown is damaged: $(head -n 1 "$KORVEL_SIGN_PRIVATE/tar.log")"
            return 1
        }
        return 0
    fi
    korvel_signing_check || return 1
    (
        umask 077
        if [ -n "${KORVEL_SIGN_PASSWORD_FILE:-}" ]; then
            cp "$KORVEL_SIGN_PASSWORD_FILE" "$KORVEL_SIGN_PRIVATE/password" || exit 1
        elif [ -n "${KORVEL_SIGN_PASSWORD+set}" ]; then
            printf '%s' "$KORVEL_SIGN_PASSWORD" >"$KORVEL_SIGN_PRIVATE/password" || exit 1
        fi
        if [ -n "${KORVEL_GPG_PASSPHRASE_FILE:-}" ]; then
            cp "$KORVEL_GPG_PASSPHRASE_FILE" "$KORVEL_SIGN_PRIVATE/passphrase" || exit 1
        elif [ -n "${KORVEL_GPG_PASSPHRASE+set}" ]; then
            printf '%s' "$KORVEL_GPG_PASSPHRASE" >"$KORVEL_SIGN_PRIVATE/passphrase" || exit 1
        fi
    ) || return 1
    unset KORVEL_SIGN_PASSWORD KORVEL_GPG_PASSPHRASE
    # A wrong passphrase is found before the first Authenticode signature,
    # not after four uses of the key (and four time stamps).
    if [ -n "${KORVEL_GPG_KEY:-}" ]; then
        mkdir "$KORVEL_SIGN_PRIVATE/probe" && echo korvel >"$KORVEL_SIGN_PRIVATE/probe/SHA256SUMS" &&
            korvel_signing_sums "$KORVEL_SIGN_PRIVATE/probe/SHA256SUMS" || return 1
    fi
}

korvel_signing_end() {
    [ -n "${KORVEL_SIGN_PRIVATE:-}" ] && rm -rf "$KORVEL_SIGN_PRIVATE"
    KORVEL_SIGN_PRIVATE=
}

# Signs FILE in place, or attaches its signature, as NAME of
# korvel_signature_names.
korvel_sign() {
    local name=$1 file=$2 signature=$KORVEL_SIGN_SIGNATURES/$1.pem
    local work=$KORVEL_SIGN_PRIVATE/work
    mkdir -p "$work" "$(dirname "$signature")" || return 1
    rm -f "$work"/*
    if [ "$KORVEL_SIGN_MODE" = sign ]; then
        local key=()
        if [ -n "${KORVEL_SIGN_PKCS12:-}" ]; then
            key=(-pkcs12 "$KORVEL_SIGN_PKCS12")
        else
            key=(${KORVEL_SIGN_PKCS11_ENGINE:+-pkcs11engine "$KORVEL_SIGN_PKCS11_ENGINE"}
                -pkcs11module "$KORVEL_SIGN_PKCS11_MODULE" -certs "$KORVEL_SIGN_CERTS"
                -key "$KORVEL_SIGN_PKCS11_KEY")
        fi
        [ -f "$KORVEL_SIGN_PRIVATE/password" ] && key+=(-readpass "$KORVEL_SIGN_PRIVATE/password")
        if ! osslsigncode sign "${key[@]}" -h sha256 -n "$(korvel_signature_description "$name")" \
            ${KORVEL_SIGN_TIMESTAMP:+-ts "$KORVEL_SIGN_TIMESTAMP"} \
            -in "$file" -out "$work/signed" </dev/null >"$work/log" 2>&1; then
            cat "$work/log" >&2
            if ! grep -qiE 'wrong password|mac verify failure|PIN incorrect|PIN_INCORRECT|login failed' "$work/log"; then
                korvel_log "could not sign $name (osslsigncode's output above)"
            elif [ ! -f "$KORVEL_SIGN_PRIVATE/password" ]; then
                korvel_log "could not sign $name: no password or PIN was given, and the key" \
                    "needs one (KORVEL_SIGN_PASSWORD_FILE or KORVEL_SIGN_PASSWORD)"
            else
                korvel_log "could not sign $name: the password or PIN does not open the key"
            fi
            return 1
        fi
        osslsigncode extract-signature -pem -in "$work/signed" -out "$signature" \
            </dev/null >"$work/log" 2>&1 || {
            cat "$work/log" >&2
            korvel_log "could not take the signature of $name out of the signed file"
            return 1
        }
        # What anyone attaching it will check, checked before it is published.
        korvel_signature_attach "$name" "$file" "$signature" "$work/attached" || return 1
        if ! cmp -s "$work/signed" "$work/attached"; then
            korvel_log "osslsigncode laid out the signed $name otherwise than an attached" \
                "signature would be: its signature could not be attached to a rebuild"
            return 1
        fi
    elif ! korvel_signature_attach "$name" "$file" "$signature" "$work/attached"; then
        return 1
    fi
    # In place, keeping the file's mode.
    cat "$work/attached" >"$file" || return 1
}

# Attaches SIGNATURE to FILE as OUT, with osslsigncode, which checks it
# first: the digest it signs must be FILE's, its signed attributes those of
# what it signs, its signature over them must verify with the certificate it
# carries, and that certificate's chain, as the signature carries it, must
# have been valid when it says it was signed. The digest must be SHA-256 or
# longer. Whom to trust, and whether the
# certificate has expired since, are not this check's questions: SHA256SUMS
# and its OpenPGP signature say whose release it is.
korvel_signature_attach() {
    local name=$1 file=$2 signature=$3 out=$4 work=$KORVEL_SIGN_PRIVATE/work when reason digest
    local hint=
    rm -f "$out"
    if ! openssl pkcs7 -in "$signature" -print_certs -out "$work/chain.pem" \
        </dev/null >"$work/log" 2>&1; then
        korvel_log "the signature of $name is refused: it is not a PKCS#7 signature as" \
            "osslsigncode extract-signature -pem writes it"
        return 1
    fi
    when=$(korvel_signing_time "$signature")
    if osslsigncode attach-signature -sigin "$signature" -CAfile "$work/chain.pem" \
        ${when:+-time "$when"} -in "$file" -out "$out" </dev/null >"$work/log" 2>&1; then
        # osslsigncode takes an MD5 digest of the file too; the project's
        # signatures are of its SHA-256 digest.
        digest=$(sed -n 's/^Message digest algorithm *: *\([A-Z0-9]*\).*/\1/p' "$work/log" |
            head -n 1)
        case $digest in
            SHA256 | SHA384 | SHA512) return 0 ;;
        esac
        rm -f "$out"
        korvel_log "the signature of $name is refused: it signs the file's ${digest:-unnamed}" \
            "digest, not its SHA-256 digest"
        return 1
    fi
    rm -f "$out"
    # osslsigncode 2.5 and 2.9 say it in the same words: OpenSSL's.
    if grep -q '^Calculated message digest.*MISMATCH' "$work/log"; then
        reason="it is not of this file (the file's digest differs)"
        hint="it does not fit this build: is the signatures file of this very commit?"
    elif grep -q 'Verify error: ' "$work/log"; then
        reason="its certificate chain does not verify at its signing time ($(sed -n \
            's/.*Verify error: //p' "$work/log" | head -n 1))"
        if [ "$KORVEL_SIGN_MODE" = sign ]; then
            hint="so would anyone's check of it be: sign with a certificate that is valid now,"
            hint+=" and give the certificates up to its root with the key (KORVEL_SIGN_CERTS,"
            hint+=" or in the PKCS#12 file)"
        fi
    elif grep -q 'PKCS7_signatureVerify:digest failure' "$work/log"; then
        reason="its signed attributes are not those of what it signs"
    elif grep -q 'PKCS7_signatureVerify:signature failure' "$work/log"; then
        reason="its signature over the signed attributes does not verify with its certificate"
    else
        sed 's/^/== /' "$work/log" >&2
        reason="osslsigncode attach-signature fails on it (its output above)"
    fi
    korvel_log "the signature of $name is refused: $reason"
    [ -z "$hint" ] || korvel_log "$hint"
    return 1
}

# When the signature SIGNATURE says it was made (its signingTime), in
# seconds since the epoch; nothing for a signature that says nothing.
korvel_signing_time() {
    local when
    when=$(openssl asn1parse -in "$1" </dev/null 2>/dev/null | awk '
        /:signingTime *$/ { named = 1; next }
        named && / (UTCTIME|GENERALIZEDTIME) *:/ { sub(/.*:/, ""); print; exit }')
    # UTCTime has two digits of the year, read as X.509 reads them.
    [[ $when =~ ^([0-9]{2})[0-9]{10}Z$ ]] && when=$((BASH_REMATCH[1] < 50 ? 20 : 19))$when
    [[ $when =~ ^([0-9]{8})([0-9]{2})([0-9]{2})([0-9]{2})Z$ ]] || return 0
    date -u -d "${BASH_REMATCH[1]} ${BASH_REMATCH[2]}:${BASH_REMATCH[3]}:${BASH_REMATCH[4]}" +%s
}

# Writes the signatures as the release file TAR: the same bytes for the same
# signatures, and when attaching, the file they came in.
korvel_signing_pack() {
    if [ "$KORVEL_SIGN_MODE" = attach ]; then
        cp "$KORVEL_SIGN_PRIVATE/signatures.tar" "$1"
        return
    fi
    tar -cf "$1" -C "$KORVEL_SIGN_PRIVATE" --sort=name --format=ustar --owner=0 --group=0 \
        --numeric-owner --mode=u=rwX,go=rX --mtime="@$SOURCE_DATE_EPOCH" \
        "$(basename "$KORVEL_SIGN_SIGNATURES")"
}

# The OpenPGP signature of SUMS, as SUMS.asc, when a key is given: by the
# project's key alone, the one that every check of the release takes.
korvel_signing_sums() {
    [ -n "${KORVEL_GPG_KEY:-}" ] || return 0
    local passphrase=()
    [ -f "$KORVEL_SIGN_PRIVATE/passphrase" ] &&
        passphrase=(--pinentry-mode loopback --passphrase-file "$KORVEL_SIGN_PRIVATE/passphrase")
    if ! gpg --batch --yes --quiet "${passphrase[@]}" --local-user "$KORVEL_GPG_KEY" --armor \
        --detach-sign --output "$1.asc" "$1" </dev/null; then
        korvel_log "could not sign $(basename "$1") with the OpenPGP key $KORVEL_GPG_KEY"
        return 1
    fi
    if ! korvel_release_key_check "$1.asc" "$1" "the signature by $KORVEL_GPG_KEY" \
        "$KORVEL_SIGN_PRIVATE"; then
        rm -f "$1.asc"
        korvel_log "KORVEL_GPG_KEY is not the project's OpenPGP key, which every check of the" \
            "release takes: sign with that key, or put the new one in" \
            "packaging/korvel-release-key.asc and commit it first (docs/release.md, The" \
            "project's OpenPGP key)"
        return 1
    fi
}

# The project's OpenPGP public key, that signs SHA256SUMS: the one in the
# repository, or the file that KORVEL_RELEASE_KEY names (a fork's, a test's).
korvel_release_key() {
    echo "${KORVEL_RELEASE_KEY:-$KORVEL_ROOT/packaging/korvel-release-key.asc}"
}

# Checks the OpenPGP signature ASC of SUMS against that key alone, with
# gpgv: no key of any keyring counts. SHOWN is ASC as the caller named it;
# the key's keyring is made in the private folder DIR. A revoked key's
# signature is refused, and an expired key's unless it was made before the
# key expired.
korvel_release_key_check() {
    local asc=$1 sums=$2 shown=$3 dir=$4 key home made expired
    key=$(korvel_release_key)
    home=$(mktemp -d "$dir/release-key.XXXXXXXX") || return 1
    if ! gpg --batch --quiet --homedir "$home" --dearmor <"$key" >"$home/keyring.gpg" \
        2>/dev/null || [ ! -s "$home/keyring.gpg" ]; then
        korvel_log "$key holds no OpenPGP public key: name the release's key with" \
            "KORVEL_RELEASE_KEY (docs/release.md, The project's OpenPGP key)"
        return 1
    fi
    if ! gpgv --status-fd 3 --keyring "$home/keyring.gpg" "$asc" "$sums" 3>"$home/status" \
        >"$home/gpgv.log" 2>&1 || ! grep -qE '^\[GNUPG:\] (GOOD|EXPKEY|REVKEY)SIG ' "$home/status"
    then
        sed 's/^/== /' "$home/gpgv.log" >&2
        korvel_log "$shown does not verify SHA256SUMS with the project's key, $key" \
            "(gpgv's output above)"
        return 1
    fi
    # gpgv says "Good signature" for these too, and ends with 0.
    if grep -q '^\[GNUPG:\] REVKEYSIG ' "$home/status"; then
        korvel_log "$shown is made by the project's key, $key, which has been revoked:" \
            "nothing that it signed counts"
        return 1
    fi
    if grep -q '^\[GNUPG:\] EXPKEYSIG ' "$home/status"; then
        made=$(awk '$2 == "VALIDSIG" { print $5; exit }' "$home/status")
        expired=$(awk '$2 == "KEYEXPIRED" { print $3; exit }' "$home/status")
        if ! [ "${made:-0}" -lt "${expired:-0}" ]; then
            korvel_log "$shown was made on $(korvel_utc "${made:-0}"), once the project's key," \
                "$key, had expired (on $(korvel_utc "${expired:-0}")): it does not count"
            return 1
        fi
        korvel_log "warning: the project's key, $key, has expired since it made $shown: it" \
            "made it on $(korvel_utc "$made"), and expired on $(korvel_utc "$expired")." \
            "The signature counts; the repository's packaging/korvel-release-key.asc may hold" \
            "the key with its expiry moved on (give it as KORVEL_RELEASE_KEY)"
    fi
}

# The time T (seconds since the epoch) as the messages give it.
korvel_utc() { date -u -d "@$1" '+%Y-%m-%d %H:%M UTC'; }
