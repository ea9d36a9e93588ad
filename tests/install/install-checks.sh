#!/bin/sh
# SPDX-License-Identifier: MIT
# Usage: install-checks.sh STEP BUILD_DIR WORK_DIR VERSION [XCLOSE]
#
# Checks Quillmark as it is installed and packaged.  Each STEP is one test:
#
#   stage        `cmake --install` with DESTDIR=WORK_DIR/stage and prefix /usr,
#                and once more with a plain prefix; checks the installed files,
#                the compressed ones (man page, changelog) and the copyright
#                file against their sources
#   desktop      the staged desktop entry: desktop-file-validate, and that its
#                program and icon are the installed ones
#   file-managers  the staged Nemo action and Dolphin service menu: their
#                fields, and that each hands the selected files to the
#                installed program as `quillmark %F`
#   metainfo     the staged AppStream file: appstreamcli validate --no-net,
#                and that it names the installed desktop entry, program, icon
#                and version
#   man          the staged man page renders without a warning and has its
#                sections
#   deb          CPack builds WORK_DIR/deb/quillmark_VERSION_ARCH.deb; checks
#                its fields, dependencies, contents and their modes
#   lintian      Debian's lintian finds no error and no warning in that
#                package; exits 77 (skip) when lintian is not installed
#   deb-install  installs that package into this machine's system with
#                apt-get, starts `quillmark` from PATH, sees its window titled
#                "Quillmark", closes it with XCLOSE, and removes the package.
#                Needs root and a display (tools/with-xvfb); exits 77 (skip)
#                when not run as root.
#
# desktop, metainfo and man read what stage installed; lintian and
# deb-install read what deb built.  Prints one line per check; exits 0 when
# all passed.
set -u

me=install-checks
if [ $# -lt 4 ]; then
  echo "usage: $me STEP BUILD_DIR WORK_DIR VERSION [XCLOSE]" >&2
  exit 2
fi
step=$1 build=$2 work=$3 version=$4 xclose=${5-}

stage=$work/stage
root=$stage/usr
desktop_file=share/applications/quillmark.desktop
nemo_action=share/nemo/actions/quillmark.nemo_action
service_menu=share/kio/servicemenus/quillmark-rename.desktop
metainfo_file=share/metainfo/io.github.quillmark.Quillmark.metainfo.xml
man_page=share/man/man1/quillmark.1.gz
doc_dir=share/doc/quillmark
# The source tree: this script is its tests/install/install-checks.sh.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
icon_sizes="16 32 48 64 128 256"
debdir=$work/deb

passed=0
failed=0
pass() {
  passed=$((passed + 1))
  echo "ok      $*"
}
fail() {
  failed=$((failed + 1))
  echo "FAILED  $*"
}
# check DESCRIPTION COMMAND [ARG...]: a check that COMMAND succeeds.
check() {
  what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}
# Prints a file to stderr, indented, for a failure's context.
show() {
  sed 's/^/    | /' "$1" >&2
}

# The files an install puts under its prefix, one a line, sorted.
expected_files() {
  {
    echo bin/quillmark
    echo "$desktop_file"
    echo "$nemo_action"
    echo "$service_menu"
    echo "$metainfo_file"
    echo "$man_page"
    echo "$doc_dir/copyright"
    echo "$doc_dir/changelog.gz"
    for n in $icon_sizes; do echo "share/icons/hicolor/${n}x${n}/apps/quillmark.png"; done
    echo share/icons/hicolor/scalable/apps/quillmark.svg
  } | LC_ALL=C sort
}

# files_under DIR: the files under DIR, relative to it, sorted.
files_under() {
  (cd "$1" && find . -type f -o -type l) | sed 's|^\./||' | LC_ALL=C sort
}

# same_list WHAT EXPECTED ACTUAL: two files of lines are equal.
same_list() {
  if cmp -s "$2" "$3"; then
    pass "$1"
  else
    fail "$1"
    diff "$2" "$3" | sed 's/^/    | /'
  fi
}

# Value of KEY in the [Desktop Entry] group of a desktop file.
desktop_value() {
  group_value "$1" "Desktop Entry" "$2"
}

# group_value FILE GROUP KEY: the value of KEY in the group [GROUP] of a
# key file (a desktop entry, a Nemo action).
group_value() {
  awk -v group="[$2]" -v key="$3" '
    /^\[/ { inside = ($0 == group); next }
    inside && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$1"
}

# Checks the icons under a prefix: each PNG is square at its folder's size,
# the scalable one is an SVG picture.
check_icons() {
  for n in $icon_sizes; do
    f=$1/share/icons/hicolor/${n}x${n}/apps/quillmark.png
    kind=$(file -b "$f" 2>/dev/null)
    case $kind in
      "PNG image data, $n x $n,"*) pass "the ${n}x$n icon is a $n by $n PNG" ;;
      *) fail "the ${n}x$n icon is a $n by $n PNG: file says '$kind'" ;;
    esac
  done
  f=$1/share/icons/hicolor/scalable/apps/quillmark.svg
  kind=$(file -b "$f" 2>/dev/null)
  case $kind in
    *SVG*) pass "the scalable icon is an SVG picture" ;;
    *) fail "the scalable icon is an SVG picture: file says '$kind'" ;;
  esac
}

