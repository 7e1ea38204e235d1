# Shared by the end-to-end tests of Setup.exe (sourced, never run): the build's settings from
# its CMakeCache.txt, a work folder removed at the end together with every process the test
# started (Setup.exe, a private Xvfb, the private prefix's wineserver), a watchdog over the
# whole run, the sample payloads (zip -P with the build's password), a new Wine prefix with
# HOME inside the work folder, and the helpers that start, watch and drive Setup.exe and check
# what an installation left. The sourcing script sets `name` (the prefix of its messages).
# Environment: SETUP_E2E_KEEP=DIR keeps screenshots and logs; SETUP_E2E_TIMEOUT bounds the
# whole run (seconds, default 900).

# Every Wine process of the test with address-space randomisation off (scripts/wine-env):
# the sourcing script starts again under setarch -R before it has done anything.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env"
wine_without_aslr "$0" "$@"

failures=0
scenario=setup
work=""
xvfb_pid=""
setup_pid=""
watchdog_pid=""
keeper_pid=""
prefix_started=""

die() { echo "$name: FAIL: $*" >&2; exit 1; }
check() { echo "$name: FAIL: $scenario: $*" >&2; failures=$((failures + 1)); }
# Runs a checking command; every line it prints is one failed check.
checks() {  # prefix command...
  local prefix=$1
  shift
  "$@" >"$work/problems" || failures=$((failures + 1))
  sed "s|^|$name: FAIL: $scenario: $prefix|" "$work/problems" >&2
}
need_tools() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null || die "$tool is not installed"
  done
}
# Ends the script: the summary, or the count of failed checks.
finish() {  # summary...
  if [ "$failures" != 0 ]; then
    echo "$name: $failures checks failed" >&2
    exit 1
  fi
  echo "$name: ok ($*) in $((SECONDS - started)) s"
}

