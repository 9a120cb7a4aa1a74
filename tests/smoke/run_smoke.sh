#!/usr/bin/env bash
# Starts the real launcher under Xvfb against a temporary home and checks what
# its smoke probe reports: the main page rendered and sent its commands, a
# command round trip and an event arrived, an inline script was blocked by the
# policy, an icon came through the image scheme (both address forms), the
# shared style resolves its focus outlines, corner cross, pixel unit, scroll
# bar and breakpoint as designed, and a file:// navigation was refused; then a
# console window opens on its page with the bridge (a window labelled
# "console" is refused), translates its labels, shows only its own log
# batches and clears them, and a window without bridge (the sign-in window's
# kind) passes its first address to its filter, which blocks it, and reports
# its closing. The report and screenshots of the main and the console window
# stay in OUT_DIR.
#
#   run_smoke.sh <quillmarsh executable> <OUT_DIR> <endpoints file>
#
# The endpoints file points every service at a closed loopback port: the
# start-up's own requests never leave the machine.
set -euo pipefail

exe=$1
out=$2
endpoints=$3
rm -rf "$out"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

export HOME=$tmp/home XDG_DATA_HOME=$tmp/home/data XDG_CONFIG_HOME=$tmp/home/config
export XDG_CACHE_HOME=$tmp/home/cache XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# One instance folder with a 2 x 2 PNG icon.
icon_dir=$XDG_DATA_HOME/quillmarsh/instances/smoke
mkdir -p "$icon_dir"
base64 -d > "$icon_dir/icon-1.png" <<< "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg=="
# English, so that the console page's labels show the translation; blue, so
# that the accent checked below does not follow the season's palette.
printf '{"language": "en", "color": "blue"}' > "$XDG_DATA_HOME/quillmarsh/settings.json"

start=$(date +%s%N)
status=0
timeout --kill-after=5 150 xvfb-run -a -s "-screen 0 1280x1024x24" \
  env WEBKIT_DISABLE_COMPOSITING_MODE=1 GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 \
  QUILLMARSH_ENDPOINTS="$endpoints" QM_SMOKE_DIR="$out" QM_SMOKE_IMAGE=quillmarsh://icon/smoke/icon-1.png \
  "$exe" > "$out/launcher.log" 2>&1 || status=$?
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))

fail() {
  echo "smoke: FAILED: $*"
  echo "--- launcher output"; cat "$out/launcher.log" || true
  echo "--- report"; cat "$out/report.json" 2>/dev/null || echo "(no report)"
  exit 1
}

[[ $status -eq 0 ]] || fail "the launcher ended with status $status (124 = timed out)"
[[ -s $out/report.json ]] || fail "no report was written"
report=$(tr -d ' \n' < "$out/report.json")
expect() {
  [[ $report == *"$1"* ]] || fail "$2 (expected $1 in the report)"
}
expect '"href":"quillmarsh-app://app/index.html"' "the main page did not load from the page scheme"
expect '"inner_size":[1100,700]' "the main window did not open at 1100 x 700"
expect '"bridge":true' "the page has no invoke/listen object"
expect '"commands":["' "the page sent no command"
expect '"app_version"' "the probe's command did not reach the command handler"
[[ $report == *'"command":{"ok":true'* || $report == *'"command":{"ok":false,"error":"'* ]] ||
  fail "the command round trip did not settle"
expect '"unknown_command":{"rejected":true,"type":"string","text":"Commandno_such_commandnotfound"}' \
  "an unknown command was not rejected with its text"
expect '"event":{"ping":1}' "the event did not reach the page"
expect '"unlistened_handler_calls":0' "a handler still ran after unlisten"
expect '"inline_ran":false' "an inline script ran despite the policy"
expect '"image":{"loaded":true,"width":2,"height":2}' "the icon did not load through quillmarsh://"
expect '"image_localhost":{"loaded":true,"width":2,"height":2}' \
  "the icon did not load through quillmarsh://quillmarsh.localhost/"
expect '"input_focus":"solidrgb(122,166,255)2px"' "a focused text input shows no outline in the light accent"
expect '"toggle_focus":"solidrgb(122,166,255)2px"' "a focused toggle shows no outline in the light accent"
expect '"cross":"rgba(0,0,0,0)none"' "the dialog's corner cross is not a plain ghost button"
expect '"px4":["4px","8px"]' "a pixel unit of 4px did not set the outlines to 4px and the bar's rule to 8px"
expect '"view_scrollbar":12' "the view's scroll bar is not the 12px bar of the style sheet"
expect '"brand_name":"none"' "the brand name shows below 1300px of window width"
expect '"fetch_blocked":true' "the page could open a connection of its own"
expect '"file_navigation_blocked":true' "the window navigated to a file:// address"
expect '"console":{"href":"quillmarsh-app://app/console.html?id=smoke","title":"Konsole","bridge":true' \
  "the console window did not load its page with the bridge"
expect '"console_nodash_open":"nowindowcapabilitycoversthelabelconsole"' \
  "a window labelled console (no dash) was given the bridge"
expect '"labels":["Konsole","Copy","Clear"]' "the console's buttons were not translated, or its title was"
expect '"log":"one\ntwo"' "the console did not show its own log batch alone"
expect '"log_after_clear":""' "clearing did not empty the console"
expect '"log_after_next_batch":"one\ntwo"' "the batch after clearing did not start a fresh text"
expect '"msa_second_open":"awindowlabelledmsaisalreadyopen"' "a second window with the same label was not refused"
expect '"msa_navigations":["https://login.live.com/oauth20_authorize.srf?smoke=1"]' \
  "the navigation filter of a window without bridge did not see its address"
expect '"msa_destroyed":true' "closing a window did not report its end"
[[ -s $out/main.png && -s $out/console.png ]] || fail "no screenshot was written"

echo "smoke: passed in ${elapsed} ms; screenshots $out/main.png, $out/console.png"
grep -E '"(first_load_ms|report_ms|rss_kib_shell|rss_kib_total)"' "$out/report.json" | tr -d ' ,' | sed 's/^/smoke: /'
