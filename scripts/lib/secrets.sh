# shellcheck shell=bash
# Sourced first thing by release.sh and package.sh, before any program
# starts: a password or passphrase given in the environment is taken out of
# it. The script runs itself again without it, the values on descriptors 3
# and 4 (a pipe, or a file already removed), so that not even the process's
# own environment block, which every subshell inherits, holds them; after
# that they are shell variables, never exported, until signing.sh writes them
# into the private folder.
if [ -n "${KORVEL_SIGN_PASSWORD+set}${KORVEL_GPG_PASSPHRASE+set}" ]; then
    KORVEL_SECRETS_MOVED=${KORVEL_SIGN_PASSWORD+sign}:${KORVEL_GPG_PASSPHRASE+gpg}
    export KORVEL_SECRETS_MOVED
    korvel_sign_password=${KORVEL_SIGN_PASSWORD:-} korvel_gpg_passphrase=${KORVEL_GPG_PASSPHRASE:-}
    unset KORVEL_SIGN_PASSWORD KORVEL_GPG_PASSPHRASE
    exec "$0" "$@" 3<<<"$korvel_sign_password" 4<<<"$korvel_gpg_passphrase"
fi
if [ -n "${KORVEL_SECRETS_MOVED:-}" ]; then
    if [[ $KORVEL_SECRETS_MOVED == sign:* ]]; then
        IFS= read -r -d '' KORVEL_SIGN_PASSWORD <&3 || true
        KORVEL_SIGN_PASSWORD=${KORVEL_SIGN_PASSWORD%$'\n'}
    fi
    if [[ $KORVEL_SECRETS_MOVED == *:gpg ]]; then
        IFS= read -r -d '' KORVEL_GPG_PASSPHRASE <&4 || true
        KORVEL_GPG_PASSPHRASE=${KORVEL_GPG_PASSPHRASE%$'\n'}
    fi
    exec 3<&- 4<&-
    unset KORVEL_SECRETS_MOVED
fi
