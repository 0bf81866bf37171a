#!/usr/bin/env bash
# Builds everything with AddressSanitizer, UndefinedBehaviorSanitizer and
# -Werror into build-test/ and runs every test through CTest; then builds the
# engine's thread tests with ThreadSanitizer into build-tsan/ and runs them.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kiv_ensure_packages lintian dpkg-dev file

cmake -S . -B build-test -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DKIV_SANITIZE=ON \
  -DKIV_WERROR=ON
cmake --build build-test
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build-test --output-on-failure -j "$(nproc)" --timeout 600

# The programs as a user gets them: installed into a scratch prefix, where
# the installed CLI converts an installed sample exactly as the build's does.
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install build-test --prefix "$prefix" >/dev/null
installed=(bin/tvx2t-cli bin/kivsql share/man/man1/tvx2t-cli.1.gz share/man/man1/kivsql.1.gz
           share/doc/tvx2t/copyright share/doc/tvx2t/changelog.gz)
if [ -x build-test/bin/tvx2t ]; then
  installed+=(bin/tvx2t share/man/man1/tvx2t.1.gz share/applications/tvx2t.desktop
              share/icons/hicolor/scalable/apps/tvx2t.svg share/mime/packages/tvx2t.xml)
fi
for f in "${installed[@]}"; do
  [ -f "$prefix/$f" ] || { echo "install: $f is missing" >&2; exit 1; }
done
mkdir "$prefix/run" "$prefix/ref"
cp "$prefix/share/tvx2t/samples/pont_2T.tvx" "$prefix/run/"
cp samples/pont_2T.tvx "$prefix/ref/"
"$prefix/bin/tvx2t-cli" --qa "$prefix/run/pont_2T.tvx" >/dev/null
build-test/bin/tvx2t-cli --qa "$prefix/ref/pont_2T.tvx" >/dev/null
for f in _pont_2T.tvx _pont_2T.log.txt _pont_2T.qa.csv; do
  cmp "$prefix/run/$f" "$prefix/ref/$f"
done
echo "install: converted samples/pont_2T.tvx with the programs installed in a scratch prefix"

# The Debian package of the same files passes lintian without an error.
(cd build-test && rm -f tvx2t_*.deb && cpack -G DEB >/dev/null)
lintian --fail-on error --tag-display-limit 0 build-test/tvx2t_*.deb
echo "package: lintian reports no error on $(basename build-test/tvx2t_*.deb)"

# The tests of sessions on several threads once more under ThreadSanitizer:
# only the engine and that test program are built here.
cmake -S . -B build-tsan -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DKIV_TSAN=ON \
  -DKIV_WERROR=ON \
  -DKIV_BUILD_GUI=OFF \
  -DKIV_BUILD_BENCH=OFF
cmake --build build-tsan --target kiv_thread_tests
(cd tests && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1${TSAN_OPTIONS:+ $TSAN_OPTIONS}" \
  ../build-tsan/tests/kiv_thread_tests)