# check_gzipped WHAT FILE SOURCE: FILE is SOURCE as `gzip -9n` compresses
# it: no name and no time stamp in the header, the best compression.
check_gzipped() {
  header=$(od -An -tx1 -N10 "$2" 2>/dev/null | tr -d ' \n')
  if [ "$header" = 1f8b0800000000000203 ] && gzip -dc "$2" | cmp -s - "$3"; then
    pass "$1 is gzip -9n of ${3#"$source_dir"/}"
  else
    fail "$1 is gzip -9n of ${3#"$source_dir"/}: header $header"
  fi
}

# Checks the copyright file under a prefix against LICENSE: Debian's
# machine-readable format, with LICENSE's holders and its terms word for word.
# Writes its working files into the step's $tmp.
check_copyright() {
  f=$1/$doc_dir/copyright
  check "the copyright file is in Debian's machine-readable format" test \
    "$(head -n 1 "$f")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  holders=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
  check "the copyright file names LICENSE's holders, $holders" \
    test "$(sed -n 's/^Copyright: //p' "$f")" = "$holders"
  check "every file is under the MIT licence" grep -qx 'License: MIT' "$f"
  # The terms: the lines after LICENSE's copyright line, and in the copyright
  # file the continuation lines of a License: MIT field, a lone "." standing
  # for an empty line (a line of blanks would end the paragraph).
  sed '1,/^Copyright (c)/d' "$source_dir/LICENSE" | sed '/./,$!d' >"$tmp/terms"
  awk '/^[ \t]*$/ { p = 0; next }
       /^License: MIT$/ { p = 1; next }
       p && /^ / { s = substr($0, 2); if (s == ".") s = ""; print s }' "$f" >"$tmp/copyright-terms"
  same_list "the copyright file holds LICENSE's terms" "$tmp/terms" "$tmp/copyright-terms"
}

