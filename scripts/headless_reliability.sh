#!/usr/bin/env bash
# Reliability run of the owner channel (not part of CI): 32 concurrent headless clients send 500 settings
# patches each to a live settings owner. Every answer must be a result or one of the channel's own error
# texts, the final settings.json must be valid and equal the owner's last state, and no connection thread
# may be left. Usage: scripts/headless_reliability.sh [clients] [patches per client]
set -euo pipefail
cd "$(dirname "$0")/.."
clients=${1:-32}
patches=${2:-500}
build=${KESTRO_BUILD_DIR:-build}
./scripts/build.sh >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work KESTRO_CONFIG_DIR=$work/config KESTRO_APP_DATA_DIR=$work/data
mkdir -p "$KESTRO_CONFIG_DIR"

mkfifo "$work/owner.in"
"$build/tests/kestro_test_owner" "$KESTRO_CONFIG_DIR" <"$work/owner.in" >"$work/owner.out" &
owner_pid=$!
exec {owner_in}>"$work/owner.in"
for ((i = 0; i < 500; i++)); do
  grep -q '^ready$' "$work/owner.out" 2>/dev/null && break
  sleep 0.01
done
grep -q '^ready$' "$work/owner.out" || { echo "owner did not start" >&2; exit 1; }

client() {
  local id=$1 i
  for ((i = 0; i < patches; i++)); do
    printf '{"command":"update_settings","args":{"patch":{"dictation":{"inputDeviceId":"c%s-%s"}}}}' "$id" "$i" |
      "$build/kestro" --kestro-headless-native-host >>"$work/answers.$id" || true
  done
}
pids=()
for ((c = 0; c < clients; c++)); do
  client "$c" &
  pids+=($!)
done
wait "${pids[@]}"

final=$(printf '{"command":"get_settings"}' | "$build/kestro" --kestro-headless-native-host)
# Ending the owner's standard input asks it to count its connection threads and stop.
exec {owner_in}>&-
wait "$owner_pid"
connections=$(tail -n 1 "$work/owner.out")

python3 - "$work" "$clients" "$patches" "$final" "$connections" <<'PY'
import glob, json, sys
work, clients, patches, final, connections = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
allowed_errors = ("wait for settings update: ", "Kestro owns settings but its command channel is unavailable; retry shortly")
answers = ok = 0
bad = []
for path in glob.glob(work + "/answers.*"):
    for line in open(path):
        answers += 1
        answer = json.loads(line)
        if answer.get("ok"):
            ok += 1
        elif not answer.get("error", "").startswith(allowed_errors):
            bad.append(answer)
settings = json.load(open(work + "/config/settings.json"))
state = json.loads(final)["result"]
failures = []
if answers != clients * patches: failures.append(f"{answers} answers for {clients * patches} requests")
if bad: failures.append(f"{len(bad)} unexpected answers, first: {bad[0]}")
if settings != state: failures.append("settings.json differs from the owner's state")
if connections != "connections=0": failures.append(f"connection threads left: {connections}")
print(f"{answers} answers, {ok} ok; final inputDeviceId {state['dictation']['inputDeviceId']}; {connections}")
if failures:
    print("FAILED: " + "; ".join(failures)); sys.exit(1)
print("reliability run passed")
PY
