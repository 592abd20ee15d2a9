#!/usr/bin/env bash
# Installs everything needed to build, run and test the program on Debian 12.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
PKGS=(
  build-essential cmake ninja-build pkg-config git ccache
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-mysql qt6-translations-l10n
  libgl1-mesa-dev libxkbcommon-dev
  libssl-dev openssl ca-certificates libsqlite3-dev sqlite3 libicu-dev
  qt6-httpserver-dev qt6-websockets-dev libqrencode-dev zbar-tools
  libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  xvfb xauth x11-utils
  mariadb-server mariadb-client
  fonts-dejavu-core
  dpkg-dev file appstream desktop-file-utils lintian man-db bash-completion
  libzip-dev libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-base-drivers
  libxlsxwriter-dev zip unzip python3-openpyxl python3-vobject
  poppler-utils qpdf qt6-image-formats-plugins time
  libcurl4-openssl-dev python3-aiosmtpd
  libmicrohttpd-dev radicale xandikos vdirsyncer khard apache2-utils
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
