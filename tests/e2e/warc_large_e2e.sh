#!/usr/bin/env bash
# A large answer captured with --warc: curl loads a body of 200 MiB through the capture
# proxy from a local origin. The proxy's memory stays flat while it passes (its peak
# resident size, from /proc, grows by far less than the body), the archive holds the
# whole answer in one response record whose digest matches its bytes, and nothing the
# archive kept on the way is left beside it.
#   warc_large_e2e.sh SITEGRAB
set -u
SITEGRAB=$1
source "$(dirname "$0")/e2e_common.sh" sg-warc-large python3 curl
export XDG_CONFIG_HOME=$T/config HOME=$T/home
mkdir -p "$HOME" "$T/archive"
MIB=200
BOUND_MIB=128  # the growth of the peak allowed while the body passes

PORT=$(free_port)
cat >"$T/origin.py" <<'PY'
import http.server, sys
port, mib = int(sys.argv[1]), int(sys.argv[2])
block = bytes((i * 7 + i // 251) % 256 for i in range(1 << 20))
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        n = mib if self.path == "/big.bin" else 0
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(n << 20))
        self.end_headers()
        for _ in range(n):
            self.wfile.write(block)
    def log_message(self, *args):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", port), H).serve_forever()
PY
python3 "$T/origin.py" "$PORT" "$MIB" 2>"$T/origin.log" &
PIDS+=("$!")
ORIGIN=http://127.0.0.1:$PORT
for _ in $(seq 1 100); do curl -fsS -o /dev/null "$ORIGIN/small" 2>/dev/null && break; sleep 0.1; done

mkfifo "$T/capture.in"
"$SITEGRAB" capture "$ORIGIN/" --no-system-proxy --no-browser --proxy-port 0 --preview-port 0 \
  --save-folder "$T/copy" --warc "$T/archive/big.warc" <"$T/capture.in" >"$T/capture.out" 2>"$T/capture.log" &
PID=$!
PIDS+=("$PID")
exec 3>"$T/capture.in"
wait_for "$T/capture.out" "^capturing " 60 || fail "the capture did not start"
PROXY=$(sed -n 's|^proxy: \(http://[^/]*\)/$|\1|p' "$T/capture.out")
curl -fsS --noproxy '' -x "$PROXY" -o /dev/null "$ORIGIN/small" || fail "the proxy did not relay a small answer"
before=$(awk '/^VmHWM:/ {print $2}' "/proc/$PID/status")
got=$(curl -fsS --noproxy '' -x "$PROXY" -o /dev/null -w '%{size_download}' "$ORIGIN/big.bin") ||
  fail "the proxy did not relay the large answer"
[ "$got" = $((MIB << 20)) ] || fail "the browser got $got bytes"
after=$(awk '/^VmHWM:/ {print $2}' "/proc/$PID/status")
exec 3>&-
wait "$PID" || fail "the capture ended with status $?"
grep -q "^archive: 2 exchanges" "$T/capture.out" || fail "the capture did not archive both exchanges"
grow=$(((after - before) / 1024))
[ "$grow" -lt "$BOUND_MIB" ] || fail "the peak resident size grew by $grow MiB while $MIB MiB passed"
[ "$(ls -A "$T/archive")" = big.warc ] || fail "files are left beside the archive: $(ls -A "$T/archive")"

python3 - "$T/archive/big.warc" "$MIB" >"$T/check.out" 2>&1 <<'PY' || fail "the archive does not hold the answer whole"
import base64, hashlib, sys
path, mib = sys.argv[1], int(sys.argv[2])
found = False
with open(path, "rb") as f:
    while True:
        line = f.readline()
        if not line:
            break
        assert line == b"WARC/1.1\r\n", line
        fields = {}
        while True:
            line = f.readline()
            if line == b"\r\n":
                break
            name, value = line.decode().split(":", 1)
            fields[name.strip()] = value.strip()
        length = int(fields["Content-Length"])
        digest = hashlib.sha1()
        left = length
        head = b""
        while left:
            piece = f.read(min(left, 1 << 20))
            assert piece, "cut short"
            if not head:
                head = piece[:piece.find(b"\r\n\r\n") + 4]
            digest.update(piece)
            left -= len(piece)
        assert f.read(4) == b"\r\n\r\n"
        if fields.get("WARC-Target-URI", "").endswith("/big.bin") and fields["WARC-Type"] == "response":
            assert length == len(head) + (mib << 20), (length, len(head))
            assert fields["WARC-Block-Digest"] == "sha1:" + base64.b32encode(digest.digest()).decode()
            found = True
assert found, "no response record of /big.bin"
print("ok")
PY
echo "PASS: $MIB MiB archived whole; the peak resident size grew by $grow MiB"