# Ends a process this script started: TERM, and KILL when it is still there after 5 s (an
# Xvfb killed right after its start has been seen to outlive its TERM).
end_process() {  # pid
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
e2e_cleanup() {
  [ -z "$setup_pid" ] || end_process "$setup_pid"
  [ -z "$keeper_pid" ] || end_process "$keeper_pid"
  # Only the server of the prefix made here: an inherited WINEPREFIX is someone else's.
  if [ -n "$prefix_started" ]; then
    /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  fi
  [ -z "$xvfb_pid" ] || end_process "$xvfb_pid"
  [ -z "$watchdog_pid" ] || kill "$watchdog_pid" 2>/dev/null || true
  if [ -n "$work" ]; then
    if [ -n "${SETUP_E2E_KEEP:-}" ]; then
      mkdir -p "$SETUP_E2E_KEEP" &&
        cp "$work"/*.png "$work"/*.log "$SETUP_E2E_KEEP"/ 2>/dev/null || true
    fi
    rm -rf "$work"
  fi
}

# The program, its build settings (password, site, e-mail, company), the work folder, the
# clean-up and the watchdog.
e2e_start() {  # Setup.exe
  started=$SECONDS
  exe=$(realpath -m "$1")
  [ -f "$exe" ] || die "no program at $exe"
  # The registry view the program writes: HKLM\SOFTWARE of a 32-bit program (the i686 build) is
  # the 32-bit view (WOW6432Node) of the 64-bit prefix; wine64's reg reads the 64-bit one.
  reg_view=/reg:64
  local header
  header=$(od -A n -t u4 -j 60 -N 4 "$exe" | tr -d ' ')
  [ "$(od -A n -t x2 -j "$((header + 4))" -N 2 "$exe" | tr -d ' ')" != 014c ] || reg_view=/reg:32
  local dir cache=""
  for dir in "$(dirname "$exe")" "$(dirname "$exe")/.." "$(dirname "$exe")/../.."; do
    [ -f "$dir/CMakeCache.txt" ] && cache=$dir/CMakeCache.txt && break
  done
  [ -n "$cache" ] || die "no CMakeCache.txt in the build tree of $exe"
  setting() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
  password=$(setting SETUP_ARCHIVE_PASSWORD)
  site=$(setting SETUP_PUBLISHER_SITE)
  email=$(setting SETUP_SUPPORT_EMAIL)
  company=$(setting SETUP_COMPANY_NAME)
  [ -n "$password" ] && [ -n "$site" ] && [ -n "$email" ] && [ -n "$company" ] ||
    die "build settings missing in $cache"
  check_py=$(dirname "${BASH_SOURCE[0]}")/install_check.py
  [ -f "$check_py" ] || die "no $check_py"
  export LC_ALL=C.UTF-8

  work=$(mktemp -d)
  trap e2e_cleanup EXIT
  limit=${SETUP_E2E_TIMEOUT:-900}
  trap 'echo "$name: FAIL: timed out after $limit s" >&2; exit 1' TERM
  (
    while kill -0 $$ 2>/dev/null; do
      [ "$SECONDS" -lt "$limit" ] || { kill -TERM $$; break; }
      sleep 1
    done
  ) &
  watchdog_pid=$!
}

# The sample application and its payloads: $tree (with presets/Łódź.fxp, outside code page
# 437) and $tree_a (with a top-level uninstall.exe, every name in code page 437), both with
# docs/ReadOnly.txt stored read-only and Hidden.ini stored hidden (MS-DOS attributes);
# $work/with-uninstaller.zip of $tree_a, $work/plain.zip of $tree and $work/damaged.zip, whose
# stored and encrypted data/samples.bin has 16 bytes flipped in the middle. SampleSynth64.exe
# leaves "launched.txt" beside itself when it runs.
make_sample_payloads() {
  tree=$work/tree
  mkdir -p "$tree/data/empty" "$tree/presets" "$tree/docs"
  printf 'Title=Sample Synth\r\nVersion=2.4.1\r\nWin32=SampleSynth.exe\r\nWin64=SampleSynth64.exe\r\n' \
    >"$tree/Info.txt"
  cat >"$work/launched.c" <<'EOF'
#include <windows.h>
#include <wchar.h>
/* Leaves launched.txt beside itself, so the test sees that the installer started it. */
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
    wchar_t path[MAX_PATH + 16];
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    wchar_t* slash = wcsrchr(path, L'\\');
    if (length == 0 || length >= MAX_PATH || slash == NULL) return 1;
    wcscpy(slash + 1, L"launched.txt");
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written;
    WriteFile(file, "launched\r\n", 10, &written, NULL);
    CloseHandle(file);
    return 0;
}
EOF
  x86_64-w64-mingw32-gcc -O2 -municode -mwindows -static -o "$tree/SampleSynth64.exe" \
    "$work/launched.c" || die "cannot build SampleSynth64.exe"
  head -c 3000 /dev/urandom >"$tree/SampleSynth.exe"
  head -c 262144 /dev/urandom >"$tree/data/samples.bin"  # stored (zip -n .bin)
  for _ in $(seq 200); do echo "Sample Synth reads its presets from the presets folder."; done \
    >"$tree/data/readme.txt"
  printf 'Grüße aus dem Installationsordner\r\n' >"$tree/Grüße.txt"
  head -c 700 /dev/urandom >"$tree/presets/Café.fxp"
  printf '100%% of the notes\r\n' >"$tree/docs/Notes 100%.txt"
  # Stored read-only (Unix mode 0444) and, patched below, hidden (MS-DOS attributes): they
  # must install over themselves and go with uninstall.bat.
  printf 'read me, do not change me\r\n' >"$tree/docs/ReadOnly.txt"
  chmod 444 "$tree/docs/ReadOnly.txt"
  printf '[hidden]\r\n' >"$tree/Hidden.ini"
  # Catalog order = argument order. "data/" and "data/empty/" are folder items; "presets" and
  # "docs" exist only as parts of stored names.
  local items=(Info.txt SampleSynth.exe SampleSynth64.exe Grüße.txt data/ data/empty/
    data/samples.bin data/readme.txt presets/Café.fxp "docs/Notes 100%.txt" docs/ReadOnly.txt
    Hidden.ini)
  tree_a=$work/tree-a
  cp -a "$tree" "$tree_a"
  head -c 1500 /dev/urandom >"$tree_a/uninstall.exe"
  (cd "$tree_a" && zip -q -n .bin -P "$password" "$work/with-uninstaller.zip" "${items[@]:0:3}" \
    uninstall.exe "${items[@]:3}")
  head -c 500 /dev/urandom >"$tree/presets/Łódź.fxp"
  (cd "$tree" && zip -q -n .bin -P "$password" "$work/plain.zip" "${items[@]}" presets/Łódź.fxp)
  local zip
  for zip in with-uninstaller plain; do
    python3 - "$work/$zip.zip" <<'EOF' || die "cannot mark Hidden.ini hidden in $zip.zip"
import struct, sys
# Hidden.ini as a Windows tool stores a hidden file: host MS-DOS, attributes hidden + archive.
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
end = data.rfind(b"PK\x05\x06")
count, size, offset = struct.unpack_from("<HII", data, end + 10)
position = offset
for _ in range(count):
    name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, position + 28)
    if data[position + 46:position + 46 + name_length] == b"Hidden.ini":
        struct.pack_into("<H", data, position + 4, 0x0014)
        struct.pack_into("<I", data, position + 38, 0x22)
        open(path, "wb").write(data)
        sys.exit(0)
    position += 46 + name_length + extra_length + comment_length
