#!/usr/bin/env bash
# Serves qwaxLoadIndex and qwaxLoadSignal through lighttpd (mod_cgi, bound to
# 127.0.0.1 on a free port), asks for the index of the sample file and for
# every signal it lists with curl, and parses every answer as JSON.
#   web_roundtrip.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"
build=$1
src=$2
work=$(mktemp -d /tmp/qwaxweb.XXXXXX)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www/cgi-bin" "$work/data"
cp "$build/qwaxLoadIndex" "$build/qwaxLoadSignal" "$work/www/cgi-bin/"
"$build/tests/qwaxgen" from-vcd "$src/tests/data/sample.vcd" "$work/data/sample.qwax"
libdir=$(dirname "$(readlink -f "$build/libqwrlib.so")")
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')

cat > "$work/lighttpd.conf" <<CONF
server.modules = ("mod_cgi", "mod_setenv")
server.bind = "127.0.0.1"
server.port = $port
server.document-root = "$work/www"
server.errorlog = "$work/error.log"
server.pid-file = "$work/lighttpd.pid"
cgi.assign = ("" => "")
setenv.add-environment = ("QWAX_DATA_ROOT" => "$work/data", "LD_LIBRARY_PATH" => "$libdir")
CONF

lighttpd -D -f "$work/lighttpd.conf" &
pid=$!
for _ in $(seq 1 50); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    sleep 0.1
done

get() { curl -s -D "$work/headers" "http://127.0.0.1:$port/cgi-bin/$1"; }

get "qwaxLoadIndex?filename=sample.qwax" > "$work/index.json"
grep -qi '^Content-Type: application/json' "$work/headers"
get "qwaxLoadSignal" > "$work/missing.json"
get "qwaxLoadIndex?filename=../../etc/passwd" > "$work/outside.json"

python3 - "$work" "$port" <<'PY'
import json, subprocess, sys
work, port = sys.argv[1], sys.argv[2]
def load(name):
    with open(f"{work}/{name}") as f:
        return json.load(f)
# The server always passes QUERY_STRING, empty here.
assert load("missing.json") == {"error": "Query String Too Short"}, load("missing.json")
assert "error" in load("outside.json")
index = load("index.json")
assert index.get("filename") == "sample.qwax", index
signals = index["signals"]
assert len(signals) >= 10, len(signals)
for s in signals:
    url = f"http://127.0.0.1:{port}/cgi-bin/qwaxLoadSignal?filename=sample.qwax&index={s['index']}"
    doc = json.loads(subprocess.run(["curl", "-s", url], capture_output=True, text=True, check=True).stdout)
    assert "error" not in doc, (s, doc)
    assert doc["index"] == s["index"], (s, doc)
    sig = doc["signal"]
    assert len(sig["t"]) == len(sig["y"]) == int(doc["value_count"]), (s, doc)
    assert all(isinstance(t, int) for t in sig["t"]), s
    assert sig["t"] == sorted(sig["t"]), s
print(f"{len(signals)} signals served")
PY
