#!/usr/bin/env python3
"""Checks an exported copy as a browser sees it from file://, with no server at all.

Every HTML page and style sheet of the folder is read; each reference (href, src,
srcset, <object data>, CSS url() and @import) is resolved against the file's own
file:// address. A reference that resolves to a file:// address is broken when no file
of that name exists. A reference to the web is counted; with ORIGIN_BASE, one that
points at the origin is listed when the origin does not answer it with 200.

  filecheck.py EXPORT_FOLDER [ORIGIN_BASE] [--show N]

The last line of output starts with "broken" and holds ": N (".
"""
import os
import sys
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from linkcheck import Refs, css_refs, kind_of  # noqa: E402


def main():
    args = [a for a in sys.argv[1:]]
    show = 20
    if "--show" in args:
        i = args.index("--show")
        show = int(args[i + 1])
        del args[i:i + 2]
    root = os.path.abspath(args[0])
    origin = args[1] if len(args) > 1 else None
    read = broken_count = web = 0
    broken = []
    origin_refs = set()
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            kind = kind_of(path, name.lower())
            if kind is None:
                continue
            read += 1
            with open(path, "rb") as f:
                data = f.read()
            if kind == "html":
                parser = Refs()
                parser.feed(data.decode("utf-8", "replace"))
                refs, base = parser.refs, parser.base
            else:
                refs, base = css_refs(data), None
            page_url = "file://" + urllib.parse.quote(path)
            if base:
                page_url = urllib.parse.urljoin(page_url, base)
            for ref in refs:
                ref = ref.strip()
                if not ref or ref.startswith(("#", "data:", "mailto:", "javascript:", "about:", "tel:")):
                    continue
                url = urllib.parse.urljoin(page_url, ref)
                parts = urllib.parse.urlsplit(url)
                if parts.scheme in ("http", "https"):
                    web += 1
                    if origin and url.startswith(origin):
                        origin_refs.add(url.split("#")[0])
                    continue
                if parts.scheme != "file":
                    continue
                target = urllib.parse.unquote(parts.path)
                if not os.path.isfile(target):
                    broken_count += 1
                    broken.append(os.path.relpath(path, root) + " -> " + ref)
    bad_origin = []
    for url in sorted(origin_refs):
        try:
            with urllib.request.urlopen(urllib.parse.quote(url, safe=":/?#[]@!$&'()*+,;=%~"), timeout=20) as r:
                if r.status != 200:
                    bad_origin.append(url)
        except Exception:  # noqa: BLE001 - any failure means the live link does not work
            bad_origin.append(url)
    for line in broken[:show]:
        print("  broken:", line)
    for url in bad_origin[:show]:
        print("  live link the origin does not answer:", url)
    print(f"pages and sheets read: {read}; references to the web: {web}"
          + (f" (of them to the origin: {len(origin_refs)}, not answered: {len(bad_origin)})" if origin else ""))
    print(f"broken from file://: {broken_count} (")
    return 1 if broken_count else 0


if __name__ == "__main__":
    sys.exit(main())
