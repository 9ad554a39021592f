#!/usr/bin/env bash
# Cross-builds mrvd-miner.exe for 64-bit Windows with MinGW-w64 into
# build-windows/. RandomX, an HTTP-only static libcurl and GoogleTest are
# built once from Debian's own sources into build-windows/deps and reused.
# With --tests the test programs are built too (build-windows/tests).
# The last line printed is the path of mrvd-miner.exe.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

WIN_ROOT="$ROOT/build-windows"
DEPS="$WIN_ROOT/deps"
PREFIX="$DEPS/prefix"
TOOLCHAIN="$ROOT/cmake/mingw-w64-x86_64.cmake"
with_tests=false
[ "${1:-}" = "--tests" ] && with_tests=true

WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix cmake ninja-build dpkg-dev xz-utils patch
  nlohmann-json3-dev libtomlplusplus-dev libfmt-dev opencl-headers googletest
)
install_missing "${WINDOWS_PACKAGES[@]}"

# Source packages come from the same archive and suites as the binary ones,
# through a deb-src entry in a file of our own.
ensure_deb_src() {
  local file=/etc/apt/sources.list.d/mrvd-deb-src.sources
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if [ ! -f "$file" ]; then
    local src
    src="$(sed -n 's/^Types: *deb$/Types: deb-src/; p' /etc/apt/sources.list.d/debian.sources)"
    printf '%s\n' "$src" | $sudo tee "$file" >/dev/null
    $sudo apt-get update -qq
  fi
}

# fetch_source PACKAGE ORIG_NAME: downloads the source package into
# $DEPS/src and checks the upstream tarball against the .dsc's SHA-256.
# Prints the .dsc's path.
fetch_source() {
  local pkg="$1" orig="$2"
  mkdir -p "$DEPS/src"
  if [ ! -f "$DEPS/src/$orig" ]; then
    # The Debian packaging tarball may no longer be served; the upstream one
    # is what we build from, so a failed download of the rest is tolerated.
    (cd "$DEPS/src" && apt-get source --download-only -qq "$pkg" >&2 2>/dev/null) || true
  fi
  local dsc
  dsc="$(ls "$DEPS/src/${pkg}"_*.dsc 2>/dev/null | head -n 1)"
  [ -n "$dsc" ] && [ -f "$DEPS/src/$orig" ] || { echo "cannot download the source of $pkg" >&2; exit 1; }
  local want have
  want="$(awk -v f="$orig" '/^Checksums-Sha256:/{s=1; next} /^[^ ]/{s=0} s && $3 == f {print $1}' "$dsc")"
  have="$(sha256sum "$DEPS/src/$orig" | cut -d' ' -f1)"
  if [ -z "$want" ] || [ "$want" != "$have" ]; then
    echo "$orig does not match the SHA-256 in $(basename "$dsc")" >&2
    exit 1
  fi
  echo "$dsc"
}

# debian_tarball_ok DSC FILE: the packaging tarball is present and matches.
debian_tarball_ok() {
  local dsc="$1" file="$2"
  [ -f "$DEPS/src/$file" ] || return 1
  local want
  want="$(awk -v f="$file" '/^Checksums-Sha256:/{s=1; next} /^[^ ]/{s=0} s && $3 == f {print $1}' "$dsc")"
  [ -n "$want" ] && [ "$want" = "$(sha256sum "$DEPS/src/$file" | cut -d' ' -f1)" ]
}

cross_cmake() {
  local src="$1" build="$2"; shift 2
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DMRVD_WINDOWS_PREFIX="$PREFIX" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" "$@" >/dev/null
  cmake --build "$build" -j "$JOBS" >/dev/null
  cmake --install "$build" >/dev/null
}

build_randomx() {
  [ -f "$PREFIX/lib/librandomx.a" ] && return
  ensure_deb_src
  local dsc
  dsc="$(fetch_source librandomx librandomx_1.1.10.orig.tar.gz)"
  rm -rf "$DEPS/randomx" && mkdir -p "$DEPS/randomx"
  tar xzf "$DEPS/src/librandomx_1.1.10.orig.tar.gz" -C "$DEPS/randomx" --strip-components=1
  echo "building RandomX for Windows" >&2
  # ARCH=default: the processor's features are found at run time, never fixed at build time.
  cross_cmake "$DEPS/randomx" "$DEPS/randomx/build" -DARCH=default
}

