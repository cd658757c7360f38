# Sourced by the benchmark and test scripts. kivora_sign_in BASE EMAIL OUTBOX signs EMAIL in at
# the kivora-server at BASE (ending with "/") the way the app does, with the code from the
# server's OUTBOX folder, and prints the session token that the server handed out.
kivora_mail_count() {
  local files=()
  shopt -s nullglob
  files=("$1"/*.eml)
  shopt -u nullglob
  echo "${#files[@]}"
}

kivora_sign_in() {
  local base="$1" email="$2" outbox="$3"
  local before code="" headers token
  before=$(kivora_mail_count "$outbox")
  [[ "$(curl -sf --data-urlencode "Email=$email" -d Code=000000 "${base}backend/SendCode.php?")" == "Email sent" ]] ||
    { echo "sign-in: no code was sent to $email" >&2; return 1; }
  for _ in $(seq 200); do
    if (( $(kivora_mail_count "$outbox") > before )); then
      code=$(grep -hoE '^ {4}[0-9]{6}' "$(ls -t "$outbox"/*.eml | head -1)" | tr -d ' ')
      [[ -n "$code" ]] && break
    fi
    sleep 0.05
  done
  [[ -n "$code" ]] || { echo "sign-in: no code in $outbox" >&2; return 1; }
  headers=$(curl -sf -D - -o /dev/null --data-urlencode "Email=$email" -d "Code=$code" "${base}backend/CheckCode.php?")
  token=$(tr -d '\r' <<<"$headers" | awk -F': ' 'tolower($1) == "kivora-session" {print $2}')
  [[ -n "$token" ]] || { echo "sign-in: the server handed out no session" >&2; return 1; }
  echo "$token"
}
