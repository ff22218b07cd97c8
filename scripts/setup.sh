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
# Another package manager at work (an unattended upgrade, a second terminal)
# holds dpkg's lock: wait for it as a person would, rather than fail at once.
lock_wait=(-o DPkg::Lock::Timeout=300)
"${sudo_cmd[@]}" apt-get "${lock_wait[@]}" update -qq >/dev/null
"${sudo_cmd[@]}" apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