sys.exit("Hidden.ini not found")
EOF
  done
  python3 - "$work/plain.zip" "$work/damaged.zip" <<'EOF'
import struct, sys, zipfile
data = bytearray(open(sys.argv[1], "rb").read())
info = zipfile.ZipFile(sys.argv[1]).getinfo("data/samples.bin")
assert info.compress_type == zipfile.ZIP_STORED, "data/samples.bin is not stored"
name_length, extra_length = struct.unpack_from("<HH", data, info.header_offset + 26)
middle = info.header_offset + 30 + name_length + extra_length + info.compress_size // 2
for i in range(middle, middle + 16):
    data[i] ^= 0x5A
open(sys.argv[2], "wb").write(data)
EOF
  for zip in with-uninstaller plain; do
    unzip -P "$password" -tq "$work/$zip.zip" >/dev/null 2>&1 ||
      die "$zip.zip does not test good with unzip"
  done
  unzip -P "$password" -tq "$work/damaged.zip" >/dev/null 2>&1 &&
    die "damaged.zip tests good with unzip"
  true
}

# A private Xvfb display (the server picks a free number and reports it); sets DISPLAY.
start_display() {
  : >"$work/display"  # there before the server's shell opens it
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local number=""
  for _ in $(seq 100); do
    number=$(tr -dc 0-9 <"$work/display")
    [ -n "$number" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$number" ] || die "Xvfb did not start: $(tail -2 "$work/xvfb.log" | tr '\n' ' ')"
  export DISPLAY=":$number"
  for _ in $(seq 50); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && break
    sleep 0.1
  done
  xdotool getdisplaygeometry >/dev/null 2>&1 || die "Xvfb does not answer on $DISPLAY"
}

# A new Wine prefix in the work folder with a home of its own (scripts/wine-env: Wine links the
# prefix's Desktop to $HOME/Desktop), and a server kept alive for it. Sets profile, temp,
# system (the system32 folder), shortcut (the sample's desktop shortcut) and uninstall_key.
start_prefix() {
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
  source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env"
  wine_prefix_env "$work/prefix"
  prefix_started=yes
  /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 || die "wineserver did not start"
  wine_prefix_ready 120 || die "wineboot could not prepare the prefix"
  # Wine ends the prefix's services when its last program ends and starts them again with the
  # next one, whose first COM call then waits 10 s for RpcSs and goes on without it ("Failed
  # to start RpcSs service"). A program that waits for input the whole run keeps them up, as
  # they always are on Windows.
  mkfifo "$work/keeper"
  /usr/lib/wine/wine64 find.exe keeper <"$work/keeper" >/dev/null 2>&1 &
  keeper_pid=$!
  exec {keeper_fd}>"$work/keeper"
  profile=$(wine_env USERPROFILE)
  temp=$(wine_env TEMP)
  system=$(wine_env SystemRoot)\\system32
  shortcut=$profile\\Desktop\\Sample\ Synth.lnk
  [ -d "$(unix "$profile\\Desktop")" ] || die "no Desktop folder at $(unix "$profile\\Desktop")"
  [ -d "$(unix "$temp")" ] || die "no temporary folder at $(unix "$temp")"
  uninstall_key='\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
}
wine_env() {  # the value of a Windows environment variable in the prefix
  timeout 60 /usr/lib/wine/wine64 cmd /c echo "%$1%" </dev/null 2>/dev/null | tr -d '\r\n'
}
unix() {  # the Linux path of a C: path of the prefix
  local path=${1#[Cc]:}
  printf '%s/drive_c%s' "$WINEPREFIX" "${path//\\//}"
}
uninstall_keys() {
  timeout 60 /usr/lib/wine/wine64 reg query "HKLM$uninstall_key" "$reg_view" </dev/null 2>/dev/null |
    tr -d '\r' | grep -o '\\{[^\\]*}$' | tr -d '\\' || true
}

# --- driving Setup.exe ---------------------------------------------------------------------
start_setup() {  # exe [argument...]; the Wine trace (windows, registry) goes to $work/$scenario.log
  WINEDEBUG=+win,+reg /usr/lib/wine/wine64 "$@" </dev/null >/dev/null 2>"$work/$scenario.log" &
  setup_pid=$!
}
# Waits up to $1 seconds for Setup.exe to end; sets status. Fails when it still runs.
wait_exit() {
  for _ in $(seq $(($1 * 10))); do
    kill -0 "$setup_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$setup_pid" 2>/dev/null && return 1
  status=0
  wait "$setup_pid" || status=$?
  setup_pid=""
}
stop_setup() {  # ends a Setup.exe that did not end by itself
  end_process "$setup_pid"
  setup_pid=""
}
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true; }
wait_window() {  # name-pattern seconds: prints the window id, empty when none came
  local window=""
  for _ in $(seq $(($2 * 10))); do
    window=$(visible "$1")
    [ -n "$window" ] && break
    kill -0 "$setup_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$window"
}
# A dialog: a visible window with a title other than the main one's.
dialog() {
  local window name
  for window in $(xdotool search --onlyvisible --name '.' 2>/dev/null || true); do
    name=$(xdotool getwindowname "$window" 2>/dev/null || true)
    [ -n "$name" ] && [ "$name" != Setup ] && echo "$window" && return
  done
  true
}
wait_dialog() {  # seconds: prints the dialog's window id, empty when none came
  local window=""
  for _ in $(seq $(($1 * 10))); do
    window=$(dialog)
    [ -n "$window" ] && break
    kill -0 "$setup_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$window"
}
# Gives window $1 the keyboard focus and waits up to $2 seconds until X reports it there (a
# key pressed before that goes to another window). Fails when it did not get it.
focus_window() {  # window seconds
  for _ in $(seq $(($2 * 10))); do
    xdotool windowfocus "$1" 2>/dev/null || true
    [ "$(xdotool getwindowfocus 2>/dev/null || true)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
# How many windows titled $1 the program has destroyed so far, from its +win trace: a window's
# handle on its creation, the title set right after it (in the same thread), its destruction.
# A message box is destroyed when it returns to the program.
destroyed() {  # title
  awk -v title="L\"$1\"" '
    { thread = substr($1, 1, index($1, ":") - 1) }
    /:trace:win:NtUserCreateWindowEx hwnd / { created[thread] = $3; next }
    /:trace:win:set_window_text / {
      if (created[thread] != "" && $0 == $1 " " title) titled[created[thread]] = 1
      created[thread] = ""
      next
    }
    /:trace:win:destroy_window / && ($2 in titled) { count++; delete titled[$2] }
    END { print count + 0 }' "$work/$scenario.log" 2>/dev/null || echo 0
}
# Presses a key in a dialog once it has the focus, then waits up to 10 s until the program has
# destroyed the dialog (or ended): then its answer has reached the program.
press_key() {  # window key
  local title before
  title=$(xdotool getwindowname "$1" 2>/dev/null || true)
  before=$(destroyed "$title")
  focus_window "$1" 10 || check "the dialog \"$title\" did not get the keyboard focus within 10 s"
  xdotool key "$2"
  for _ in $(seq 100); do
    [ "$(destroyed "$title")" -gt "$before" ] && return 0
    kill -0 "$setup_pid" 2>/dev/null || return 0
    sleep 0.1
  done
  check "the dialog \"$title\" was not closed within 10 s of the key $2"
}
press_enter() { press_key "$1" Return; }
# The texts Setup.exe put into windows (dialog texts included), from its Wine trace: one a
# line, quoted, with line breaks and quotes escaped.
texts() { grep -a -o 'set_window_text L".*"$' "$work/$scenario.log" | cut -c 18- || true; }
shot() { import -window root "$work/$scenario-$1.png" 2>/dev/null || true; }
# Waits up to $1 seconds until the window "Setup" has drawn itself: its Install bar (client
# point 300,480) in an administrator's red or an ordinary user's orange. Then it is in its
# message loop and takes clicks. Fails when it did not.
wait_drawn() {  # seconds
  local window colour
  for _ in $(seq $(($1 * 5))); do
    window=$(visible '^Setup$')
    if [ -n "$window" ]; then
      eval "$(xdotool getwindowgeometry --shell "$window" 2>/dev/null || echo X=0 Y=0)"
      colour=$(import -window root -crop "1x1+$((X + 300))+$((Y + 480))" -depth 8 txt:- \
        2>/dev/null | grep -o '#[0-9A-Fa-f]\{6\}' | tail -1 | tr a-f A-F || true)
      case "$colour" in '#FF0000' | '#FF5300') return 0 ;; esac
    fi
    kill -0 "$setup_pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}
click_client() {  # x y in the client area of the window "Setup"
  local window
  window=$(visible '^Setup$')
  [ -n "$window" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + $1)) $((Y + $2)) click 1
}

# --- what an installation left ---------------------------------------------------------------
# check_installed destination source-tree payload uninstall-string keys-before date-before
# date-after [link]: the tree (without Info.txt; uninstall.bat and launched.txt not looked at),
# the desktop shortcut (link "none": there is none), exactly one new uninstall key (sets `key`)
# with its values in their order (from the +reg trace $work/$scenario.log) and uninstall.bat
# byte for byte. The uninstall string is the payload's uninstall.exe (quoted) when it has
# one, and the quiet one the same with /S; else both run uninstall.bat through cmd.exe. Dates are yymmdd, taken
# around the run.
check_installed() {
  local dest=$1 source=$2 payload=$3 uninstall_string=$4 keys_before=$5 date_before=$6
  local date_after=$7 link=$shortcut dest_unix keys_after lnk
  [ "${8:-}" != none ] || link=""
  dest_unix=$(unix "$dest")
  key=""
  checks "" python3 "$check_py" tree "$source" "$dest_unix" --skip Info.txt \
    --ignore uninstall.bat --ignore uninstall.dat --ignore launched.txt
  lnk=$(unix "$shortcut")
  if [ -z "$link" ]; then
    [ ! -e "$lnk" ] || check "a desktop shortcut was made: $shortcut"
  elif [ ! -f "$lnk" ]; then
    check "no desktop shortcut at $shortcut"
  elif [ "$(head -c 4 "$lnk" | od -An -tx1 | tr -d ' ')" != 4c000000 ] ||
    ! grep -a -q "S.a.m.p.l.e.S.y.n.t.h.6.4...e.x.e\|SampleSynth64\.exe" "$lnk"; then
    check "$shortcut is not a shell link to SampleSynth64.exe"
  fi

  keys_after=$(uninstall_keys)
  key=$(comm -13 <(echo "$keys_before" | sort) <(echo "$keys_after" | sort))
  if [ "$(echo "$key" | grep -c .)" != 1 ]; then
    check "expected one new uninstall key, found: ${key:-none}"
    key=""
    return
  fi
  echo "$key" | grep -q -x '{[0-9A-F]\{8\}-[0-9A-F]\{4\}-[0-9A-F]\{4\}-[0-9A-F]\{4\}-[0-9A-F]\{12\}}' ||
    check "the uninstall key $key is not an upper-case GUID"
  local installed_kib install_date=$date_before
  installed_kib=$(find "$source" -type f ! -path "$source/Info.txt" -printf '%s\n' |
    awk '{ s += $1 } END { printf "%d", (s + 1023) / 1024 }')
  timeout 60 /usr/lib/wine/wine64 reg export "HKLM$uninstall_key\\$key" \
    "Z:${work//\//\\}\\$scenario.reg" /y "$reg_view" </dev/null >/dev/null 2>&1 ||
    check "reg export of the uninstall key failed"
  [ "$date_before" = "$date_after" ] ||
    grep -a -q "InstallDate\"=\"$date_before\"" <(iconv -f UTF-16 -t UTF-8 "$work/$scenario.reg") ||
    install_date=$date_after
  # The uninstaller quietly with /S, else the script, which has no quiet form.
  local quiet="\"$system\\cmd.exe\" /d /c \"\"$dest\\uninstall.bat\"\""
  [ "$uninstall_string" != "\"$dest\\uninstall.exe\"" ] || quiet="$uninstall_string /S"
  if [ -f "$work/$scenario.reg" ]; then
    checks "" python3 "$check_py" registry "$work/$scenario.reg" "$work/$scenario.log" \
      "DisplayName=Sample Synth" "DisplayIcon=$dest\\SampleSynth64.exe" \
      "DisplayVersion=v2.4.1 " "ApplicationVersion=v2.4.1 " "InstallDate=$install_date" \
      "InstallLocation=$dest" "UninstallString=$uninstall_string" \
      "QuietUninstallString=$quiet" \
      "Publisher=$company" \
      "URLInfoAbout=$site" "Contact=$email" "EstimatedSize=dword:$installed_kib" \
      "NoModify=dword:1" "NoRepair=dword:1"
  fi
  if [ ! -f "$dest_unix/uninstall.bat" ]; then
    check "no uninstall.bat in $dest"
  else
    checks "" python3 "$check_py" script "$payload" "$dest" "$link" \
      "$uninstall_key\\$key" "$dest_unix/uninstall.bat"
  fi
}