step_stage() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/qm-install.XXXXXX") || exit 2
  trap 'rm -rf "$tmp"' EXIT
  expected_files >"$tmp/expected"

  rm -rf "$stage"
  if DESTDIR=$stage cmake --install "$build" --prefix /usr >"$tmp/log" 2>&1; then
    pass "cmake --install with DESTDIR and prefix /usr"
  else
    fail "cmake --install with DESTDIR and prefix /usr"
    show "$tmp/log"
    finish
  fi
  [ -z "$(ls -A "$stage" | grep -vx usr)" ] && pass "DESTDIR holds only the prefix /usr" \
    || fail "DESTDIR holds only the prefix /usr: $(ls -A "$stage" | tr '\n' ' ')"
  files_under "$root" >"$tmp/staged"
  same_list "the staged install holds exactly the expected files" "$tmp/expected" "$tmp/staged"
  check "the installed program is executable" test -x "$root/bin/quillmark"
  check "the installed program is the built one" cmp -s "$root/bin/quillmark" "$build/quillmark"
  check_icons "$root"
  check_gzipped "the man page" "$root/$man_page" "$source_dir/doc/quillmark.1"
  check_gzipped "the changelog" "$root/$doc_dir/changelog.gz" "$source_dir/packaging/changelog"
  check_copyright "$root"

  # A plain prefix, as `make install PREFIX=...` gives it.
  if DESTDIR='' cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/log" 2>&1; then
    pass "cmake --install with a prefix of its own"
    files_under "$tmp/prefix" >"$tmp/prefixed"
    same_list "the prefix holds exactly the expected files" "$tmp/expected" "$tmp/prefixed"
  else
    fail "cmake --install with a prefix of its own"
    show "$tmp/log"
  fi
  finish
}

step_desktop() {
  f=$root/$desktop_file
  out=$(desktop-file-validate "$f" 2>&1)
  status=$?
  if [ $status -eq 0 ] && [ -z "$out" ]; then
    pass "desktop-file-validate accepts the desktop entry without a word"
  else
    fail "desktop-file-validate accepts the desktop entry without a word (status $status)"
    echo "$out" | sed 's/^/    | /'
  fi
  check "the entry is an application" test "$(desktop_value "$f" Type)" = Application
  check "the entry is named Quillmark" test "$(desktop_value "$f" Name)" = Quillmark
  check "the entry has a comment" test -n "$(desktop_value "$f" Comment)"
  exec_line=$(desktop_value "$f" Exec)
  check "the entry starts 'quillmark' on the folder or the files it is given" test "$exec_line" = "quillmark %F"
  check "the entry's program is the installed one" test -x "$root/bin/${exec_line%% *}"
  check "the entry is offered for folders" test "$(desktop_value "$f" MimeType)" = "inode/directory;"
  # Offered in "Open With", never made the default: no mimeapps.list and no
  # preference of its own.
  check "nothing makes the entry the default for folders" \
    test -z "$(find "$stage" -name '*mimeapps.list')$(desktop_value "$f" InitialPreference)"
  icon=$(desktop_value "$f" Icon)
  check "the entry's icon is 'quillmark'" test "$icon" = quillmark
  for n in $icon_sizes; do
    check "the entry's icon is installed at ${n}x$n" test -f "$root/share/icons/hicolor/${n}x${n}/apps/$icon.png"
  done
  check "the entry's icon is installed as a scalable picture" \
    test -f "$root/share/icons/hicolor/scalable/apps/$icon.svg"
  categories=";$(desktop_value "$f" Categories)"
  for c in Utility FileTools; do
    case $categories in
      *";$c;"*) pass "the entry is in the category $c" ;;
      *) fail "the entry is in the category $c: Categories=${categories#;}" ;;
    esac
  done
  finish
}

