#!/usr/bin/env python3
"""The Chinese texts the windows show, and the English catalogue that stands in for them.

  scripts/window_texts.py           lists the texts that src/lang/sitegrab_en.ts lacks
  scripts/window_texts.py --update  adds them to the catalogue, unfinished, for translating

A text is a string literal with a Chinese character in the windows' sources (src/ui,
src/previewapp) or in a message the core shows in them (G("...") in src/shell,
src/crawler, src/community, src/sysint, src/base), plus the composed messages of
src/lang/language.cpp. Object names ("按钮1", Require<...>(w, "..."), the first field of
a control row) are names, not texts, and are left out.
"""
import html
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TS = ROOT / "src/lang/sitegrab_en.ts"
WINDOW_DIRS = ["src/ui", "src/previewapp"]
CORE_DIRS = ["src/shell", "src/crawler", "src/community", "src/sysint", "src/base"]
CJK = re.compile(r"[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]")
LITERAL = r'"(?:[^"\\\n]|\\.)*"'
# Adjacent literals form one text.
STRING = re.compile(rf"{LITERAL}(?:\s*{LITERAL})*")
NAME_BEFORE = re.compile(r'(setObjectName\(|Require<\w+>\(\w+,\s*|Named<\w+>\(\w+,\s*|\{\s*|labels\(\{[^}]*|'
                         r'QString::fromUtf8\()$')
# Object names such as "按钮4" wherever they stand.
OBJECT_NAME = re.compile(r"^[\u4e00-\u9fff]+[0-9]+$")
# The parent's name in a control row: {"name", K::Kind, "caption", "parent", ...}.
PARENT_FIELD = re.compile(rf"K::\w+,\s*{LITERAL},\s*$")
NOT_TEXTS = {"微软雅黑"}


def unescape(literal):
    body = "".join(re.findall(LITERAL, literal))
    parts = re.findall(r'"((?:[^"\\]|\\.)*)"', body)
    text = "".join(parts)
    text = text.replace("\\r\\n", "\n").replace("\\n", "\n").replace('\\"', '"').replace("\\\\", "\\")
    return text.replace("\\u3000", "\u3000")


def strip_comments(code):
    out = re.sub(r"/\*.*?\*/", "", code, flags=re.S)
    return re.sub(r'^((?:[^"/\n]|"(?:[^"\\\n]|\\.)*"|/(?!/))*)//.*$', r"\1", out, flags=re.M)


def texts():
    found = []
    for folder, only_messages in [(d, False) for d in WINDOW_DIRS] + [(d, True) for d in CORE_DIRS]:
        for path in sorted((ROOT / folder).glob("*.cpp")):
            code = strip_comments(path.read_text(encoding="utf-8"))
            for m in STRING.finditer(code):
                before = code[max(0, m.start() - 120):m.start()]
                if only_messages and not re.search(r"\bG\(\s*$", before):
                    continue
                if PARENT_FIELD.search(before):
                    continue
                if NAME_BEFORE.search(before) and not re.search(r"\b(G|Lit|Q)\(\s*$", before):
                    continue
                text = unescape(m.group(0))
                if CJK.search(text) and not OBJECT_NAME.match(text) and text not in NOT_TEXTS and text not in found:
                    found.append(text)
    return found


def composed():
    code = (ROOT / "src/lang/language.cpp").read_text(encoding="utf-8")
    table = re.search(r"kComposed\[\] = \{(.*?)\};", code, flags=re.S).group(1)
    return [unescape(m.group(0)) for m in re.finditer(LITERAL, table)]


def catalogue_sources():
    """The texts the catalogue translates; an entry still without its translation is not one."""
    ts = TS.read_text(encoding="utf-8")
    pairs = re.findall(r"<source>(.*?)</source>\s*<translation[^>]*>(.*?)</translation>", ts, flags=re.S)
    return {html.unescape(s) for s, t in pairs if t.strip()}


def covered(text, known, patterns):
    """Known whole, or each line known, or the fixed part of a composed message."""
    if text in known:
        return True
    pieces = {piece for p in patterns for piece in re.split(r"%[1-9]", p)}
    return all(not line or line in known or line in pieces for line in text.split("\n"))


def main():
    known = catalogue_sources()
    patterns = composed()
    wanted = texts() + [p for p in patterns if p not in texts()]
    missing = [t for t in wanted if t in patterns and t not in known or t not in patterns and not covered(t, known, patterns)]
    for t in missing:
        print(repr(t))
    # A piece that begins or ends a line of a longer message is looked up line by line.
    entries_of = []
    for t in missing:
        pieces = [l for l in t.split("\n") if l] if t.startswith("\n") or t.endswith("\n") else [t]
        entries_of += [p for p in pieces if p not in entries_of and p not in known]
    # Entries added before and not yet translated are named, not added again.
    ts_text = TS.read_text(encoding="utf-8")
    pending = [p for p in entries_of if f"<source>{html.escape(p, quote=False)}</source>" in ts_text]
    missing = entries_of
    if "--update" in sys.argv[1:] and missing:
        missing = [t for t in missing if t not in pending]
        ts = TS.read_text(encoding="utf-8")
        entries = "".join(f"    <message>\n        <source>{html.escape(t, quote=False)}</source>\n"
                          f"        <translation type=\"unfinished\"></translation>\n    </message>\n" for t in missing)
        TS.write_text(ts.replace("</context>", entries + "</context>", 1), encoding="utf-8")
        print(f"{len(missing)} text(s) added to {TS.relative_to(ROOT)}", file=sys.stderr)
    return 1 if missing and "--update" not in sys.argv[1:] else 0


if __name__ == "__main__":
    sys.exit(main())
