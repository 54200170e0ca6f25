#!/usr/bin/env python3
"""Floods a running sitegrab-hub and prints its memory before, at its peak and after.

    sitegrab-hub --udp 0 --http 0 --db /tmp/hub.sqlite &   # prints its ports
    bench/hub/flood.py PID UDP_PORT HTTP_PORT [DATAGRAMS]

Sends DATAGRAMS (default 100000) datagrams of random bytes from 8 sockets (some longer
than the chat buffer, some with a real type byte, joins among them), then broken and
oversized HTTP requests, then checks that the hub still relays a message and answers a
count, and prints VmRSS / VmHWM of the hub process.
"""
import os
import random
import socket
import sys
import time
import urllib.request


def memory(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                fields[key] = value.strip()
    return fields


def exchange(port, data):
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(data)
        s.recv(200)
    except OSError:
        pass
    finally:
        s.close()


def main():
    pid, udp, http = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 100000
    print("before", memory(pid))
    rng = random.Random(15)
    senders = [socket.socket(type=socket.SOCK_DGRAM) for _ in range(8)]
    start = time.time()
    for i in range(count):
        n = rng.randrange(30000) if rng.randrange(8) == 0 else rng.randrange(64)
        data = bytearray(os.urandom(n))
        if data and rng.randrange(4) == 0:
            data[0] = rng.choice([1, 2, 3, 0xFE, 0xFF])
        if i % 97 == 0:
            data = b"\x01"
        senders[i % 8].sendto(bytes(data), ("127.0.0.1", udp))
    print(f"{count} datagrams in {time.time() - start:.1f} s", memory(pid))
    huge = b"a" * 100000
    broken = [
        b"GET /c.asp?s=" + huge + b" HTTP/1.1\r\nHost: x\r\n\r\n",
        b"GET /c.asp?s=0 HTTP/1.1\r\nHost: x\r\nX-Big: " + huge + b"\r\n\r\n",
        b"GET /M.asp?mail=%ZZ&nr=%00%FF HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        b"\x00\x01\x02\xff garbage\r\n\r\n",
        b"GET / HTTP/9.9\r\n\r\n",
    ]
    for _ in range(200):
        for request in broken:
            exchange(http, request)
    print("after requests", memory(pid))
    peer = socket.socket(type=socket.SOCK_DGRAM)
    peer.bind(("127.0.0.1", 0))
    peer.settimeout(2)
    ok = False
    for _ in range(10):
        # A padded join; the hub's token comes back and is returned in a second join.
        peer.sendto(b"\x01" + bytes(16), ("127.0.0.1", udp))
        try:
            while True:
                data, _ = peer.recvfrom(20480)
                if data[:1] == b"\x04":
                    peer.sendto(b"\x01" + data[1:], ("127.0.0.1", udp))
                elif data[:1] == b"\xff":
                    peer.sendto(b"\xfeafter|still there?", ("127.0.0.1", udp))
                elif data == b"\xfeafter|still there?":
                    ok = True
                    break
        except socket.timeout:
            pass
        if ok:
            break
        time.sleep(1)  # the per-address limit refills
    print("relays after the flood:", ok)
    time.sleep(2)
    answer = urllib.request.urlopen(f"http://127.0.0.1:{http}/c.asp?k=none.example", timeout=10).status
    print("answers after the flood: HTTP", answer)
    print("after", memory(pid))


if __name__ == "__main__":
    main()