# The context menus of Nemo and Dolphin. Neither file manager has a
# validator of its own for them: the Nemo action's fields are the ones its
# format requires, and the Dolphin service menu is a desktop file that
# desktop-file-validate reads, with KDE's two keys of a service menu as the
# only complaints (a Type=Service file's MimeType and Actions, which the
# desktop file format defines only for applications).
step_file_managers() {
  f=$root/$nemo_action
  check "the Nemo action has its group [Nemo Action]" grep -qx '\[Nemo Action\]' "$f"
  check "it reads 'Rename with Quillmark'" test "$(group_value "$f" "Nemo Action" Name)" = "Rename with Quillmark"
  check "it has a comment" test -n "$(group_value "$f" "Nemo Action" Comment)"
  exec_line=$(group_value "$f" "Nemo Action" Exec)
  check "it hands the selected files' paths to 'quillmark %F'" test "$exec_line" = "quillmark %F"
  check "its program is the installed one" test -x "$root/bin/${exec_line%% *}"
  check "it is offered for a selection of one or more" test "$(group_value "$f" "Nemo Action" Selection)" = notnone
  check "it is offered for files, not folders" test "$(group_value "$f" "Nemo Action" Extensions)" = "nodirs;"
  check "it is shown only where quillmark is installed" \
    test "$(group_value "$f" "Nemo Action" Dependencies)" = "quillmark;"
  check "its icon is the installed 'quillmark'" test "$(group_value "$f" "Nemo Action" Icon-Name)" = quillmark
  check "it is not switched off" test -z "$(group_value "$f" "Nemo Action" Active)"

  f=$root/$service_menu
  out=$(desktop-file-validate "$f" 2>&1)
  rest=$(echo "$out" | grep -v -e 'key "MimeType" is present in group "Desktop Entry", but the type is "Service"' \
    -e 'key "Actions" is present in group "Desktop Entry", but the type is "Service"')
  if [ -z "$rest" ]; then
    pass "desktop-file-validate finds nothing in the service menu beyond a service menu's own keys"
  else
    fail "desktop-file-validate finds nothing in the service menu beyond a service menu's own keys"
    echo "$out" | sed 's/^/    | /'
  fi
  check "the service menu is a KDE service" test "$(desktop_value "$f" Type)" = Service
  check "it is offered for every file" test "$(desktop_value "$f" MimeType)" = "application/octet-stream;"
  action=$(desktop_value "$f" Actions)
  check "it has one action" test -n "$action" -a "${action%;}" = "${action%%;*}"
  action=${action%;}
  check "its action reads 'Rename with Quillmark'" \
    test "$(group_value "$f" "Desktop Action $action" Name)" = "Rename with Quillmark"
  exec_line=$(group_value "$f" "Desktop Action $action" Exec)
  check "its action hands the selected files to 'quillmark %F'" test "$exec_line" = "quillmark %F"
  check "its program is the installed one" test -x "$root/bin/${exec_line%% *}"
  check "its icon is the installed 'quillmark'" test "$(group_value "$f" "Desktop Action $action" Icon)" = quillmark
  finish
}

# xml_text FILE ELEMENT: the text of the first element of that name
# (a plain pattern match: the file is ours and keeps one element a line).
xml_text() {
  sed -n "s|.*<$2[^>]*>\\([^<]*\\)</$2>.*|\\1|p" "$1" | head -n 1
}

step_metainfo() {
  f=$root/$metainfo_file
  out=$(appstreamcli validate --no-net --no-color "$f" 2>&1)
  status=$?
  if [ $status -eq 0 ] && ! echo "$out" | grep -q '^[EW]:'; then
    pass "appstreamcli validate --no-net accepts the metainfo file"
  else
    fail "appstreamcli validate --no-net accepts the metainfo file (status $status)"
  fi
  echo "$out" | sed 's/^/    | /'
  out=$(appstreamcli validate-tree --no-net --no-color "$root" 2>&1)
  status=$?
  if [ $status -eq 0 ] && ! echo "$out" | grep -q '^[EW]:'; then
    pass "appstreamcli validate-tree --no-net accepts the installed tree"
  else
    fail "appstreamcli validate-tree --no-net accepts the installed tree (status $status)"
    echo "$out" | sed 's/^/    | /'
  fi
  launchable=$(xml_text "$f" 'launchable')
  check "the metainfo launches the desktop entry quillmark.desktop" test "$launchable" = quillmark.desktop
  check "that desktop entry is installed" test -f "$root/share/applications/$launchable"
  check "the metainfo names the installed program" test -x "$root/bin/$(xml_text "$f" binary)"
  check "the metainfo's icon is the desktop entry's" \
    test "$(xml_text "$f" icon)" = "$(desktop_value "$root/$desktop_file" Icon)"
  check "the metainfo has a summary" test -n "$(xml_text "$f" summary)"
  check "the metainfo has a description" grep -q '<description>' "$f"
  check "the metainfo shows a screenshot" test -n "$(xml_text "$f" image)"
  release=$(sed -n 's|.*<release [^>]*version="\([^"]*\)".*|\1|p' "$f" | head -n 1)
  check "the metainfo's newest release is $version" test "$release" = "$version"
  finish
}

