#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Usage: scripts/setup.sh [extra packages...]
set -euo pipefail

# dpkg-dev: dpkg-buildflags gives the build Debian's hardening flags; libtomlplusplus-dev:
# the profiles' TOML reader, header-only, whose headers the Windows build uses too.
packages=(cmake g++ make dpkg-dev qt6-base-dev libtomlplusplus-dev fonts-liberation "$@")
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "setup: missing ${missing[*]}; as root, run:" >&2
        echo "  apt-get install ${missing[*]}" >&2
        exit 1
    fi
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
apt="$sudo apt-get -o DPkg::Lock::Timeout=300 -q"
export DEBIAN_FRONTEND=noninteractive
$apt update
$apt install -y --no-install-recommends "${missing[@]}"
