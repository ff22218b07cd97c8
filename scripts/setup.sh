#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need.
# Quick and silent when everything is already there.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config python3
  libzstd-dev liblz4-dev nlohmann-json3-dev libyaml-dev libicu-dev
  libstemmer-dev libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)

# One question to dpkg for all of them: each call costs a tenth of a second
# or more. Packages it does not know at all get no line (and it exits with 1).
installed=" "
while read -r name status; do
  if [ "$status" = "install ok installed" ]; then installed+="$name "; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  if [[ "$installed" != *" $p "* ]]; then missing+=("$p"); fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# Another package manager at work (the system's daily update at a new
# machine's first boot, an unattended upgrade, a second terminal) holds one of
# its locks: dpkg's, the package lists' or the downloaded archives'. apt-get
# fails at once on each of them. Or it rebuilt apt's package cache
# (pkgcache.bin, srcpkgcache.bin) at the same moment as this apt-get, which
# then finds the file renamed or half written. Both pass in a moment, so a
# failure with an error that names a busy lock or the package cache is tried
# again each second, as a person would, until five minutes have passed since
# the first try; any other failure ends the setup at once. The messages of a
# try that is taken back are not shown.
deadline=$((SECONDS + 300))
said_waiting=no
# Whether apt-get's messages hold an error ("E: ") of a passing moment.
passing_failure() {
  local line
  while IFS= read -r line; do
    case "$line" in
      "E: "*"Could not get lock"* | "E: "*"Problem renaming the file"* | \
        "E: "*"The package cache file is corrupted"* | "E: "*pkgcache.bin*) return 0 ;;
    esac
  done <<<"$1"
  return 1
}
apt_get() {
  local errors status
  while :; do
    status=0
    errors=$("${sudo_cmd[@]}" apt-get "$@" 2>&1 >/dev/null) || status=$?
    if [ "$status" -eq 0 ] || ! passing_failure "$errors" || [ "$SECONDS" -ge "$deadline" ]; then
      if [ -n "$errors" ]; then printf '%s\n' "$errors" >&2; fi
      return "$status"
    fi
    if [ "$said_waiting" = no ]; then
      echo "waiting for another package manager to finish (five minutes at most)" >&2
      said_waiting=yes
    fi
    sleep 1
  done
}
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