step_man() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/qm-man.XXXXXX") || exit 2
  trap 'rm -rf "$tmp"' EXIT
  f=$root/$man_page
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$f" >"$tmp/page" 2>"$tmp/warnings"
  status=$?
  if [ $status -eq 0 ] && [ ! -s "$tmp/warnings" ] && [ -s "$tmp/page" ]; then
    pass "man -l renders the page without a warning"
  else
    fail "man -l renders the page without a warning (status $status)"
    show "$tmp/warnings"
  fi
  for heading in NAME SYNOPSIS DESCRIPTION FILES 'EXIT STATUS' ENVIRONMENT; do
    check "the page has the section $heading" grep -qx "$heading" "$tmp/page"
  done
  # Each entry of a list section starts a line, indented by the page's margin.
  for word in Quillmark.ini PATH LC_ALL LC_COLLATE LC_CTYPE LANG DISPLAY; do
    check "the page tells of $word" grep -qw -- "$word" "$tmp/page"
  done
  for s in 0 1 2; do
    check "the page tells of exit status $s" grep -Eq "^ +$s +[A-Z]" "$tmp/page"
  done
  # The page and --help agree: every option, key and exit status that the
  # help names is on the page. The page hyphenates long words, so it is
  # read here unwrapped and unhyphenated.
  LC_ALL=C.UTF-8 MANWIDTH=1000 MAN_KEEP_FORMATTING= man -l "$f" 2>/dev/null | col -b >"$tmp/wide"
  "$build/quillmark" --help >"$tmp/help" 2>&1
  for word in $(grep -Eo -- '--[a-z-]+|Ctrl\+[A-Za-z+]+|file://|Quillmark\.ini' "$tmp/help" | sort -u); do
    check "the page tells of $word, as --help does" grep -qF -- "$word" "$tmp/wide"
  done
  for s in $(sed -n 's/^  \([0-9]\)  .*/\1/p' "$tmp/help"); do
    check "the page tells of exit status $s, as --help does" grep -Eq "^ +$s +[A-Z]" "$tmp/wide"
  done
  check "the page is that of version $version" grep -q "Quillmark $version" "$tmp/page"
  out=$(lexgrog "$f" 2>&1)
  case $out in
    *': "quillmark - '*) pass "the NAME line is one that whatis can read" ;;
    *) fail "the NAME line is one that whatis can read: lexgrog says '$out'" ;;
  esac
  finish
}

