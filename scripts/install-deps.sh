#!/usr/bin/env bash
# Installs, with apt-get, the packages the builds and tests need and this
# machine lacks. Does nothing when everything is there.
#
#   scripts/install-deps.sh [GROUP...]    default: every group
#   scripts/install-deps.sh --list        the groups and their packages
#
# The groups below are the one list of what this project needs from the
# system; scripts that need only part of it name groups.
set -euo pipefail

groups=(native tests git clang windows pulse pipewire alsa package bench freshroot kernel)
packages_of() { # GROUP
  case $1 in
  # The native program: its build and its libraries.
  native) echo cmake make g++ pkg-config nlohmann-json3-dev libpulse-dev libasound2-dev ;;
  # The test binaries; the JSON checks (schema, the scripts in docs/).
  tests) echo libgtest-dev libgmock-dev googletest python3-jsonschema jq ;;
  # The formatting check's list of files, and the fresh root's clean clone.
  git) echo git ;;
  # The sanitizer and fuzzing builds, and the formatting check.
  clang) echo clang libclang-rt-14-dev clang-format ;;
  # The Windows builds and running them under Wine; script(1) gives a
  # watch under Wine a terminal's console for its Ctrl-C.
  windows) echo g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 bsdutils ;;
  # Private sound servers for the tests and benchmarks, and pactl.
  pulse) echo pulseaudio pulseaudio-utils ;;
  pipewire) echo pipewire pipewire-pulse wireplumber ;;
  # The alsa backend's tests: amixer observes the cards; ALSA's plugins;
  # the use-case files of real cards, whose element names the main line
  # rule is checked against.
  alsa) echo alsa-utils libasound2-plugins alsa-ucm-conf ;;
  # The Debian package, its manual page and lintian.
  package) echo dpkg-dev groff-base lintian ;;
  # bench/: timing, peak memory (GNU time) and the tables.
  bench) echo hyperfine time python3 valgrind ;;
  # tests/fresh-root/: a minimal Debian root built from the archive.
  freshroot) echo mmdebstrap ;;
  # The kernel stage (tests/kernel): Debian's kernel under QEMU, its
  # initramfs (busybox, cpio, the modules' dependencies by depmod, the
  # kernel's XZ payload).
  kernel) echo qemu-system-x86 busybox-static cpio kmod xz-utils ;;
  *) return 1 ;;
  esac
}

if [ "${1:-}" = --list ]; then
  for group in "${groups[@]}"; do
    echo "$group: $(packages_of "$group")"
  done
  exit 0
fi

wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=("${groups[@]}")
packages=()
for group in "${wanted[@]}"; do
  if ! in_group=$(packages_of "$group"); then
    echo "install-deps: no group \"$group\"; the groups: ${groups[*]}" >&2
    exit 2
  fi
  read -r -a in_group <<<"$in_group"
  packages+=("${in_group[@]}")
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

# On standard error: scripts/demo.sh's standard output is the listing alone.
echo "Installing: ${missing[*]}" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: run as root, or install sudo, to install these packages" >&2
    exit 1
  fi
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}" >/dev/null
