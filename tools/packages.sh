#!/bin/bash
# The Debian packages the suite needs, the one list of them, and the step
# that installs those missing: `bash tools/packages.sh GROUP...`.
#
# As root it installs them with apt-get. Otherwise it names them; it stops
# for the build and fuzz groups, without which nothing builds, and only warns
# for the test group, whose tests then report themselves skipped.
set -euo pipefail

declare -A groups=(
    # the compiler, build system and test framework
    [build]="cmake ninja-build g++ make libgtest-dev libgmock-dev"
    # programs the tests run: file-system creation and checking tools for
    # real images, strace for counting reads
    [test]="e2fsprogs xfsprogs btrfs-progs dosfstools squashfs-tools xorriso gdisk cryptsetup-bin strace"
    # the libFuzzer build
    [fuzz]="clang-16 libclang-rt-16-dev"
)

if [ $# -eq 0 ]; then
    echo "usage: $0 GROUP...   (groups: ${!groups[*]})" >&2
    exit 2
fi

missing=()
required=false
for group in "$@"; do
    if [ -z "${groups[$group]+set}" ]; then
        echo "$0: no package group $group (groups: ${!groups[*]})" >&2
        exit 2
    fi
    for pkg in ${groups[$group]}; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
            [ "$group" = test ] || required=true
        fi
    done
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]}" >&2
    echo "install them with: apt-get install ${missing[*]}" >&2
    if $required; then exit 1; fi
    echo "going on: the tests that need them will be skipped" >&2
    exit 0
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
