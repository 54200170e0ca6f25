#!/usr/bin/env bash
# Builds the release packages: sitegrab (the programs, the window, manual pages, completion)
# and sitegrab-hub (the community server and its systemd unit), into a folder.
#   bash scripts/package.sh [FOLDER]     (default: dist/ in the source folder)
# Then, for instance: lintian FOLDER/*.deb; dpkg -c FOLDER/sitegrab_*.deb
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$here/dist}" && cd "${1:-$here/dist}" && pwd)
build=$here/build/package
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
fi
# Debian's compiler and linker flags (hardening included), as a Debian build would use them.
if command -v dpkg-buildflags >/dev/null; then
  export DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}
  CFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
  CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
  LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
  export CFLAGS CXXFLAGS LDFLAGS
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DENABLE_TESTS=OFF -DENABLE_BENCH=OFF -DENABLE_GUI=ON
cmake --build "$build" -j "${SG_JOBS:-2}"
(cd "$build" && cpack -G DEB -B "$out/.cpack")
mv "$out"/.cpack/*.deb "$out"/
rm -rf "$out/.cpack"
ls -l "$out"/*.deb
