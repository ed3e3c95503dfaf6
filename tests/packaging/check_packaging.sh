#!/usr/bin/env bash
# Checks what a user installs: the manual page lints clean, `cmake --install`
# lays out bin/ and share/man/, and the .deb that cpack makes installs a binary
# that extracts the sample image like the one just built, and passes lintian.
# Usage: check_packaging.sh manual|install|deb BUILD_DIR SOURCE_DIR
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/gleaner-packaging-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# The tools called here (lintian leaves mldbm-elf-* files) keep their
# temporary files in the scratch folder, which goes with them.
export TMPDIR=$scratch/tmp
mkdir "$TMPDIR"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs a gleaner binary on the sample in a fresh directory; prints its output,
# its exit status and a digest of every file it wrote.
run_sample() {
  local binary=$1 out
  out=$(mktemp -d "$scratch/run-XXXXXX")
  (cd "$out" && "$binary" "$source/examples/camera-dump.img"; echo "exit status $?")
  (cd "$out" && sha256sum -- *)
}

case "$mode" in
manual)
  lint=$(mandoc -Tlint -Wall "$source/doc/gleaner.1" 2>&1) || fail "mandoc: $lint"
  [ -z "$lint" ] || fail "mandoc: $lint"
  lint=$(groff -man -ww -z "$source/doc/gleaner.1" 2>&1) || fail "groff: $lint"
  [ -z "$lint" ] || fail "groff: $lint"
  ;;
install)
  cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
  for file in bin/gleaner share/man/man1/gleaner.1 share/doc/gleaner/copyright; do
    [ -f "$scratch/prefix/$file" ] || fail "cmake --install left no $file"
  done
  [ -x "$scratch/prefix/bin/gleaner" ] || fail "bin/gleaner is not executable"
  [ "$(run_sample "$scratch/prefix/bin/gleaner")" = "$(run_sample "$build/gleaner")" ] ||
    fail "the installed binary extracts the sample differently"
  ;;
deb)
  (cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
  deb=$(ls "$scratch"/package/gleaner_*.deb)
  [ "$(dpkg-deb -f "$deb" Package)" = gleaner ] || fail "package name"
  [ -n "$(dpkg-deb -f "$deb" Depends)" ] || fail "no dependency list"
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
  dpkg-deb -x "$deb" "$scratch/root"
  [ -f "$scratch/root/usr/share/man/man1/gleaner.1.gz" ] || fail "no manual page in the package"
  grep -q '^License: Expat$' "$scratch/root/usr/share/doc/gleaner/copyright" || fail "no licence in the package"
  [ "$(run_sample "$scratch/root/usr/bin/gleaner")" = "$(run_sample "$build/gleaner")" ] ||
    fail "the packaged binary extracts the sample differently"
  report=$(lintian --fail-on error "$deb" 2>&1) || fail "lintian reports errors: $report"
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
echo "ok: $mode"
