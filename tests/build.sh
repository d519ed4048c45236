# Shared by ./test and ./run: configure and build the product (i686, build/) and, when this
# kernel cannot run 32-bit programs under Wine, a 64-bit build of the same sources for running
# (build-x64/). Sets RUNNER_TEST_BUILD to the build folder whose programs can run here.
# Usage: runner_build [targets...]
# With RUNNER_ARCH=32 only the i686 build is made and used (natively or through the emulator).
runner_build() {
  local jobs; jobs=$(nproc 2>/dev/null || echo 2)
  local arch; arch=$(winebed_arch)
  _runner_configure32
  if [ "$arch" = 32 ] || [ "${RUNNER_ARCH:-}" = 32 ] || [ $# -gt 0 ]; then
    _runner_make build "$jobs" "$@" || return 1
  else
    _runner_make build "$jobs" runner pack || return 1
  fi
  RUNNER_TEST_BUILD=build
  [ "${RUNNER_ARCH:-}" = 32 ] && return 0
  if [ "$arch" = 64 ]; then
    if [ ! -f build-x64/CMakeCache.txt ]; then
      cmake -S . -B build-x64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
        -DRUNNER_TESTS=ON >/dev/null
    fi
    _runner_make build-x64 "$jobs" "$@" || return 1
    RUNNER_TEST_BUILD=build-x64
  fi
  return 0
}

# Builds quietly; prints the build output only when it fails.
_runner_make() {
  local dir=$1 jobs=$2; shift 2
  local log; log=$(mktemp)
  # A target added since the last configure is unknown to the old makefiles: regenerate first.
  [ $# -gt 0 ] && [ -f "$dir/Makefile" ] && make -s -C "$dir" cmake_check_build_system >/dev/null 2>&1
  if ! cmake --build "$dir" -j"$jobs" ${1:+--target "$@"} >"$log" 2>&1; then
    grep -v '^\[ *[0-9]*%\]' "$log" | tail -60; rm -f "$log"; return 1
  fi
  rm -f "$log"
}

# The i686 build always configures its test programs: where they do not run at full speed only
# the smoke subset of them is built (runner_build_smoke32).
_runner_configure32() {
  if ! grep -qs '^RUNNER_TESTS:BOOL=ON' build/CMakeCache.txt; then
    cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
      -DRUNNER_TESTS=ON >/dev/null
  fi
}

# Builds the i686 test programs of the 32-bit smoke run (tests/smoke32.list).
runner_build_smoke32() {
  local jobs; jobs=$(nproc 2>/dev/null || echo 2)
  _runner_configure32
  local targets; targets=$(awk '!/^#/ && NF {print $1}' tests/smoke32.list | sort -u)
  # shellcheck disable=SC2086
  _runner_make build "$jobs" runner pack keep_desktop $targets
}
