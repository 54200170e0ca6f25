#!/usr/bin/env python3
"""Finds, in a copied site, the stored file of each page named by its title.

Copying tools rename pages (query pages above all), so a page is found by what it
shows: the HTML file whose <title> is exactly the given one; among several (a
printable version, an old revision) the shortest name wins. Prints one line per
title: the file's path relative to the folder, percent-encoded for use in an
address, or "-" when no file has that title.

  pagefile.py FOLDER TITLE...
"""
import html
import os
import re
import sys
import urllib.parse

TITLE = re.compile(rb"<title>(.*?)</title>", re.S | re.I)


def main():
    folder, wanted = sys.argv[1], sys.argv[2:]
    best = {}
    for root, _, files in os.walk(folder):
        for name in files:
            if not name.lower().endswith((".html", ".htm")):
                continue
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                m = TITLE.search(f.read(8192))
            if not m:
                continue
            title = html.unescape(m.group(1).decode("utf-8", "replace")).strip()
            rel = os.path.relpath(path, folder).replace(os.sep, "/")
            if title in wanted and (title not in best or (len(rel), rel) < (len(best[title]), best[title])):
                best[title] = rel
    for title in wanted:
        print(urllib.parse.quote(best[title]) if title in best else "-")


if __name__ == "__main__":
    main()
