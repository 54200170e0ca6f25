#!/usr/bin/env python3
"""Checks a copied site as a browser would see it through a preview server.

Every stored HTML page and style sheet of the copy is read; each same-site reference
(href, src, srcset, <object data>, CSS url() and @import) is resolved against the page's own address
on the preview server and requested there. A reference is broken when the preview
server does not answer it with 200 and real content, and it counts against the copy
only when the origin answers the same path with 200.

With --static the copy is a plain folder (another tool's copy, files renamed by that
tool) served by a static server at PREVIEW_BASE: its names do not map back to the
origin's paths, so every same-site reference that does not answer 200 is broken.

In both modes a reference left pointing at the origin itself is broken when the origin
answers it with 200: offline it would not load, though the page exists.

  linkcheck.py COPY_FOLDER PREVIEW_BASE ORIGIN_BASE [--static] [--show N]

PREVIEW_BASE and ORIGIN_BASE are "http://host:port" (no path). The last line of
output starts with "broken" and holds ": N (".
"""
import html.parser
import os
import re
import sys
import urllib.error
import urllib.parse
import urllib.request

CSS_URL = re.compile(rb"""url\(\s*(['"]?)([^'")]+)\1\s*\)|@import\s+(['"])([^'"]+)\3""")
NOTICE = "澄岚整站服务器提示".encode("gbk")


class Refs(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.refs = []
        self.base = None
        self.in_style = False

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if value is None:
                continue
            if name in ("href", "src") or (tag == "object" and name == "data"):
                if tag == "base" and name == "href":
                    self.base = value
                else:
                    self.refs.append(value)
            elif name == "srcset":
                for cand in value.split(","):
                    parts = cand.strip().split()
                    if parts:
                        self.refs.append(parts[0])
            elif name == "style":
                self.refs.extend(css_refs(value.encode("utf-8", "replace")))
        self.in_style = tag == "style"

    def handle_endtag(self, tag):
        self.in_style = False

    def handle_data(self, data):
        if self.in_style:
            self.refs.extend(css_refs(data.encode("utf-8", "replace")))


def css_refs(data):
    out = []
    for m in CSS_URL.finditer(data):
        v = m.group(2) or m.group(4)
        out.append(v.decode("utf-8", "replace").strip())
    return out


CSS_START = re.compile(rb"^\s*(/\*|@(charset|import|media|font-face|keyframes)|[\w.#:*\[\],\s>-]+\{)")


def kind_of(path, low):
    """html, css or None, by name, or by the first bytes for names without a known
    extension (query pages stored under names like index.php_title=X)."""
    if low.endswith((".html", ".htm", ".xhtml")):
        return "html"
    if low.endswith(".css"):
        return "css"
    if re.search(r"\.(png|gif|jpe?g|svg|ico|js|json|xml|txt|pdf|woff2?|ttf)$", low):
        return None
    with open(path, "rb") as f:
        head = f.read(512).lstrip(b"\xef\xbb\xbf \t\r\n").lower()
    if head.startswith((b"<!doctype html", b"<html")):
        return "html"
    if CSS_START.match(head):
        return "css"
    return None


def get(url):
    # links may hold raw non-ASCII or spaces; a browser sends them percent-encoded
    url = urllib.parse.quote(url, safe=":/?#[]@!$&'()*+,;=%~")
    try:
        with urllib.request.urlopen(url, timeout=20) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()
    except Exception:  # noqa: BLE001 - any failure is a broken reference
        return 0, b""


def main():
    folder, preview, origin = sys.argv[1], sys.argv[2].rstrip("/"), sys.argv[3].rstrip("/")
    show = int(sys.argv[sys.argv.index("--show") + 1]) if "--show" in sys.argv else 20
    static = "--static" in sys.argv
    preview_host = urllib.parse.urlsplit(preview).netloc
    origin_host = urllib.parse.urlsplit(origin).netloc
    targets = {}
    pages = 0
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder).replace(os.sep, "/")
            kind = kind_of(path, name.lower())
            if kind is None:
                continue
            if rel.split("/")[0].count(".") >= 1 and rel.split("/")[0] not in ("_static",) and \
                    re.match(r"^[A-Za-z0-9.-]+(_\d+)?$", rel.split("/")[0]) and "/" in rel and \
                    re.search(r"\.[a-z]{2,}(_\d+)?$", rel.split("/")[0]):
                continue  # another host's folder
            pages += 1
            data = open(path, "rb").read()
            page_url = preview + "/" + urllib.parse.quote(os.fsencode(rel))
            if kind == "html":
                p = Refs()
                try:
                    p.feed(data.decode("utf-8", "replace"))
                except Exception:  # noqa: BLE001
                    pass
                base = urllib.parse.urljoin(page_url, p.base) if p.base else page_url
                refs = p.refs
            else:
                base = page_url
                refs = css_refs(data)
            for ref in refs:
                if ref.startswith(("data:", "javascript:", "mailto:", "#")) or not ref:
                    continue
                url = urllib.parse.urldefrag(urllib.parse.urljoin(base, ref))[0]
                parts = urllib.parse.urlsplit(url)
                if parts.scheme not in ("http", "https") or parts.netloc not in (preview_host, origin_host):
                    continue
                targets.setdefault(url, rel)
    broken = []
    left_at_origin = 0
    for url, page in sorted(targets.items()):
        if urllib.parse.urlsplit(url).netloc == origin_host:
            left_at_origin += 1
            if get(url)[0] == 200:
                broken.append((url, page, "left at origin"))
            continue
        status, body = get(url)
        if status == 200 and NOTICE not in body[:400]:
            continue
        if static or get(origin + url[len(preview):])[0] == 200:
            broken.append((url, page, status))
    rule = "not answered" if static else "that work on the origin"
    print(f"pages and sheets read: {pages}; distinct same-site references: {len(targets) - left_at_origin}; "
          f"left pointing at the origin: {left_at_origin}")
    for url, page, status in broken[:show]:
        print(f"  {status} {url}  (from {page})")
    at_origin = sum(1 for b in broken if b[2] == "left at origin")
    print(f"broken {rule}: {len(broken)} (of them left pointing at the origin: {at_origin})")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
