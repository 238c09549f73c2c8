#!/usr/bin/env bash
# Serves qwaxLoadIndex and qwaxLoadSignal through lighttpd (mod_cgi, bound to
# 127.0.0.1 on a free port), asks for the index of the sample file and for
# every signal it lists with curl, and parses every answer as JSON. Then one
# hostile request of each kind: a folder linked out of the data root,
# companion files of a live file linked outside, a FIFO and /dev/zero, virtual
# file descriptors naming an outside file, an outside FIFO and /dev/zero, and a
# live file whose writer keeps its lock: each answers an error document, in
# time, and nothing from outside the root.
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

# ---- hostile files inside the root
qwaxgen="$build/tests/qwaxgen"
mkdir -p "$work/outside"
"$qwaxgen" from-vcd "$src/tests/data/sample.vcd" "$work/outside/sample.qwax"
mkfifo "$work/outside/fifo"
ln -s "$work/outside" "$work/data/outdir"
vf() {  # vf NAME SOURCE: a virtual-file descriptor in the root
    printf '@QWAX rc file Version 1.0\n[VRTL_FILE_HEADER]\nVersion = 1\n[VRTL_FILE_SOURCE]\nFileType = switch\nFile1 = %s\n' "$2" > "$work/data/$1"
}
vf out.vf "$work/outside/sample.qwax"
vf fifo.vf "$work/outside/fifo"
vf zero.vf /dev/zero
"$qwaxgen" live "$work/data/live0.qwax"
for n in 1 2 3 4; do "$qwaxgen" live "$work/data/live$n.qwax"; done
mv "$work/data/live1.qwax.tlist" "$work/outside/live1.qwax.tlist"
ln -s "$work/outside/live1.qwax.tlist" "$work/data/live1.qwax.tlist"
rm "$work/data/live2.qwax.chain" && mkfifo "$work/data/live2.qwax.chain"
rm "$work/data/live3.qwax.slist" && ln -s /dev/zero "$work/data/live3.qwax.slist"
hostile() {  # hostile NAME QUERY: the answer, in at most 20 seconds
    curl -s --max-time 20 "http://127.0.0.1:$port/cgi-bin/$2" > "$work/hostile-$1.json"
}
hostile control "qwaxLoadIndex?filename=live0.qwax"
hostile outdir "qwaxLoadSignal?filename=outdir/sample.qwax&index=1"
hostile companion-link "qwaxLoadIndex?filename=live1.qwax"
hostile companion-fifo "qwaxLoadIndex?filename=live2.qwax"
hostile companion-zero "qwaxLoadSignal?filename=live3.qwax&index=1"
hostile vf-outside "qwaxLoadIndex?filename=out.vf"
hostile vf-fifo "qwaxLoadIndex?filename=fifo.vf"
hostile vf-zero "qwaxLoadSignal?filename=zero.vf&index=1"
# A writer that keeps its lock longer than the reader tries for it.
python3 - "$work/data/live4.qwax.lock" "$work/locked" <<'LOCK' &
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX, 1, 0)
open(sys.argv[2], "w").close()
time.sleep(16)
LOCK
holder=$!
for _ in $(seq 1 50); do [ -e "$work/locked" ] && break; sleep 0.1; done
start=$(date +%s)
hostile lock "qwaxLoadIndex?filename=live4.qwax"
took=$(( $(date +%s) - start ))
wait "$holder"
[ "$took" -le 14 ] || { echo "the locked file took $took s"; exit 1; }

python3 - "$work" "$port" <<'PY'
import json, subprocess, sys
work, port = sys.argv[1], sys.argv[2]
def load(name):
    with open(f"{work}/{name}") as f:
        return json.load(f)
# The server always passes QUERY_STRING, empty here.
assert load("missing.json") == {"error": "Query String Too Short"}, load("missing.json")
assert "error" in load("outside.json")
# The hostile requests: every answer a whole document with an error, none
# with anything of the outside files.
assert "error" not in load("hostile-control.json"), load("hostile-control.json")
for kind in ["outdir", "companion-link", "companion-fifo", "companion-zero", "vf-outside", "vf-fifo", "vf-zero",
             "lock"]:
    doc = load(f"hostile-{kind}.json")
    assert "error" in doc, (kind, doc)
    if kind.startswith(("outdir", "vf-")):
        assert doc.get("version", "") == "", (kind, doc)  # no facts of an outside file
    text = json.dumps(doc)
    assert "/outside/" not in text, (kind, doc)
index = load("index.json")
assert index.get("filename") == "sample.qwax", index
signals = index["signals"]
assert len(signals) >= 10, len(signals)
counts = {}
latest = 0
for s in signals:
    url = f"http://127.0.0.1:{port}/cgi-bin/qwaxLoadSignal?filename=sample.qwax&index={s['index']}"
    doc = json.loads(subprocess.run(["curl", "-s", url], capture_output=True, text=True, check=True).stdout)
    assert "error" not in doc, (s, doc)
    assert doc["index"] == s["index"], (s, doc)
    sig = doc["signal"]
    assert len(sig["t"]) == len(sig["y"]) == int(doc["value_count"]), (s, doc)
    assert all(isinstance(t, int) for t in sig["t"]), s
    assert sig["t"] == sorted(sig["t"]), s
    counts[s["index"]] = len(sig["t"])
    latest = max([latest] + sig["t"])
# Every signal of the sample changes, and some change after 2^32.
assert all(n > 0 for n in counts.values()), counts
assert latest > 2**32, latest
print(f"{len(signals)} signals served")
PY
