# SPDX-License-Identifier: MIT
# Shared by the run and test commands: where things are, and the Debian
# packages they need, installed when missing.

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

# control_build_depends: the Build-Depends of debian/control, one package a
# line, each the first of its alternatives, without versions, architectures
# or build profiles (debhelper-compat is debhelper's).
control_build_depends() {
  awk '/^[^ \t#]/ { in_field = /^Build-Depends:/ } in_field && !/^#/ { sub(/^Build-Depends:/, ""); print }' \
    "$repo/debian/control" | tr ',' '\n' | sed -E 's/\|.*//; s/\(.*\)|\[.*\]|<.*>|:any//g; s/[[:space:]]//g' |
    sed -E '/^$/d; s/^debhelper-compat$/debhelper/'
}
# What the package build needs (scripts/package), as `apt-get build-dep .` installs it.
mapfile -t package_build_packages < <(control_build_depends)
package_build_packages=(build-essential "${package_build_packages[@]}")
# Every build: the package's, the tests' framework, and what the built
# program needs to run (the control loads comedilib and libiio for real
# boards; Qt's Wayland plugin runs it natively on Wayland).
build_packages=("${package_build_packages[@]}" libgtest-dev libgmock-dev qt6-qpa-plugins qt6-wayland fonts-liberation2
  libcomedi0 libiio0)
# What the run command needs to show the program on a virtual display.
virtual_display_packages=(xvfb python3-xlib python3-gi gir1.2-atspi-2.0 at-spi2-core dbus imagemagick)
# The kernel tests (testing/kernel/): the source and tools to build and patch
# a User-Mode Linux kernel with comedi and IIO, what its runner uses on the
# host, and inside: loopback's ip, libiio's tools for the checks, and what
# iiod needs to run (build-kernel fetches iiod's binary alone: its package
# would start a service on this machine).
kernel_test_packages=(linux-source-6.1 build-essential bc bison flex libelf-dev libssl-dev xz-utils util-linux patch
  iproute2 libiio-utils libaio1)
# The tests drive the program on one too, under a window manager (openbox)
# and in a headless Wayland compositor (weston), and check its install and
# package (lintian, appstreamcli, man to show its manual pages, devscripts'
# hardening-check).
test_packages=("${virtual_display_packages[@]}" xdotool x11-utils openbox weston locales valgrind desktop-file-utils
  dpkg-dev lintian appstream man-db devscripts
  "${kernel_test_packages[@]}")
# The fuzz harnesses (fuzz/run): clang with libFuzzer and its sanitizer runtimes.
fuzz_packages=(clang libclang-rt-14-dev)
# The formatting check (scripts/format): Debian 12's clang-format, version 14.
format_packages=(clang-format)
# The benchmarks (bench/run): Google Benchmark, and the program on a virtual display.
bench_packages=(libbenchmark-dev xvfb xdotool python3-xlib dbus strace)

# print_help: the calling command's opening comment, as its --help prints it.
print_help() { awk 'NR > 1 && !/^#/ { exit } NR > 1 && !/SPDX-License-Identifier/ { sub(/^# ?/, ""); print }' "$0"; }

# display_found: whether the program has a display to open, as it chooses
# one: a Wayland compositor's socket that WAYLAND_DISPLAY names (a name in
# $XDG_RUNTIME_DIR, or a path), else DISPLAY. Says which, or why none.
display_found() {
  local socket=${WAYLAND_DISPLAY:-}
  [ -n "$socket" ] && [ "${socket#/}" = "$socket" ] && socket=${XDG_RUNTIME_DIR:-/nonexistent}/$socket
  if [ -n "${WAYLAND_DISPLAY:-}" ] && [ -S "$socket" ]; then
    echo "Running it on the Wayland display $WAYLAND_DISPLAY."
  elif [ -n "${DISPLAY:-}" ]; then
    echo "Running it on the X display $DISPLAY."
  elif [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found (DISPLAY is not set, and no Wayland compositor listens at $socket)."
    return 1
  else
    echo "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set)."
    return 1
  fi
}

# ensure_packages PKG...: installs what is missing when run as root; otherwise
# prints the exact command and stops.
ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing missing packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || {
      echo "error: apt-get could not install: ${missing[*]}" >&2
      exit 1
    }
  else
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "Install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    echo "then run this command again." >&2
    exit 1
  fi
}

# build_progress: the build's output, with its "[ NN%] ..." step lines shortened
# to its progress: on a terminal one line rewritten in place, elsewhere (a CI
# log) a line for every tenth. Everything else it prints (warnings, errors)
# passes in full.
build_progress() {
  local line shown=-1 percent tty=0
  [ -t 1 ] && tty=1
  while IFS= read -r line; do
    if [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then
      percent=${BASH_REMATCH[1]}
      if ((tty)); then
        printf '\r\033[K  build %3d%%  %.60s' "$percent" "${line#*] }"
      elif ((percent / 10 > shown / 10 || shown < 0)); then
        echo "  build ${percent}%"
      fi
      shown=$percent
    else
      ((tty && shown >= 0)) && printf '\r\033[K'
      printf '%s\n' "$line"
    fi
  done
  ((tty && shown >= 0)) && printf '\r\033[K  build done\n'
  return 0
}

# configure_and_build DIR [CMAKE ARGS...] [-- BUILD ARGS...]: configures DIR
# quietly and builds it with $jobs jobs (`jobs=N configure_and_build ...` for
# another number), the build's arguments (--target ...) after --.
configure_and_build() {
  local dir=$1 configure=()
  shift
  while (($#)) && [ "$1" != -- ]; do
    configure+=("$1")
    shift
  done
  (($#)) && shift
  cmake -S "$repo" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" "$@" 2>&1 | build_progress
}