# How libcurl is configured: HTTP only, static. A cached build made with
# other arguments is rebuilt (developers keep build-windows/deps).
CURL_CMAKE_ARGS=(
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=ON -DBUILD_TESTING=OFF
  -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_SCHANNEL=OFF -DCURL_ENABLE_SSL=OFF -DCURL_ZLIB=OFF
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DENABLE_UNICODE=OFF -DCURL_DISABLE_LDAP=ON
  -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_COOKIES=ON -DENABLE_MANUAL=OFF
  # Built for Vista or later, curl takes its random numbers from bcrypt.dll,
  # which is no KnownDLL: Windows would look for it beside mrvd-miner.exe
  # first and run a planted copy before main. Below Vista it takes them from
  # CryptGenRandom in advapi32, which Windows always loads from System32.
  -DCURL_TARGET_WINDOWS_VERSION=0x0502
)

build_curl() {
  local stamp="$DEPS/curl-cmake-args"
  if [ -f "$PREFIX/lib/libcurl.a" ] && [ -f "$PREFIX/bin/curl.exe" ] && [ -f "$stamp" ] &&
    [ "$(cat "$stamp")" = "$(printf '%s\n' "${CURL_CMAKE_ARGS[@]}")" ]; then
    return
  fi
  ensure_deb_src
  local dsc version
  dsc="$(fetch_source curl curl_7.88.1.orig.tar.gz)"
  version="$(sed -n 's/^Version: //p' "$dsc")"
  rm -rf "$DEPS/curl" "$stamp" && mkdir -p "$DEPS/curl"
  tar xzf "$DEPS/src/curl_7.88.1.orig.tar.gz" -C "$DEPS/curl" --strip-components=1
  # Debian's fixes (its CVE patches among them) when its packaging is served.
  local debian="curl_${version}.debian.tar.xz"
  if debian_tarball_ok "$dsc" "$debian"; then
    tar xJf "$DEPS/src/$debian" -C "$DEPS/curl"
    local p
    while read -r p; do
      case "$p" in '' | '#'*) continue ;; esac
      patch -d "$DEPS/curl" -p1 -s <"$DEPS/curl/debian/patches/$p" >/dev/null
    done <"$DEPS/curl/debian/patches/series"
  else
    echo "warning: the Debian packaging of curl is not served; building the upstream source alone" >&2
  fi
  # The curl tool comes along: the API tests send their requests with it.
  echo "building libcurl (HTTP only, static) for Windows" >&2
  cross_cmake "$DEPS/curl" "$DEPS/curl/build" "${CURL_CMAKE_ARGS[@]}"
  printf '%s\n' "${CURL_CMAKE_ARGS[@]}" >"$stamp"
}

build_gtest() {
  [ -f "$PREFIX/lib/libgtest.a" ] && return
  echo "building GoogleTest for Windows" >&2
  cross_cmake /usr/src/googletest "$DEPS/googletest-build" -Dgtest_disable_pthreads=OFF
}

# Header-only libraries: their headers are copied, so that the Windows build
# never sees the Linux system include folder.
copy_headers() {
  [ -f "$PREFIX/include/.headers-done" ] && return
  mkdir -p "$PREFIX/include"
  cp -r /usr/include/fmt /usr/include/nlohmann /usr/include/toml++ /usr/include/CL "$PREFIX/include/"
  touch "$PREFIX/include/.headers-done"
}

mkdir -p "$PREFIX"
copy_headers
build_randomx
build_curl
$with_tests && build_gtest

werror="${MRVD_WERROR:-ON}"
if $with_tests; then
  out="$WIN_ROOT/tests"
  # ctest runs each test program under Wine.
  cross_cmake_args=(-DMRVD_BUILD_TESTS=ON -DCMAKE_CROSSCOMPILING_EMULATOR="$ROOT/scripts/wine-run.sh")
else
  out="$WIN_ROOT/miner"
  cross_cmake_args=(-DMRVD_BUILD_TESTS=OFF)
fi
cmake -S "$ROOT" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DMRVD_WINDOWS_PREFIX="$PREFIX" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DMRVD_WERROR="$werror" -DMRVD_BUILD_BENCH=OFF \
  "${cross_cmake_args[@]}" >/dev/null
cmake --build "$out" -j "$JOBS" >&2
echo "$out/apps/mrvd-miner/mrvd-miner.exe"
