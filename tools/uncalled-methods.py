#!/usr/bin/env python3
"""Reports the methods a class declares that nothing calls.

    python3 tools/uncalled-methods.py [--class MainWindow] [--header ui/mainwindow/MainWindow.h]
                                      [--verbose]

How it counts (a reading of the sources, not a compiler's call graph):

- Declarations: every function declared in the class body of the header
  (overloads count once each; constructors, destructor and nested types do
  not count). Member variables are not methods.
- Product code is every .h/.cpp outside tests/, bench/, tools/ and build
  folders. Comments and string literals are taken out before anything is read.
- A reference in the class's own sources (the header and every .cpp that
  defines `Class::...`) is an unqualified `name(`, `this->name`, a
  `Class::name` that is not the start of a definition, or `emit name(`.
  A `x->name(`, `x.name(` or `Other::name` there is another object's method
  and does not count; nor does a method's mention of itself inside its own
  body.
- Elsewhere, only files that include the class's header count, and there any
  `->name(`, `.name(` or `Class::name` (with `&Class::name`) counts (a same-named
  method of another class in such a file would count too: the script errs
  towards "called").
- Qt calls some methods itself: an `override` of a QObject/QWidget virtual
  (events, eventFilter) counts as called by Qt. A signal counts as called
  when it is emitted or connected; a slot or method handed to `connect` as
  `&Class::name` counts as called there.
- The same reading over tests/ and bench/ says which methods only tests or
  benchmarks reach.

Exit status 0; the report goes to standard output.
"""
import argparse
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
NOT_PRODUCT = {"tests", "bench", "tools", "build", ".git"}
TEST_DIRS = {"tests", "bench"}
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "decltype", "static_assert", "Q_OBJECT",
            "Q_PROPERTY", "Q_DISABLE_COPY", "Q_INVOKABLE", "operator"}


def strip_comments_and_strings(text):
    """Blanks comments and string/char literals, keeping line breaks and lengths."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * max(0, j - i - 2) + c if j - i >= 2 else c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def find_class_body(text, cls):
    m = re.search(r"\bclass\s+" + re.escape(cls) + r"\b[^;{]*\{", text)
    if not m:
        sys.exit("no class %s found" % cls)
    start = m.end()
    depth = 1
    i = start
    while depth and i < len(text):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
        i += 1
    return text[start:i - 1]


def declared_methods(body, cls):
    """(name, section, is_override, line) for each function declared at the class's own level."""
    methods = []
    section = "private"
    stmt = []
    depth = 0
    i = 0
    n = len(body)
    while i < n:
        c = body[i]
        if c == "{":
            if depth == 0:
                # A nested type's body or an inline function's body ends here.
                head = "".join(stmt)
                depth = 1
                j = i + 1
                while depth and j < n:
                    depth += {"{": 1, "}": -1}.get(body[j], 0)
                    j += 1
                depth = 0
                if "(" in head and not re.search(r"\b(struct|class|enum|union)\b", head):
                    add_declaration(head, section, methods, cls)
                    stmt = []
                    i = j
                    continue
                # A nested type: skip its body and its closing `;` with any variable.
                k = body.find(";", j)
                stmt = []
                i = (k + 1) if k >= 0 else n
                continue
        elif c == ";":
            add_declaration("".join(stmt), section, methods, cls)
            stmt = []
        elif c == ":" and depth == 0:
            label = re.sub(r"^\s*Q_OBJECT\b", "", "".join(stmt)).strip()
            if re.fullmatch(r"(public|protected|private)(\s+(slots|Q_SLOTS))?|signals|Q_SIGNALS", label):
                section = label.replace("Q_SLOTS", "slots").replace("Q_SIGNALS", "signals")
                stmt = []
                i += 1
                continue
            stmt.append(c)
        else:
            stmt.append(c)
        i += 1
    return methods


def add_declaration(stmt, section, methods, cls):
    s = stmt.strip()
    if not s or "(" not in s:
        return
    s = re.sub(r"^\s*(Q_OBJECT|Q_INVOKABLE)\s*", "", s)
    # The name is the identifier before the first '(' outside template brackets.
    angle = 0
    for idx, ch in enumerate(s):
        if ch == "<":
            angle += 1
        elif ch == ">":
            angle -= 1
        elif ch == "(" and angle == 0:
            m = re.search(r"(~?[A-Za-z_]\w*)\s*$", s[:idx])
            if not m:
                return
            name = m.group(1)
            if name in KEYWORDS or name == cls or name == "~" + cls:
                return
            if "=" in s[:idx]:
                return  # a member with an initialiser
            line_override = bool(re.search(r"\boverride\b", s[idx:]))
            methods.append((name, section, line_override))
            return


def product_and_test_files():
    product, tests = [], []
    for dirpath, dirnames, filenames in os.walk(ROOT):
        rel = os.path.relpath(dirpath, ROOT)
        top = rel.split(os.sep)[0]
        if rel != "." and (top in NOT_PRODUCT - TEST_DIRS or top.startswith("build") or top.startswith(".")):
            dirnames[:] = []
            continue
        for f in filenames:
            if f.endswith((".h", ".cpp", ".hpp", ".cc")):
                path = os.path.join(dirpath, f)
                (tests if top in TEST_DIRS else product).append(path)
    return sorted(product), sorted(tests)