step_deb() {
  rm -rf "$debdir"
  mkdir -p "$debdir"
  if (cd "$build" && cpack -G DEB -B "$debdir") >"$debdir/cpack.log" 2>&1; then
    pass "cpack builds a Debian package"
  else
    fail "cpack builds a Debian package"
    show "$debdir/cpack.log"
    finish
  fi
  arch=$(dpkg --print-architecture)
  deb=$debdir/quillmark_${version}_$arch.deb
  check "the package is quillmark_${version}_$arch.deb" test -f "$deb"
  count=$(find "$debdir" -maxdepth 1 -name '*.deb' | wc -l)
  check "it is the only package built" test "$count" -eq 1
  [ -f "$deb" ] || finish

  check "its name is quillmark" test "$(dpkg-deb -f "$deb" Package)" = quillmark
  check "its version is $version" test "$(dpkg-deb -f "$deb" Version)" = "$version"
  check "its architecture is $arch" test "$(dpkg-deb -f "$deb" Architecture)" = "$arch"
  check "it has a maintainer" test -n "$(dpkg-deb -f "$deb" Maintainer)"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "    | Depends: $depends"
  # dpkg-shlibdeps writes versioned dependencies on the libraries' packages.
  for lib in libc6 libgtk2.0-0 libglib2.0-0; do
    case ", $depends," in
      *", $lib (>= "*) pass "it depends on $lib with a minimum version" ;;
      *) fail "it depends on $lib with a minimum version" ;;
    esac
  done

  dpkg-deb -x "$deb" "$debdir/root"
  expected_files >"$debdir/expected"
  files_under "$debdir/root/usr" >"$debdir/contents"
  same_list "it holds exactly the expected files under /usr" "$debdir/expected" "$debdir/contents"
  check "nothing lies outside /usr" test "$(ls -A "$debdir/root")" = usr
  # Owned by root; folders 0755, files 0644, the program 0755.
  dpkg-deb -c "$deb" | awk '
    $2 != "root/root" { print; next }
    $NF ~ /\/$/ { if ($1 != "drwxr-xr-x") print; next }
    $NF == "./usr/bin/quillmark" { if ($1 != "-rwxr-xr-x") print; next }
    $1 != "-rw-r--r--" { print }' >"$debdir/bad-modes"
  if [ ! -s "$debdir/bad-modes" ]; then
    pass "its folders are 0755, its files 0644 and its program 0755, all root's"
  else
    fail "its folders are 0755, its files 0644 and its program 0755, all root's"
    show "$debdir/bad-modes"
  fi
  gzip -dc "$debdir/root/usr/$doc_dir/changelog.gz" >"$debdir/changelog" 2>/dev/null
  check "its changelog's newest entry is version $version" \
    test "$(dpkg-parsechangelog -l "$debdir/changelog" -S Version 2>/dev/null)" = "$version"
  kind=$(file -b "$debdir/root/usr/bin/quillmark")
  case $kind in
    *ELF*', stripped'*) pass "its program is stripped" ;;
    *) fail "its program is stripped: file says '$kind'" ;;
  esac
  check "its program has no .comment section left by the compilers" \
    test -z "$(readelf -S -W "$debdir/root/usr/bin/quillmark" | grep -F ' .comment ')"
  missing=$(ldd "$debdir/root/usr/bin/quillmark" 2>&1 | grep 'not found')
  check "every library of its program is found" test -z "$missing"
  check_icons "$debdir/root/usr"
  finish
}

step_lintian() {
  if ! command -v lintian >/dev/null 2>&1; then
    echo "$me: lintian is not installed; skipped"
    exit 77
  fi
  deb=$debdir/quillmark_${version}_$(dpkg --print-architecture).deb
  if [ ! -f "$deb" ]; then
    fail "the package ${deb##*/} has been built (the deb step)"
    finish
  fi
  # Every tag is printed, the informational ones too; only an error or a
  # warning fails.
  lintian --display-info --fail-on error,warning "$deb" >"$debdir/lintian.log" 2>&1
  status=$?
  show "$debdir/lintian.log"
  if [ $status -eq 0 ] && ! grep -q '^[EW]: ' "$debdir/lintian.log"; then
    pass "lintian finds no error and no warning in ${deb##*/}"
  else
    fail "lintian finds no error and no warning in ${deb##*/} (status $status)"
  fi
  finish
}

