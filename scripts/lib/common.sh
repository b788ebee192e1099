# Shared by the scripts in scripts/: fail loudly, install what is missing.
set -euo pipefail
set -o errtrace
# Any command that ends a script through set -e names itself and where it stood.
trap 'echo "error: ${BASH_SOURCE[0]:-$0}:${LINENO}: \"${BASH_COMMAND}\" failed with status $?" >&2' ERR

die() {
    echo "error: $*" >&2
    trap - ERR  # the line above says it all
    exit 1
}

# Runs this script again with SIGINT at its default when it started with SIGINT
# ignored (a background job of a non-interactive shell, nohup): the tests and
# the demo stop their own children as a terminal's Ctrl+C would, and an ignored
# signal stays ignored in every program started below, which no trap can undo.
# Call with the script's arguments, before anything else.
with_interrupts_at_default() {
    local ignored
    ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' "/proc/$$/status")
    # SIGINT is signal 2: bit 1 of the mask.
    if (( (16#${ignored:-0} >> 1) & 1 )); then
        exec env --default-signal=INT bash "$0" "$@"
    fi
}

# Installs the named Debian packages that are not installed yet.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}" >&2
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -q || die "apt-get update failed"
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" \
        || die "apt-get install ${missing[*]} failed"
}

# The packages every native build needs.
# locales: localedef and the zh_CN source, for the test that shows the messages on a GBK terminal.
# libgtest-dev: GoogleTest as a CMake package; googletest: its sources, which a
# cross build compiles. libxml2-utils: xmllint, to read ctest's JUnit report.
NATIVE_BUILD_PACKAGES=(cmake ninja-build g++ libgtest-dev googletest nlohmann-json3-dev valgrind man-db locales
                       libxml2-utils)

# One count from the root of a ctest JUnit report: tests, failures, skipped, disabled.
junit_count() {
    local count
    count=$(xmllint --xpath "string(/testsuite/@$2)" "$1") || die "$1: not a JUnit report"
    [[ $count =~ ^[0-9]+$ ]] || die "$1: no $2 count"
    echo "$count"
}

project_root() {
    cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd
}

# Builds the program and the simulated card, Release, without tests, into DIR
# (under the project root unless absolute); further arguments go to cmake.
release_build() {
    local root dir
    root=$(project_root)
    dir=$1
    shift
    [[ $dir = /* ]] || dir=$root/$dir
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORCAP_BUILD_TESTS=OFF "$@" >/dev/null \
        || die "$dir: configure failed"
    cmake --build "$dir" >/dev/null || die "$dir: build failed"
}

# The cross build for Windows and Wine to run its tests. wine64 only suggests
# its preloader, which reserves the addresses Windows keeps for itself before
# anything else is mapped. Without it, one Wine start in several thousand
# finds its shared user data page (0x7ffe0000) taken and exits 1 before the
# program runs, silently with WINEDEBUG=-all: a test that "failed" in 0.02 s
# with no output.
WINDOWS_BUILD_PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine64-preloader)

# clang with libFuzzer and the sanitizer runtimes.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# The fleet playbooks and their demo: Ansible with the Windows collection (in
# Debian's ansible), its linter, WinRM for Windows stations, sshd for the
# demo's SSH stations, gnuplot for the report's picture, and libfaketime.
FLEET_PACKAGES=(ansible-core ansible ansible-lint openssh-server openssh-client python3-yaml python3-winrm sshpass
                gnuplot-nox libfaketime)
