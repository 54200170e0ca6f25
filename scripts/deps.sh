#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing sitegrab need.
# Skips apt-get entirely when everything is already there.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config libcurl4-openssl-dev zlib1g-dev libssl-dev
      libgtest-dev libgmock-dev libbenchmark-dev curl python3 chromium libnss3-tools
      qt6-base-dev fonts-wqy-microhei xvfb xdotool imagemagick x11-utils
      libsqlite3-dev libcpp-httplib-dev libidn2-dev qt6-translations-l10n qt6-l10n-tools
      groff-base libzip-dev nlohmann-json3-dev)
if [ -n "${SG_EXTRA_PACKAGES:-}" ]; then
  # shellcheck disable=SC2206
  pkgs+=(${SG_EXTRA_PACKAGES})
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