def own_references(text, cls, name):
    """References to `name` in one of the class's own sources, minus its own definition and body."""
    count = 0
    # Take the method's own bodies out (a definition's mention of itself is no call).
    own = re.compile(r"\b" + re.escape(cls) + r"::" + re.escape(name) + r"\s*\([^;{]*?\)[^;{]*\{")
    spans = []
    for m in own.finditer(text):
        depth, j = 1, m.end()
        while depth and j < len(text):
            depth += {"{": 1, "}": -1}.get(text[j], 0)
            j += 1
        spans.append((m.start(), j))
    pat = re.compile(r"(->|\.|::)?\s*\b" + re.escape(name) + r"\b(\s*\()?")
    for m in pat.finditer(text):
        if any(a <= m.start() < b for a, b in spans):
            continue
        before = text[max(0, m.start() - len(cls) - 4):m.start() + (len(m.group(1) or ""))]
        prefix = m.group(1)
        if prefix == "::":
            if re.search(r"\b" + re.escape(cls) + r"\s*::\s*$", before):
                count += 1  # &Class::name or Class::name(...) inside another body
            continue
        if prefix in ("->", "."):
            if re.search(r"\bthis\s*->\s*$", before):
                count += 1
            continue
        if m.group(2):
            count += 1  # an unqualified call
    return count


def other_references(text, cls, name):
    calls = re.compile(r"(->|\.)\s*" + re.escape(name) + r"\s*\(")
    qualified = re.compile(r"\b" + re.escape(cls) + r"\s*::\s*" + re.escape(name) + r"\b")
    return len(calls.findall(text)) + len(qualified.findall(text))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--class", dest="cls", default="MainWindow")
    ap.add_argument("--header", default="ui/mainwindow/MainWindow.h")
    ap.add_argument("--verbose", action="store_true", help="list every method with its counts")
    args = ap.parse_args()

    header_path = os.path.join(ROOT, args.header)
    with open(header_path, encoding="utf-8") as f:
        header = strip_comments_and_strings(f.read())
    body = find_class_body(header, args.cls)
    # The declarations' own text is no reference.
    header_outside = header.replace(body, "")
    methods = declared_methods(body, args.cls)

    product, tests = product_and_test_files()
    include_name = os.path.relpath(header_path, ROOT)
    own_sources, includers, test_includers = [header_path], [], []
    texts = {}
    for path in product + tests:
        with open(path, encoding="utf-8", errors="replace") as f:
            raw = f.read()
        text = strip_comments_and_strings(raw)
        texts[path] = text
        if path == header_path:
            continue
        if re.search(r"\b" + re.escape(args.cls) + r"::\w+\s*\(", text) and path in product and \
                include_name in raw:
            own_sources.append(path)
        elif include_name in raw or os.path.basename(include_name) in raw:
            (test_includers if path in tests else includers).append(path)
    # The inline bodies in the header may call other methods.
    texts[header_path] = body + header_outside

    declared = {}
    for name, _, _ in methods:
        declared[name] = declared.get(name, 0) + 1
    rows = []
    for name, section, override in methods:
        # The header's declarations read as `name(` once per overload: not a reference.
        own = sum(own_references(texts[p], args.cls, name) for p in own_sources) - declared[name]
        elsewhere = sum(other_references(texts[p], args.cls, name) for p in includers)
        in_tests = sum(other_references(texts[p], args.cls, name) +
                       len(re.findall(r"(?<![\w.>:])" + re.escape(name) + r"\s*\(", texts[p]))
                       for p in test_includers)
        if override:
            status = "qt"
        elif own + elsewhere > 0:
            status = "called"
        elif in_tests > 0:
            status = "tests-only"
        else:
            status = "uncalled"
        rows.append((name, section, status, own, elsewhere, in_tests))

    # Overloads share a name: one row each, the same counts.
    total = len(rows)
    by = {s: [r for r in rows if r[2] == s] for s in ("called", "qt", "tests-only", "uncalled")}
    print("%s (%s): %d declared methods" % (args.cls, args.header, total))
    print("  called from product code: %d" % len(by["called"]))
    print("  called by Qt (overrides): %d" % len(by["qt"]))
    print("  called only from tests or benchmarks: %d" % len(by["tests-only"]))
    print("  never called: %d" % len(by["uncalled"]))
    for status in ("uncalled", "tests-only"):
        if by[status]:
            print("\n%s:" % ("Never called" if status == "uncalled" else "Called only from tests or benchmarks"))
            for r in by[status]:
                print("  %-40s %s" % (r[0], r[1]))
    if args.verbose:
        print("\n%-40s %-16s %-11s %5s %5s %5s" % ("method", "section", "status", "own", "else", "tests"))
        for r in rows:
            print("%-40s %-16s %-11s %5d %5d %5d" % r)
    return 0


if __name__ == "__main__":
    sys.exit(main())
