#!/usr/bin/env python3
"""Finds, in a copied site, the stored file of each of some origin pages.

Copying tools rename pages (query pages above all), so a page is found by what it
shows: the origin's page is fetched for its <title>, and the copy's file is the HTML
file whose <title> is exactly that one; among several (a
printable version, an old revision) the shortest name wins. Prints one line per
page: the file's path relative to the folder, percent-encoded for use in an
address, or "-" when no file has that title.

  pagefile.py FOLDER ORIGIN_BASE PATH...

ORIGIN_BASE is "http://host:port"; each PATH is an origin address without it.
"""
import html
import os
import re
import sys
import urllib.parse
import urllib.request

TITLE = re.compile(rb"<title>(.*?)</title>", re.S | re.I)


def title_of(data):
    m = TITLE.search(data)
    return html.unescape(m.group(1).decode("utf-8", "replace")).strip() if m else None


def main():
    folder, origin, paths = sys.argv[1], sys.argv[2].rstrip("/"), sys.argv[3:]
    wanted = []
    for path in paths:
        try:
            with urllib.request.urlopen(origin + "/" + path.lstrip("/"), timeout=20) as r:
                wanted.append(title_of(r.read()))
        except Exception:  # noqa: BLE001 - a page the origin does not give is not found
            wanted.append(None)
    best = {}
    for root, _, files in os.walk(folder):
        for name in files:
            if not name.lower().endswith((".html", ".htm")):
                continue
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                title = title_of(f.read(8192))
            if title is None:
                continue
            rel = os.path.relpath(path, folder).replace(os.sep, "/")
            if title in wanted and (title not in best or (len(rel), rel) < (len(best[title]), best[title])):
                best[title] = rel
    for title in wanted:
        print(urllib.parse.quote(os.fsencode(best[title])) if title in best else "-")


if __name__ == "__main__":
    main()
