#!/usr/bin/env python3
"""Sends requests with a flood of header lines to a running sitegrab-hub and prints its
memory (VmRSS now, VmHWM the peak) before and after.

    sitegrab-hub --udp 0 --http 0 --db /tmp/hub.sqlite &   # prints its ports
    bench/hub/header_flood.py PID HTTP_PORT [MEGABYTES] [CLIENTS]

Each of CLIENTS (default 1) connections sends one GET followed by MEGABYTES (default
152) of short header lines, as fast as the hub reads them, then waits for the answer.
"""
import socket
import sys
import threading
import time


def memory(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                fields[key] = value.strip()
    return fields


def flood(port, megabytes, results):
    sent = 0
    answer = b""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        s.sendall(b"GET /c.asp?k=flood.example HTTP/1.1\r\nHost: x\r\n")
        line = b"X-Flood: " + b"v" * 50 + b"\r\n"
        block = line * (65536 // len(line))
        while sent < megabytes * 1024 * 1024:
            s.sendall(block)
            sent += len(block)
        s.sendall(b"\r\n")
        answer = s.recv(200)
    except OSError as e:
        answer = answer or f"<{e.__class__.__name__}>".encode()
    results.append((sent, answer.split(b"\r\n")[0]))


def main():
    pid, port = int(sys.argv[1]), int(sys.argv[2])
    megabytes = int(sys.argv[3]) if len(sys.argv) > 3 else 152
    clients = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    print("before", memory(pid))
    results = []
    threads = [threading.Thread(target=flood, args=(port, megabytes, results)) for _ in range(clients)]
    start = time.time()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for sent, answer in results:
        print(f"sent {sent / 1048576:.1f} MB, answer {answer!r}")
    print(f"{time.time() - start:.1f} s", "after", memory(pid))


if __name__ == "__main__":
    main()
