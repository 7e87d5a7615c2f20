# shellcheck shell=bash
# What the release tests' scripts share: checks that count their failures,
# and the fixtures (a commit of the sources, throwaway keys). Sourced after
# scripts/lib/common.sh and reference.sh.

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
# Checks that a command succeeds (expect) or fails (refuse), saying which.
expect() {
    local what=$1
    shift
    if "$@" >/dev/null 2>&1; then pass "$what"; else fail "$what"; fi
}
refuse() {
    local what=$1
    shift
    if "$@" >/dev/null 2>&1; then fail "$what"; else pass "$what"; fi
}
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}

# The processes whose root is ROOT: one look at each /proc entry, with no
# program started per process.
korvel_root_pids() {
    local root=$1 p
    for p in /proc/[0-9]*; do
        [ "$p/root" -ef "$root" ] && printf '%s\n' "${p#/proc/}"
    done
    return 0
}

# Changes the byte of FILE at offset AT (adds one to it).
flip_byte() {
    local file=$1 at=$2 byte
    byte=$(od -An -tu1 -j "$at" -N1 "$file" | tr -d ' ')
    # shellcheck disable=SC2059
    printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
        dd of="$file" bs=1 seek="$at" conv=notrunc status=none
}

# Every file of a folder with its SHA-256 and mode, to see that it is
# unchanged.
snapshot() {
    (cd "$1" && find . -printf '%p %m %y\n' -type f -exec sha256sum {} + | LC_ALL=C sort)
}

# A copy of the tracked sources of SOURCE in DEST, as release.sh --verify
# makes it, committed as one commit at the source's commit time: a release
# is made of a commit. What the copy builds (build/, dist/) stays in it.
committed_copy() {
    local source=$1 dest=$2
    korvel_copy_sources "$source" "$dest"
    (
        cd "$dest" || exit 1
        export GIT_AUTHOR_DATE="@$SOURCE_DATE_EPOCH +0000" GIT_COMMITTER_DATE="@$SOURCE_DATE_EPOCH +0000"
        git init -q
        git add -A
        git -c user.name=KORVEL -c user.email=test@korvel.invalid commit -q -m "the sources"
    )
}

# Throwaway keys in DIR, which holds the password of the PKCS#12 file and the
# OpenPGP passphrase (DIR/password, DIR/passphrase): a root, a code-signing
# certificate under it (DIR/signer.p12; DIR/signer.p8 and DIR/chain.pem for a
# token), a time-stamp authority (DIR/tsa.*), and an OpenPGP key in GNUPGHOME,
# whose fingerprint goes into gpg_key and whose public key into
# DIR/release-key.asc. The output goes to LOG.
throwaway_keys() {
    local dir=$1 log=$2
    cat >"$dir/ca.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = KORVEL throwaway test root
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa_cert]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
EOF
    cat >"$dir/tsa.cnf" <<EOF
[tsa]
default_tsa = tsa_config
[tsa_config]
serial = $dir/tsa.serial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
EOF
    echo 01 >"$dir/tsa.serial"
    (
        cd "$dir"
        openssl req -x509 -new -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 \
            -config ca.cnf -extensions root
        openssl req -new -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
            -subj "/CN=KORVEL throwaway test signer"
        openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -CAcreateserial \
            -out signer.pem -days 2 -extfile ca.cnf -extensions signer
        cat signer.pem root.pem >chain.pem
        openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile root.pem \
            -out signer.p12 -passout file:password
        openssl pkcs8 -topk8 -nocrypt -in signer.key -out signer.p8
        openssl req -new -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr \
            -subj "/CN=KORVEL throwaway time-stamp authority"
        openssl x509 -req -in tsa.csr -CA root.pem -CAkey root.key -CAcreateserial \
            -out tsa.pem -days 30 -extfile ca.cnf -extensions tsa_cert
    ) >"$log" 2>&1 || { cat "$log"; return 1; }
    gpg --batch --quiet --pinentry-mode loopback --passphrase-file "$dir/passphrase" \
        --quick-gen-key "KORVEL throwaway test key <test@korvel.invalid>" ed25519 sign never
    gpg_key=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" { print $10; exit }')
    gpg --batch --armor --export "$gpg_key" >"$dir/release-key.asc"
}
