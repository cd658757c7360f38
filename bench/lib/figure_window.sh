# The window under Xvfb, drawn by SDL's software renderer (the display has no graphics hardware),
# as the signed-in demo patient (a saved address and the session token the server handed out, so
# it opens on the main menu with the profile loaded) against a seeded kivora-server holding 50
# messages:
#   - start to the first presented frame (the window reports it), median of 2 x RUNS starts, and
#     of RUNS starts with SDL's OpenGL renderer (Mesa's llvmpipe) beside it;
#   - idle CPU over IDLE seconds and memory (VmRSS, VmHWM, RssAnon from /proc/PID/status;
#     Anonymous and Rss from smaps_rollup) on the main menu, and with the inbox opened by a click
#     on the footer's messages control, median of RUNS windows each;
#   - what a drawn frame costs while the inbox scrolls 30 wheel notches down and back up (the
#     window reports its frames' median and 95th percentile), median of RUNS windows.
# The window runs with --screenshot and --layout-map, so that each run proves what it measured:
# the menu run must have drawn the main menu without the disconnect overlay, the inbox run the
# inbox with every one of its 50 rows and no main menu, the scroll run the inbox and at least a
# frame per wheel notch.
figure_window() {
  figure_work
  local idle="${IDLE:-5}" messages=50
  source "$root/scripts/lib/layout_map.sh"
  start_display
  export LIBGL_ALWAYS_SOFTWARE=1 KIVORA_UI_SCALE=1
  start_demo_server
  local token
  token=$(demo_token)

  # 50 messages: the demo's, then more with the demo's pictures in turn.
  local names=() name count
  for name in $(curl -sf -d Language=English "${backend}backend/Messages.php?" | awk -v RS='[*];[*]' 'NR % 4 == 3'); do
    curl -sf -o "$work/$name.jpg" "${backend}backend/Images/Messages/$name.jpg" || fail "no picture $name"
    names+=("$name")
  done
  ((${#names[@]})) || fail "the demo server lists no message"
  for ((count = ${#names[@]}; count < messages; count++)); do
    "$server_bin" admin add-message --data "$work/server" --language English --title "Message $((count + 1))" \
      --text "The text of a message of the laboratory, two sentences long. It reads well." \
      --picture "$work/${names[count % ${#names[@]}]}.jpg" >/dev/null || fail "cannot add a message"
  done
  # The running server hears of another process's writes through its change feed, soon after.
  listed() { curl -sf -d Language=English "${backend}backend/Messages.php?" | awk -v RS='[*];[*]' 'END {print int(NR / 4)}'; }
  for _ in $(seq 100); do
    count=$(listed)
    ((count == messages)) && break
    sleep 0.1
  done
  ((count == messages)) || fail "the server lists $count messages, not $messages"
  local pixels
  pixels=$(for name in "${names[@]}"; do python3 - "$work/$name.jpg" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read(); i = 2
while i < len(data):
    marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
    if 0xC0 <= marker <= 0xC2:
        h, w = struct.unpack(">HH", data[i + 5:i + 9]); print(w * h * 4); break
    i += 2 + length
PY
  done | awk -v n="${#names[@]}" -v m="$messages" '{s += $1} END {print s / n * m}')

  mkdir -p "$work/signed-in"
  printf '{"Email":"demo.patient@orvanta.example"}\n' >"$work/signed-in/prefs.json"
  (umask 077 && printf '%s' "$token" >"$work/signed-in/session-token")
  fresh_app() { rm -rf "$work/app" && cp -a "$work/signed-in" "$work/app"; }

  # --- start to first frame
  # first_frame NAME WHAT [VARIABLE=VALUE...]: one start of a fresh window, in that environment;
  # prints the milliseconds it reported to its first presented frame.
  first_frame() {
    local name="$1" what="$2" ms
    shift 2
    fresh_app
    ms=$(env "$@" KIVORA_REPORT_FIRST_FRAME=1 timeout 60 "$kivora" --data-dir "$work/app" --backend "$backend" \
           --screenshot "$work/$name.png" --after 0.2 2>&1 >/dev/null | sed -n 's/.*first frame presented after \([0-9.]*\) ms.*/\1/p')
    [[ -n "$ms" && -s "$work/$name.png" ]] || fail "the window$what reported no first frame"
    printf '%s' "$ms"
  }
  local times=() i
  for i in $(seq $((runs * 2))); do times+=("$(first_frame first "")"); done
  say "   first frames: ${times[*]} ms"
  # The same start with SDL's OpenGL renderer (Mesa's llvmpipe here), which a display with
  # graphics hardware gets: what the software renderer spares this display.
  local gl_times=()
  for i in $(seq "$runs"); do
    gl_times+=("$(first_frame first-gl " with the OpenGL renderer" SDL_RENDER_DRIVER=opengl)")
  done
  say "   first frames with the OpenGL renderer: ${gl_times[*]} ms"
  # Where the time to the first frame goes: one window under perf, ended once it has presented.
  if ((profile)); then
    fresh_app
    KIVORA_REPORT_FIRST_FRAME=1 perf record -q -e cpu-clock -F 4000 -o "$work/first.data" -- \
      "$kivora" --data-dir "$work/app" --backend "$backend" >/dev/null 2>"$work/first.err" &
    local recorder=$!
    [[ -n "$(wait_output 30 grep -m1 'first frame presented' "$work/first.err")" ]] || fail "the profiled window presented no frame"
    kill "$(pgrep -P "$recorder")"
    wait "$recorder" || true
    perf_summary "$work/first.data" >"$results/profile-first-frame.txt"
  fi

  # --- a window left open: CPU over the idle seconds, then the memory figures
  ticks_of() { awk '{print $14 + $15}' "/proc/$1/stat"; }
  memory_of() {
    awk '/^VmRSS/ {r = $2} /^VmHWM/ {h = $2} /^RssAnon/ {a = $2} END {printf "%s %s %s", r, h, a}' "/proc/$1/status"
    awk '/^Rss:/ {r = $2} /^Anonymous:/ {a = $2} END {printf " %s %s\n", r, a}' "/proc/$1/smaps_rollup"
  }
  # measure NAME CLICK_NODE: one window; appends "cpu% rss hwm rssanon smaps_rss smaps_anon" to $work/NAME.txt.
  measure() {
    local name="$1" click="${2:-}" at=() settle=4
    [[ -n "$click" ]] && settle=10
    fresh_app
    "$kivora" --data-dir "$work/app" --backend "$backend" --window 450x800 \
      --screenshot "$work/$name.png" --layout-map "$work/$name.json" --after $((settle + idle + 3)) \
      >/dev/null 2>"$work/$name.log" &
    local app=$!
    pids+=("$app")
    local id
    id=$(timeout 30 xdotool search --sync --onlyvisible --pid "$app" 2>/dev/null | head -1) || true
    [[ -n "$id" ]] || fail "$name: the window never showed"
    if [[ -n "$click" ]]; then
      read -r -a at < <(layout_map_centre "$work/menu.json" "$click") || fail "the main menu draws no $click"
      sleep 4  # the menu is up
      xdotool mousemove --window "$id" "${at[0]}" "${at[1]}" click 1
      sleep $((settle - 4))
    else
      sleep "$settle"
    fi
    local before after
    before=$(ticks_of "$app")
    sleep "$idle"
    after=$(ticks_of "$app")
    local memory
    memory=$(memory_of "$app")
    wait "$app" || fail "$name: the window failed: $(tail -n 5 "$work/$name.log")"
    awk -v a="$after" -v b="$before" -v t="$(getconf CLK_TCK)" -v s="$idle" -v m="$memory" \
      'BEGIN {printf "%.2f %s\n", (a - b) / t / s * 100, m}' >>"$work/$name.txt"
    # What was measured is what was drawn.
    layout_map_centre "$work/$name.json" canvasDisconnect >/dev/null && fail "$name: the disconnect overlay is up (no session?)"
    if [[ -z "$click" ]]; then
      layout_map_centre "$work/$name.json" buttonTestResults >/dev/null || fail "menu: the main menu was not drawn"
    else
      layout_map_centre "$work/$name.json" buttonTestResults >/dev/null && fail "inbox: the click did not leave the main menu"
      local rows
      rows=$(grep -cE '"path": *"[^"]*/listMessages/Message_[0-9]+/picture"' "$work/$name.json" || true)
      ((rows == messages)) || fail "inbox: $rows of $messages rows with their pictures were drawn"
    fi
  }
  # --- the inbox scrolled 30 wheel notches down and back up: what each drawn frame cost
  scroll() {
    fresh_app
    KIVORA_REPORT_FRAMES=1 "$kivora" --data-dir "$work/app" --backend "$backend" --window 450x800 \
      --screenshot "$work/scroll.png" --layout-map "$work/scroll.json" --after 14 >/dev/null 2>"$work/scroll.log" &
    local app=$! id at=()
    pids+=("$app")
    id=$(timeout 30 xdotool search --sync --onlyvisible --pid "$app" 2>/dev/null | head -1) || true
    [[ -n "$id" ]] || fail "scroll: the window never showed"
    read -r -a at < <(layout_map_centre "$work/menu.json" buttonMessages) || fail "the main menu draws no buttonMessages"
    sleep 4
    xdotool mousemove --window "$id" "${at[0]}" "${at[1]}" click 1
    sleep 3
    xdotool mousemove --window "$id" 225 400
    for _ in $(seq 30); do xdotool click 5; sleep 0.03; done
    for _ in $(seq 30); do xdotool click 4; sleep 0.03; done
    wait "$app" || fail "scroll: the window failed: $(tail -n 5 "$work/scroll.log")"
    layout_map_centre "$work/scroll.json" listMessages >/dev/null || fail "scroll: the inbox was not drawn"
    local line
    line=$(grep -m1 'frames drawn' "$work/scroll.log") || fail "scroll: the window reported no frame costs"
    # "N frames drawn: median M ms, 95th percentile P ms, longest L ms"
    awk '{gsub(/[:,]/, ""); if ($1 < 60) exit 1; print $5, $9}' <<<"${line#kivora: }" >>"$work/scroll.txt" ||
      fail "scroll: too few frames drawn for 60 wheel notches: $line"
  }
  for i in $(seq "$runs"); do
    measure menu
    measure inbox buttonMessages
    scroll
  done
  col() { cut -d' ' -f"$2" "$work/$1.txt" | median; }
  mb() { awk -v k="$1" 'BEGIN {print k / 1024}'; }
  record first-frame "start to the first presented frame" "$(printf '%s\n' "${times[@]}" | median)" - ms max 100
  record first-frame-gl "start to the first frame with SDL's OpenGL renderer, beside the software one" \
    "$(printf '%s\n' "${gl_times[@]}" | median)" "$(printf '%s\n' "${times[@]}" | median)" ms none -
  record scroll-median "the median frame while the 50-message inbox scrolls, beside a 60 Hz frame" \
    "$(cut -d' ' -f1 "$work/scroll.txt" | median)" 16.7 ms max 16.7
  record scroll-p95 "the 95th-percentile frame while the inbox scrolls, beside a 60 Hz frame" \
    "$(cut -d' ' -f2 "$work/scroll.txt" | median)" 16.7 ms max 16.7
  record idle-menu "idle CPU on the main menu" "$(col menu 1)" - % max 1
  record idle-inbox "idle CPU with the inbox open" "$(col inbox 1)" - % max 1
  record anon-menu "anonymous memory (smaps_rollup) on the main menu" "$(mb "$(col menu 6)")" - MB none -
  record anon-inbox "anonymous memory with the 50-message inbox, beside the main menu" \
    "$(mb "$(col inbox 6)")" "$(mb "$(col menu 6)")" MB max 60
  record rss-menu "total resident memory on the main menu (peak VmHWM)" "$(mb "$(col menu 3)")" - MB none -
  record rss-inbox "total resident memory with the inbox (peak VmHWM), beside the main menu" \
    "$(mb "$(col inbox 3)")" "$(mb "$(col menu 3)")" MB none -
  record inbox-pictures "the inbox's decoded pictures once (width x height x 4), beside its extra anonymous memory" \
    "$(awk -v p="$pixels" 'BEGIN {print p / 1048576}')" "$(awk -v i="$(col inbox 6)" -v m="$(col menu 6)" 'BEGIN {print (i - m) / 1024}')" MB none -
}
