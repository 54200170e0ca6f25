#!/usr/bin/env python3
"""Generates a static test site for crawl benchmarks.

Every page is reachable from index.html: page i links to pages 10i+1 .. 10i+10 (a
tree of depth about four), and the rest of its 8-12 links go to random pages. A
quarter of the links are absolute (http://HOST/...), 15 % single-quoted, and 40 %
relative to the page's folder ("../" where they leave it). The style sheet names an
image that no page names. Every page
uses the shared style sheet, script and images; every 50th page carries 200 KB of
text, and ends with a footer as most pages do. The last pages are query pages
list.php?id=N (served as one static file, so they are leaves). Prints the number of pages (query pages included).

Pages are made in blocks of CHUNK, each with its own random sequence (seeded from the
seed and the block's number), spread over the machine's cores: a million pages take
minutes, not a quarter of an hour, and the site is the same whatever the core count.
"""
import argparse
import multiprocessing
import os
import random

CHUNK = 5000

LOREM = ("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
         "incididunt ut labore et dolore magna aliqua. ")


def page_path(i, query_start):
    if i == 0:
        return "/index.html"
    if i >= query_start:
        return "/list.php?id=%d" % (i - query_start + 1)
    return "/sec%d/sub%d/page%d.html" % (i % 10, (i // 10) % 10, i)


def link(rng, host, from_path, target):
    r = rng.random()
    if r < 0.25:
        url = "http://" + host + target
    elif r < 0.60:
        url = target  # root-relative
    else:
        # relative to the page's folder where both lie in one folder, else root-relative
        # relative to the page's folder: "page7.html", or "../../sec3/sub1/page31.html"
        from_parts = from_path.split("/")[1:-1]
        to_parts = target.split("/")[1:]
        same = 0
        while same < len(from_parts) and same < len(to_parts) - 1 and from_parts[same] == to_parts[same]:
            same += 1
        url = "../" * (len(from_parts) - same) + "/".join(to_parts[same:])
    if rng.random() < 0.15:
        return "<a href='%s'>%s</a>" % (url, url)
    return '<a href="%s">%s</a>' % (url, url)


def write_chunk(job):
    """Writes pages start .. start+CHUNK-1; returns the first query page's text, if it made it."""
    out, host, seed, n, query_start, start = job
    rng = random.Random("%d-%d" % (seed, start // CHUNK))
    list_body = None
    big = "<p>%s</p>\n" % (LOREM * (200 * 1024 // len(LOREM)))
    for i in range(start, min(start + CHUNK, query_start + 1)):  # query pages past the first are one file
        path = page_path(i, query_start)
        links = [page_path(c, query_start) for c in range(10 * i + 1, min(10 * i + 11, n))] if i < query_start else []
        want = rng.randint(8, 12)
        while len(links) < want:
            links.append(page_path(rng.randrange(query_start), query_start))
        rng.shuffle(links)
        body = ["<!DOCTYPE html>\r\n<html>\r\n<head><title>page %d</title>\r\n" % i,
                '<link rel="stylesheet" href="/static/site.css">\n',
                '<script src="/static/app.js"></script></head>\n<body>\n',
                '<img src="/img/logo.png" alt="logo"> <img src="/img/icons/i%d.gif" alt="icon">\n' % (i % 20)]
        body += [link(rng, host, path, t) + "\n" for t in links]
        body.append("<p>%s</p>\n" % (LOREM * (1 + i % 7)))
        if i % 50 == 25:
            body.append(big)
        body.append('<div class="footer">generated page</div>\n</body>\n</html>\n')
        text = "".join(body)
        if i >= query_start:
            # All queries of list.php are one static file: its links are those of the first.
            if i == query_start:
                list_body = text
            continue
        with open(os.path.join(out, path[1:]), "w") as f:
            f.write(text)
    return list_body


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--pages", type=int, default=2000)
    ap.add_argument("--host", required=True, help="host:port the absolute links name")
    ap.add_argument("--seed", type=int, default=5)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    n = a.pages
    query_pages = max(1, n // 20)
    query_start = n - query_pages
    os.makedirs(os.path.join(a.out, "static"), exist_ok=True)
    os.makedirs(os.path.join(a.out, "img", "icons"), exist_ok=True)
    with open(os.path.join(a.out, "static", "site.css"), "w") as f:
        f.write("body { font: 14px sans-serif; }\n" * 40)
        # an image that only the style sheet names
        f.write(".footer { background: url(../img/bg.png) repeat-x; }\n")
    with open(os.path.join(a.out, "static", "app.js"), "w") as f:
        f.write("function go(n) { return n + 1; }\n" * 60)
    with open(os.path.join(a.out, "img", "logo.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + bytes(rng.randrange(256) for _ in range(3000)))
    with open(os.path.join(a.out, "img", "bg.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + bytes(rng.randrange(256) for _ in range(1200)))
    for k in range(20):
        with open(os.path.join(a.out, "img", "icons", "i%d.gif" % k), "wb") as f:
            f.write(b"GIF89a" + bytes(rng.randrange(256) for _ in range(800)))

    for d in range(10):
        for e in range(10):
            os.makedirs(os.path.join(a.out, "sec%d" % d, "sub%d" % e), exist_ok=True)
    jobs = [(a.out, a.host, a.seed, n, query_start, start) for start in range(0, query_start + 1, CHUNK)]
    list_body = None
    with multiprocessing.Pool(min(os.cpu_count() or 1, len(jobs))) as pool:
        for body in pool.imap(write_chunk, jobs):
            if body is not None and list_body is None:
                list_body = body
    with open(os.path.join(a.out, "list.php"), "w") as f:
        f.write(list_body)
    print(n)


if __name__ == "__main__":
    main()