step_deb_install() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "$me: installing the package needs root; skipped"
    exit 77
  fi
  if [ -z "${DISPLAY-}" ] || [ ! -x "$xclose" ]; then
    echo "$me: deb-install needs a display and the xclose tool" >&2
    exit 2
  fi
  arch=$(dpkg --print-architecture)
  deb=quillmark_${version}_$arch.deb
  if [ ! -f "$debdir/$deb" ]; then
    fail "the package $deb has been built (the deb step)"
    finish
  fi
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/qm-deb.XXXXXX") || exit 2
  pid=
  cleanup() {
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
    fi
    if dpkg-query -W -f='${Status}' quillmark 2>/dev/null | grep -q 'ok installed'; then
      apt-get remove -y -o DPkg::Lock::Timeout=300 quillmark >/dev/null 2>&1
    fi
    rm -rf "$tmp"
  }
  trap cleanup EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  export DEBIAN_FRONTEND=noninteractive
  apt_options="-y -o DPkg::Lock::Timeout=300"

  # --reinstall: a package of the same version left by an earlier run is
  # replaced by this one.
  # shellcheck disable=SC2086
  if (cd "$debdir" && apt-get install $apt_options --reinstall "./$deb") >"$tmp/install.log" 2>&1; then
    pass "apt-get install ./$deb"
  else
    fail "apt-get install ./$deb"
    show "$tmp/install.log"
    finish
  fi
  check "dpkg knows quillmark $version as installed" \
    test "$(dpkg-query -W -f='${Status} ${Version}' quillmark 2>/dev/null)" = "install ok installed $version"

  # The system's own search path, without /usr/local, where `make install`
  # may have put another copy.
  PATH=/usr/sbin:/usr/bin:/sbin:/bin
  export PATH
  found=$(command -v quillmark)
  check "quillmark is found on PATH at /usr/bin/quillmark" test "$found" = /usr/bin/quillmark
  check "/usr/bin/quillmark belongs to the package" \
    test "$(dpkg-query -S /usr/bin/quillmark 2>/dev/null)" = "quillmark: /usr/bin/quillmark"

  mkdir "$tmp/work"
  (cd "$tmp/work" && exec quillmark) >"$tmp/program.log" 2>&1 &
  pid=$!
  i=0
  seen=no
  while [ $i -lt 300 ]; do
    if xwininfo -name Quillmark >/dev/null 2>&1; then
      seen=yes
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
    i=$((i + 1))
  done
  if [ $seen = yes ]; then
    pass "the installed program shows its window titled Quillmark"
  else
    fail "the installed program shows its window titled Quillmark"
    show "$tmp/program.log"
  fi
  exe=$(readlink "/proc/$pid/exe" 2>/dev/null)
  check "the process runs /usr/bin/quillmark" test "$exe" = /usr/bin/quillmark
  if [ $seen = yes ] && "$xclose" --pid "$pid" Quillmark; then
    pass "the window takes the window manager's close request"
  else
    fail "the window takes the window manager's close request"
    kill "$pid" 2>/dev/null
  fi
  wait "$pid"
  status=$?
  pid=
  check "the program ends with status 0 when its window is closed" test "$status" -eq 0
  check "closing the window saved nothing" test ! -e "$tmp/work/Quillmark.ini"

  # shellcheck disable=SC2086
  if apt-get remove $apt_options quillmark >"$tmp/remove.log" 2>&1; then
    pass "apt-get remove quillmark"
  else
    fail "apt-get remove quillmark"
    show "$tmp/remove.log"
  fi
  check "dpkg knows quillmark as no longer installed" \
    test "$(dpkg-query -W -f='${Status}' quillmark 2>/dev/null | grep -c 'ok installed')" -eq 0
  for f in /usr/bin/quillmark "/usr/$desktop_file" "/usr/$metainfo_file" "/usr/$man_page" "/usr/$doc_dir"; do
    check "$f is gone" test ! -e "$f"
  done
  finish
}

case $step in
  stage) step_stage ;;
  desktop) step_desktop ;;
  file-managers) step_file_managers ;;
  metainfo) step_metainfo ;;
  man) step_man ;;
  deb) step_deb ;;
  lintian) step_lintian ;;
  deb-install) step_deb_install ;;
  *)
    echo "$me: unknown step '$step'" >&2
    exit 2
    ;;
esac
