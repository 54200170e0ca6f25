#!/usr/bin/env python3
"""Request latency through the capture proxy while it holds idle load.

Runs `sitegrab capture-proxy` three ways and times ROUNDS plain requests (a new
connection each, to a small origin in this script) in each:
  unloaded        nothing else open
  tunnels         TUNNELS plain CONNECT tunnels open and silent
  handshakes      with --https: TUNNELS plain tunnels and TUNNELS recorded ones whose
                  browser never begins its TLS handshake (against its own unloaded run)
  idle-at-limit   the proxy started under a descriptor limit of 1,024 (soft and hard),
                  with IDLE connections open that never send a byte
and prints the median and 95th percentile with the ratio to the unloaded median.

usage: idle_load.py SITEGRAB [--tunnels 600] [--idle 1100] [--rounds 200]
"""
import argparse
import os
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BODY = b"hello"
REPLY = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: close\r\n\r\n" + BODY


def listener():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(4096)
    return s


def serve_origin(s):
    def one(c):
        with c:
            data = b""
            while b"\r\n\r\n" not in data:
                piece = c.recv(65536)
                if not piece:
                    return
                data += piece
            c.sendall(REPLY)
    while True:
        c, _ = s.accept()
        threading.Thread(target=one, args=(c,), daemon=True).start()


def hold_all(s, held):
    while True:
        c, _ = s.accept()
        held.append(c)


def start_proxy(sitegrab, folder, site, tunnel_port, tunnels, limit=None, https=False):
    def lower():
        if limit:
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
    extra = ["--https", "--only-this-domain"] if https else []
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, "config"))  # the local authority goes there
    p = subprocess.Popen([sitegrab, "capture-proxy", "--port", "0", "--save-folder", folder,
                          "--site", site, "--tunnel-ports", str(tunnel_port),
                          # every tunnel comes from this one address: above the default of 256
                          "--tunnels-per-client", str(2 * tunnels + 1)] + extra,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, preexec_fn=lower, text=True, env=env)
    line = p.stdout.readline()
    port = int(line.split(" port ")[1].split(",")[0])
    return p, port


def open_tunnels(proxy_port, target, n):
    out = []
    for _ in range(n):
        c = socket.create_connection(("127.0.0.1", proxy_port))
        c.sendall(b"CONNECT %s HTTP/1.1\r\n\r\n" % target.encode())
        answer = c.recv(1024)
        if not answer.startswith(b"HTTP/1.1 200"):
            raise SystemExit("tunnel refused: %r" % answer[:40])
        out.append(c)
    return out


def time_requests(proxy_port, origin_port, rounds):
    host = "127.0.0.1:%d" % origin_port
    request = ("GET http://%s/p HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % (host, host)).encode()
    times = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        c = socket.create_connection(("127.0.0.1", proxy_port), timeout=30)
        c.sendall(request)
        answer = b""
        while True:
            piece = c.recv(65536)
            if not piece:
                break
            answer += piece
        c.close()
        times.append(time.perf_counter() - t0)
        if not answer.endswith(BODY):
            raise SystemExit("no answer: %r" % answer[:80])
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.95) - 1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("sitegrab")
    ap.add_argument("--tunnels", type=int, default=600)
    ap.add_argument("--idle", type=int, default=1100)
    ap.add_argument("--rounds", type=int, default=200)
    a = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    origin = listener()
    threading.Thread(target=serve_origin, args=(origin,), daemon=True).start()
    target = listener()
    held = []
    threading.Thread(target=hold_all, args=(target, held), daemon=True).start()
    origin_port, tunnel_port = origin.getsockname()[1], target.getsockname()[1]
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        site = "127.0.0.1:%d" % origin_port
        proxy, port = start_proxy(a.sitegrab, folder, site, tunnel_port, a.tunnels)
        try:
            time_requests(port, origin_port, 20)  # warm-up
            rows.append(("unloaded",) + time_requests(port, origin_port, a.rounds))
            tunnels = open_tunnels(port, "127.0.0.1:%d" % tunnel_port, a.tunnels)
            rows.append(("%d idle tunnels" % a.tunnels,) + time_requests(port, origin_port, a.rounds))
            for c in tunnels:
                c.close()
        finally:
            proxy.terminate()
            proxy.wait()
        # Recording only the tunnel target's own site: "localhost" tunnels stay plain, the
        # ones to 127.0.0.1 are opened up and wait for a handshake that never comes.
        proxy, port = start_proxy(a.sitegrab, folder, "127.0.0.1:%d" % tunnel_port, tunnel_port, a.tunnels, https=True)
        try:
            time_requests(port, origin_port, 20)
            https_base = time_requests(port, origin_port, a.rounds)
            rows.append(("unloaded, recording HTTPS",) + https_base + (https_base[0],))
            held = open_tunnels(port, "localhost:%d" % tunnel_port, a.tunnels)
            held += open_tunnels(port, "127.0.0.1:%d" % tunnel_port, a.tunnels)
            rows.append(("%d idle tunnels and %d stalled handshakes" % (a.tunnels, a.tunnels),)
                        + time_requests(port, origin_port, a.rounds) + (https_base[0],))
            for c in held:
                c.close()
        finally:
            proxy.terminate()
            proxy.wait()
        proxy, port = start_proxy(a.sitegrab, folder, site, tunnel_port, a.tunnels, limit=1024)
        try:
            idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(a.idle)]
            time.sleep(1)
            rows.append(("%d idle connections, limit 1024" % a.idle,) + time_requests(port, origin_port, a.rounds))
            closed = 0
            for c in idle:
                c.setblocking(False)
                try:
                    if c.recv(1) == b"":
                        closed += 1
                except BlockingIOError:
                    pass
                c.close()
            rows.append(("  (idle connections closed to make room: %d)" % closed, 0.0, 0.0))
        finally:
            proxy.terminate()
            proxy.wait()
    base = rows[0][1]
    print("| load | median | 95th percentile | median / unloaded |")
    print("| --- | --- | --- | --- |")
    for row in rows:
        name, med, p95 = row[:3]
        if med == 0.0:
            print("| %s | | | |" % name.strip())
            continue
        ref = row[3] if len(row) > 3 else base
        print("| %s | %.2f ms | %.2f ms | %.2f |" % (name, med * 1000, p95 * 1000, med / ref))


if __name__ == "__main__":
    sys.exit(main())
