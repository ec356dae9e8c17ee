#!/bin/bash
# Figures for the README's security section, measured against a fresh server at default
# settings on loopback:
#   1. forged-address connection floods at rising rates, with an honest bot joining once a
#      second meanwhile: the slowest honest join at each rate;
#   2. log lines written per hostile packet (network events nested 40 arrays deep).
# Usage: bench/hostile/figures.sh [build folder] [seconds per rate] [rates...]
set -u
BUILD=${1:-build}
SECONDS_PER_RATE=${2:-8}
shift 2 2>/dev/null
RATES=${*:-1000 2000 4000 8000 16000}
SERVER=$BUILD/Server/osprel-server
BOT=$BUILD/tools/testclient/osprel-bot
[ -x "$SERVER" ] && [ -x "$BOT" ] || { echo "build osprel-server and osprel-bot first" >&2; exit 2; }

ROOT=$(mktemp -d)
trap 'kill $PID 2>/dev/null; wait $PID 2>/dev/null; rm -rf "$ROOT"' EXIT
PORT=$((24000 + RANDOM % 2000))
cp "$SERVER" "$ROOT/"
cat > "$ROOT/server.xml" <<XML
<server><port>$PORT</port><bindip>127.0.0.1</bindip><httpserver>false</httpserver><httpport>$PORT</httpport>
<maxjoinsperaddress>65535</maxjoinsperaddress><game>gta:iii</game></server>
XML
(cd "$ROOT" && exec ./osprel-server < /dev/null > "$ROOT/out.log" 2>&1) &
PID=$!
for _ in $(seq 100); do grep -q "listening on port" "$ROOT/out.log" 2>/dev/null && break; sleep 0.1; done

join_ms() { "$BOT" --port "$PORT" --bots 1 --name "$1" --join-timeout 10 | sed -n 's/^time until all joined: \([0-9]*\) ms.*/\1/p'; }

echo "honest joins during forged connection floods ($SECONDS_PER_RATE s per rate, 512 source addresses):"
for RATE in $RATES; do
    "$BOT" --port "$PORT" --bots 0 --flood-rate "$RATE" --flood-seconds "$SECONDS_PER_RATE" --flood-sources 512 > "$ROOT/flood.txt" &
    FLOOD=$!
    sleep 2 # the table fills
    WORST=0 FAILED=0 N=0
    while kill -0 $FLOOD 2>/dev/null; do
        MS=$(join_ms "H$RATE$N")
        N=$((N + 1))
        if [ -z "$MS" ]; then FAILED=$((FAILED + 1)); else [ "$MS" -gt "$WORST" ] && WORST=$MS; fi
        sleep 1
    done
    wait $FLOOD
    SENT=$(sed -n 's/.*(\([0-9]*\) a second).*/\1/p' "$ROOT/flood.txt")
    echo "  offered $RATE/s (sent ${SENT:-?}/s): $N honest joins, $FAILED failed, slowest $WORST ms"
done
grep -h "Connection table" "$ROOT/out.log" | tail -1 | sed 's/\x1b\[[0-9;]*m//g; s/^/  server: /'

PACKETS=10000
BEFORE=$(wc -l < "$ROOT/out.log")
"$BOT" --port "$PORT" --bots 1 --name Hostile --hostile $PACKETS > /dev/null
sleep 1
AFTER=$(wc -l < "$ROOT/out.log")
LINES=$((AFTER - BEFORE - 1)) # the bot's own connect line
echo "log lines for $PACKETS hostile network events (40-deep arrays): $LINES ($(awk "BEGIN{printf \"%.4f\", $LINES/$PACKETS}") per packet)"
