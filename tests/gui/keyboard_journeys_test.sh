#!/usr/bin/env bash
# One of the patient's journeys through the window with the keyboard alone: Tab and Shift+Tab to
# a control, Return or space to press it, typing into fields; the pointer never moves. Each step
# is checked from what the app wrote (its log, its data folder) and from the server's state.
# Everything is the test's own: a virtual display, a seeded kivora-server on loopback, and
# stand-ins for the desktop's picture picker and URL opener.
#
#   keyboard_journeys_test.sh KIVORA KIVORA_SERVER JOURNEY
#
# JOURNEY: registration, login, profile, language, inbox, favourites, pharmacies, information,
# emergency.
# Exits 77 (skipped) when a tool is missing.
set -euo pipefail

kivora="$1"
server_bin="$2"
journey="$3"
root="$(cd "$(dirname "$0")/../.." && pwd)"
for tool in Xvfb xdotool curl; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
source "$root/scripts/lib/demo_env.sh"
source "$root/scripts/lib/sign_in.sh"

fail() {
  echo "FAILED ($journey): $*" >&2
  echo "--- the app's log" >&2
  grep -v "keyboard focus: " "$work/app.log" | tail -n 40 >&2 || true
  echo "--- the last moves of the focus" >&2
  grep "keyboard focus: " "$work/app.log" | tail -n 8 >&2 || true
  exit 1
}
# Waits up to 30 s (a loaded machine runs the window slowly) until the command succeeds.
eventually() { within 600 "$@"; }
# The same for up to STEPS twentieths of a second.
within() {
  local steps="$1"
  shift
  for _ in $(seq "$steps"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}
in_log() { grep -qF -- "$1" "$work/app.log"; }
# Lines of the app's log that hold the text.
log_count() { grep -cF -- "$1" "$work/app.log" || true; }

bench_work
bench_display
bench_demo_server "$server_bin"
outbox="$work/server/outbox"
demo_email="demo.patient@orvanta.example"

# The desktop's programs, as stand-ins that note what they were asked.
mkdir -p "$work/bin" "$work/app"
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened"
EOF
cat >"$work/bin/zenity" <<EOF
#!/bin/sh
printf '%s\n' "$work/picked.jpg"
EOF
chmod +x "$work/bin/xdg-open" "$work/bin/zenity"
export PATH="$work/bin:$PATH"

# A device signed in as the demo patient before, as a sign-in leaves it.
signed_in_device() {
  local token
  token=$(kivora_sign_in "$backend" "$demo_email" "$outbox") || fail "cannot sign the device in"
  printf '{"Email":"%s"}\n' "$demo_email" >"$work/app/prefs.json"
  (umask 077 && printf '%s' "$token" >"$work/app/session-token")
}

start_app() {
  LIBGL_ALWAYS_SOFTWARE=1 KIVORA_UI_SCALE=1 "$kivora" --data-dir "$work/app" --backend "$backend" --verbose \
    >/dev/null 2>"$work/app.log" &
  app=$!
  pids+=("$app")
  eventually xdotool search --onlyvisible --name . || fail "the window never showed"
}

# The profile the server keeps for the address (the session of the app's data folder).
profile() {
  curl -sf -H "Authorization: Bearer $(cat "$work/app/session-token")" --data-urlencode "IdEmail=$1" \
    "${backend}backend/GetProfile.php?"
}
profile_has() { profile "$1" | grep -qF -- "$2"; }

# [SECTION] Keys

key() { xdotool key --delay 80 "$@"; }
type_text() { xdotool type --delay 60 "$1"; }
# Presses Tab (or the key given, such as shift+Tab) until the keyboard's focus is on the control
# whose path ends in /NAME. Each press is waited for in the log; one that moves nothing for 5 s
# (a screen still coming) is pressed again.
focus() {
  local name="$1" keys="${2:-Tab}" seen
  for _ in $(seq 60); do
    seen=$(log_count "keyboard focus: ")
    key "$keys"
    within 100 test "$(log_count "keyboard focus: ")" -gt "$seen" || continue
    [[ "$(grep -F "keyboard focus: " "$work/app.log" | tail -n 1)" == *"/$name" ]] && return 0
  done
  fail "Tab never reached $name"
}
# Focuses the control and presses it with the key (Return unless told).
press() {
  focus "$1"
  key "${2:-Return}"
}
# Waits for the log line the step leads to.
expect_log() { eventually in_log "$1" || fail "$2 (no '$1' in the log)"; }
# The focus has moved on to NAME without a Tab (Return in a form).
expect_focus() {
  eventually bash -c "grep -F 'keyboard focus: ' '$work/app.log' | tail -n 1 | grep -q '/$1\$'" ||
    fail "the focus did not move to $1"
}

# [SECTION] Journeys

registration() {
  start_app
  press buttonEnglish
  press buttonRegister
  focus firstNameInputField
  type_text "Ana"
  key Return
  expect_focus lastNameInputField
  type_text "Lopez"
  key Return  # the last field of the form: presses Next
  expect_focus buttonNext
  focus phoneInputField
  type_text "+599 9 555 0199"
  key Return
  expect_focus emailInputField
  type_text "ana.keys@clinic.cw"
  key Return
  expect_focus buttonRegister
  press buttonAgree space
  eventually grep -qF "ana.keys@clinic.cw" "$work/app/prefs.json" || fail "the new address was not saved"
  eventually test -s "$work/app/session-token" || fail "the registration handed out no session"
  profile_has "ana.keys@clinic.cw" ";Ana;Lopez;+599 9 555 0199;" || fail "the server has not the new account"
  press buttonMenu
  focus buttonTestResults  # on the main menu
}

login() {
  start_app
  press buttonEnglish
  press buttonLogin
  focus emailCode
  local mails
  mails=$(kivora_mail_count "$outbox")
  type_text "$demo_email"
  key Return  # Return in the address field sends the code
  eventually test "$(kivora_mail_count "$outbox")" -gt "$mails" || fail "no code was sent"
  local code
  code=$(grep -hoE '^ {4}[0-9]{6}' "$(ls -t "$outbox"/*.eml | head -1)" | tr -d ' ')
  focus checkCode
  type_text "$code"
  key Return
  eventually test -s "$work/app/session-token" || fail "the code did not sign the device in"
  focus buttonTestResults  # on the main menu
  profile_has "$demo_email" ";Demo;Patient;" || fail "the session does not reach the profile"
}

profile_and_photo() {
  signed_in_device
  start_app
  # The picker hands over a picture the server itself serves.
  local picture
  picture=$(curl -sf -d Language=English "${backend}backend/Messages.php?" | awk -F'\\*;\\*' 'NR == 1 {print $3}')
  curl -sf -o "$work/picked.jpg" "${backend}backend/Images/Messages/$picture.jpg" || fail "no picture to pick"
  press buttonProfile
  press buttonAddPhoto
  eventually curl -sf -o /dev/null -H "Authorization: Bearer $(cat "$work/app/session-token")" \
    "${backend}backend/Images/Profile/$demo_email.jpg" || fail "the photo did not reach the server"
  press buttonChange
  focus inputPhone
  key ctrl+a
  type_text "+599 9 555 0177"
  key Return
  expect_focus inputAllergies
  key ctrl+a
  type_text "Latex"
  key Return  # the form's last field: presses Save
  expect_focus buttonSave
  eventually profile_has "$demo_email" ";+599 9 555 0177;" || fail "the new phone did not reach the server"
  profile_has "$demo_email" ";Latex;" || fail "the new allergies did not reach the server"
}

language() {
  signed_in_device
  start_app
  press buttonProfile
  press buttonChange
  # Alt+Down opens the list; Home and End reach its ends; Return picks.
  focus dropLanguage
  local refreshed
  refreshed=$(log_count "RefreshLanguage")
  key alt+Down
  key End
  key Return
  press buttonSave
  eventually profile_has "$demo_email" ";Papiamentu;" || fail "the language did not change on the server"
  eventually test "$(log_count "RefreshLanguage")" -gt "$refreshed" || fail "the app did not switch its language"
}

# Whether the message is among the profile's favourites (its eighth field) or deleted ones (its
# ninth), lists of ids that end with a comma.
listed_in() { [[ ",$(profile "$demo_email" | cut -d';' -f"$1")" == *",$2,"* ]]; }
not_listed_in() { ! listed_in "$@"; }

inbox() {
  signed_in_device
  start_app
  press buttonMessages
  expect_log "Entra a load messages" "the inbox did not load"
  # The newest message is the list's first row.
  local newest
  newest=$(curl -sf -d Language=English "${backend}backend/Messages.php?" | awk -F'\\*;\\*' '{print $1}')
  listed_in 8 "$newest" && fail "message $newest is a favourite already"
  press Message_1
  press buttonAddFavorite
  eventually listed_in 8 "$newest" || fail "message $newest did not become a favourite"
  press buttonDelete
  # The popup over the message keeps the keys: Tab goes round its two buttons only.
  focus buttonYes
  key Tab
  expect_focus buttonNo
  key Tab
  expect_focus buttonYes
  key Return
  eventually listed_in 9 "$newest" || fail "message $newest was not deleted"
}

favourites() {
  signed_in_device
  start_app
  listed_in 8 1 || fail "the demo patient's first message is no favourite"
  press buttonMessages
  press buttonViewFavorites
  press Favorites_1
  press buttonRemoveFavorite
  eventually not_listed_in 8 1 || fail "the favourite was not removed"
}

pharmacies() {
  signed_in_device
  start_app
  # This month's pharmacies as the server lists them: name, address, telephone, duty.
  local list count telephone
  list=$(curl -sf -d "Month=$(LC_ALL=C date +%B | tr '[:upper:]' '[:lower:]')" -d "Year=$(date +%Y)" \
    "${backend}backend/NewBotika.php?")
  count=$(awk -F';' '{print int(NF / 4)}' <<<"$list")
  ((count > 1)) || fail "the server lists no pharmacies this month"
  telephone=$(awk -F';' -v at="$((4 * count - 1))" '{print $at}' <<<"$list")
  press buttonPharmacies
  # The last pharmacy's number, down the list past what the window shows.
  press "$((count - 1))/Telephone"
  eventually grep -qF "${telephone// /}" <(tr -d ' ' <"$work/opened") ||
    fail "no call to the last pharmacy ($telephone) was started"
}

information() {
  signed_in_device
  start_app
  press buttonGeneralInfo
  expect_log "Se ha cargado la información general" "the general information did not load"
  # The privacy entry lies at the page's end, under the footer bar until the page scrolls.
  press privacyEntry space
  expect_log "Se han cargado las políticas de privacidad" "the privacy policy did not load"
  # A visit's entry opens with the keyboard and closes again.
  press buttonMenu
  press buttonPreVisit
  press visitEntry11/open
  press visitEntry11/close
  focus visitEntry11/open
}

emergency() {
  signed_in_device
  start_app
  press buttonEmergency
  # Backwards from the footer: the last number first, then the second.
  focus buttonRoadservice shift+Tab
  key space
  eventually test "$(grep -c '^tel:' "$work/opened" 2>/dev/null)" -eq 1 || fail "no call was started"
  focus buttonAmbulance shift+Tab
  key space
  eventually test "$(grep -c '^tel:' "$work/opened")" -eq 2 || fail "the second call was not started"
  # Each button dials the number that the app says it calls, and the two differ.
  diff <(sed -n 's/^Llamando a: //p' "$work/app.log") "$work/opened" >&2 || fail "a call went to another number"
  [[ "$(sort -u "$work/opened" | wc -l)" == 2 ]] || fail "both buttons dialled the same number"
}

case "$journey" in
  registration) registration ;;
  login) login ;;
  profile) profile_and_photo ;;
  language) language ;;
  inbox) inbox ;;
  favourites) favourites ;;
  pharmacies) pharmacies ;;
  information) information ;;
  emergency) emergency ;;
  *) echo "unknown journey $journey" >&2; exit 2 ;;
esac
kill -0 "$app" 2>/dev/null || fail "the app ended"
echo "ok: the $journey journey with the keyboard alone"
