#!/usr/bin/env python3
"""Reports the methods a class declares, and the free functions the libraries'
headers declare, that nothing calls.

    python3 tools/uncalled-methods.py [--root DIR] [--verbose]
                                      [--class MainWindow --header ui/mainwindow/MainWindow.h]
                                      [--free-functions]

Without --class or --free-functions it reports both: MainWindow's methods and
the free functions. Either option alone reports only what it names.

How it counts methods (a reading of the sources, not a compiler's call graph):

- Declarations: every function declared in the class body of the header
  (overloads count once each; constructors, destructor and nested types do
  not count). Member variables are not methods.
- Product code is every .h/.cpp/.c outside tests/, bench/, tools/ and build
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

How it counts free functions:

- Declarations: every function declared or defined at namespace scope in a
  product header (in a namespace, an `extern "C"` block or neither), inline
  ones and templates included; not operators, not macros, not members.
- A reference is any mention of the name (a call, `&name`, the bare name
  handed on as a pointer, a mention in a macro's body) in a file that sees
  the header (includes it, directly or through other headers) or declares
  the name itself. What does not count: a declaration or definition of that
  name at namespace scope (`T name(...);`, `T ns::name(...) {`), and any
  mention inside the body of such a definition (a function calling itself).
  A same-named method or local elsewhere in such a file counts: the script
  errs towards "called".
- A function declared with a macro that gives it default visibility (the
  engines' exported C interface, `QUORLIX_API`) is there for callers outside
  the program and counts as called from outside.
- Mentions in tests/ and bench/ say which functions only tests or benchmarks
  reach.

Exit status 0; the report goes to standard output.
"""
import argparse
import bisect
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
NOT_PRODUCT = {"tests", "bench", "tools", "build", ".git"}
TEST_DIRS = {"tests", "bench"}
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "decltype", "static_assert", "Q_OBJECT",
            "Q_PROPERTY", "Q_DISABLE_COPY", "Q_INVOKABLE", "operator"}


# Comments, string and character literals, and numbers with digit
# separators (1'000'000), whose quotes start no literal.
LEXEME = re.compile(
    r"""(?P<line>//[^\n]*)"""
    r"""|(?P<block>/\*.*?(?:\*/|\Z))"""
    r"""|(?P<raw>\b(?:u8|u|U|L)?R"(?P<delim>[^()\\\s"]{0,16})\(.*?(?:\)(?P=delim)"|\Z))"""
    r"""|(?P<number>(?<!\w)\d[\w.]*(?:'\w[\w.]*)+)"""
    r"""|(?P<literal>(?P<quote>["'])(?:\\.|[^\\\n])*?(?:(?P=quote)|(?=\n)|\Z))""",
    re.S)
NOT_LINE_BREAK = re.compile(r"[^\n]")


def _blank(m):
    text = m.group(0)
    if m.group("line") is not None:
        return " " * len(text)
    if m.group("block") is not None:
        return NOT_LINE_BREAK.sub(" ", text)
    if m.group("raw") is not None:
        at = text.index('"')
        return text[:at - 1] + '""' + NOT_LINE_BREAK.sub(" ", text[at + 1:])
    if m.group("literal") is not None:
        q = text[0]
        if len(text) >= 2 and text[-1] == q:
            return q + " " * (len(text) - 2) + q
        return q + " " * (len(text) - 1)  # not closed on its line
    return text


def strip_comments_and_strings(text):
    """Blanks comments and string/char literals, keeping line breaks and lengths."""
    return LEXEME.sub(_blank, text)


_READ = {}


def read_source(path):
    """(raw text, text with comments and literals blanked) of a file, read once."""
    if path not in _READ:
        with open(path, encoding="utf-8", errors="replace") as f:
            raw = f.read()
        _READ[path] = (raw, strip_comments_and_strings(raw))
    return _READ[path]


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
    """Product and test sources, each sorted: lists of absolute paths."""
    product, tests = [], []
    for dirpath, dirnames, filenames in os.walk(ROOT):
        rel = os.path.relpath(dirpath, ROOT)
        top = rel.split(os.sep)[0]
        if rel != "." and (top in NOT_PRODUCT - TEST_DIRS or top.startswith("build") or top.startswith(".")):
            dirnames[:] = []
            continue
        for f in filenames:
            if f.endswith((".h", ".cpp", ".hpp", ".cc", ".c")):
                path = os.path.join(dirpath, f)
                (tests if top in TEST_DIRS else product).append(path)
    return sorted(product), sorted(tests)


BRACE = re.compile(r"[{}]")


def own_references(text, cls, name):
    """References to `name` in one of the class's own sources, minus its own definition and body."""
    if name not in text:
        return 0
    count = 0
    # Take the method's own bodies out (a definition's mention of itself is no call).
    own = re.compile(r"\b" + re.escape(cls) + r"::" + re.escape(name) + r"\s*\([^;{]*?\)[^;{]*\{")
    spans = []
    for m in own.finditer(text):
        depth, j = 1, len(text)
        for brace in BRACE.finditer(text, m.end()):
            depth += 1 if brace.group(0) == "{" else -1
            if not depth:
                j = brace.end()
                break
        spans.append((m.start(), j))
    word = re.compile(r"\b" + re.escape(name) + r"\b")
    call = re.compile(r"\s*\(")
    for m in word.finditer(text):
        # What stands before the name, spaces aside: `->`, `.`, `::` or nothing.
        start = m.start()
        while start and text[start - 1].isspace():
            start -= 1
        prefix = next((p for p in ("->", "::", ".") if text.endswith(p, 0, start)), None)
        start -= len(prefix or "")
        if any(a <= start < b for a, b in spans):
            continue
        before = text[max(0, start - len(cls) - 4):start + len(prefix or "")]
        if prefix == "::":
            if re.search(r"\b" + re.escape(cls) + r"\s*::\s*$", before):
                count += 1  # &Class::name or Class::name(...) inside another body
            continue
        if prefix in ("->", "."):
            if re.search(r"\bthis\s*->\s*$", before):
                count += 1
            continue
        if call.match(text, m.end()):
            count += 1  # an unqualified call
    return count


def other_references(text, cls, name):
    if name not in text:
        return 0
    calls = re.compile(r"(->|\.)\s*" + re.escape(name) + r"\s*\(")
    qualified = re.compile(r"\b" + re.escape(cls) + r"\s*::\s*" + re.escape(name) + r"\b")
    return len(calls.findall(text)) + len(qualified.findall(text))


# ---------------------------------------------------------------------------
# Free functions

# Words before a name that make a statement something other than a function
# declaration, or a name that is no function's.
NOT_A_FUNCTION_HEAD = re.compile(r"\b(typedef|using|friend|class|struct|union|enum|operator|return|"
                                 r"static_assert|decltype|sizeof)\b")
TYPE_WORDS = {"void", "bool", "char", "short", "int", "long", "float", "double", "signed", "unsigned",
              "auto", "const", "constexpr", "static", "inline", "extern", "volatile", "explicit",
              "virtual", "noexcept", "nodiscard", "maybe_unused"}
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*["<]([^">]+)[">]', re.M)
DIRECTIVE = re.compile(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", re.M)
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
# A macro that gives what it marks default visibility: the exported C interface.
EXPORT_MACRO = re.compile(r'#[ \t]*define[ \t]+(\w+)[ \t]+__attribute__\s*\(\(\s*visibility\s*\(\s*"default"\s*\)')


class Source:
    """One file, read for free functions: the text with comments and literals
    blanked (offsets kept), the same as code with preprocessor lines blanked
    too, and where code sits outside every block but namespaces."""

    def __init__(self, path):
        self.path = path
        self.raw, self.stripped = read_source(path)
        self.directives = [(m.start(), m.end()) for m in DIRECTIVE.finditer(self.stripped)]
        self.code = DIRECTIVE.sub(lambda m: NOT_LINE_BREAK.sub(" ", m.group(0)), self.stripped)
        self.words = set(IDENTIFIER.findall(self.stripped))
        self._scopes = None
        self._mentions = None

    def index_mentions(self, names):
        """Notes where each of `names` is mentioned in the code."""
        self._mentions = {}
        for m in IDENTIFIER.finditer(self.code):
            if m.group(0) in names:
                self._mentions.setdefault(m.group(0), []).append(m.start())

    def _read_blocks(self):
        """Each brace pair: the namespace (or extern "C") blocks with their
        names, and how many other blocks hold each stretch of the code."""
        code = self.code
        stack, last = [], -1
        self._namespaces = []  # (open, close, name)
        events = []
        for m in re.finditer(r"[{};]", code):
            c, at = m.group(0), m.start()
            if c == "{":
                head = code[last + 1:at]
                ns = re.search(r"\bnamespace\b\s*([\w:]*)\s*$", head)
                if ns or re.search(r'\bextern\s*"\s*"\s*$', head):
                    stack.append(("namespace", at, ns.group(1) if ns else ""))
                else:
                    stack.append(("block", at, ""))
                    events.append((at + 1, 1))
            elif c == "}" and stack:
                kind, opened, name = stack.pop()
                if kind == "namespace":
                    self._namespaces.append((opened, at, name))
                else:
                    events.append((at + 1, -1))
            last = at
        events.sort()
        self._scope_at = [e[0] for e in events]
        self._depth = []
        depth = 0
        for _, step in events:
            depth += step
            self._depth.append(depth)
        self._scopes = True

    def at_namespace_scope(self, at):
        if self._scopes is None:
            self._read_blocks()
        i = bisect.bisect_right(self._scope_at, at) - 1
        return i < 0 or self._depth[i] == 0

    def namespaces_around(self, at):
        if self._scopes is None:
            self._read_blocks()
        return [name for opened, closed, name in sorted(self._namespaces) if opened < at < closed and name]

    def in_directive(self, at):
        return any(a <= at < b for a, b in self.directives)

    def statement_start(self, at):
        """Where the statement holding `at` begins (after the last ; { or })."""
        code = self.code
        return max(code.rfind(";", 0, at), code.rfind("{", 0, at), code.rfind("}", 0, at)) + 1

    def matching(self, at):
        """The offset of the bracket that closes the one at `at`."""
        open_char = self.code[at]
        close_char = {"(": ")", "{": "}"}[open_char]
        depth = 0
        for m in re.compile(re.escape(open_char) + "|" + re.escape(close_char)).finditer(self.code, at):
            depth += 1 if m.group(0) == open_char else -1
            if depth == 0:
                return m.start()
        return len(self.code)

    def declaration_at(self, at, name):
        """For a mention of `name` at `at`: None when it is no declaration or
        definition of a function of that name at namespace scope; else the
        span of its body ((0, 0) for a declaration)."""
        code = self.code
        paren = re.compile(r"\s*(<[^;{}()]*>)?\s*\(").match(code, at + len(name))
        if not paren or self.in_directive(at) or not self.at_namespace_scope(at):
            return None
        head = code[self.statement_start(at):at]
        if "=" in head or head.count("(") != head.count(")") or NOT_A_FUNCTION_HEAD.search(head):
            return None
        if not re.search(r"[\w*&>:]\s*$", head) or not IDENTIFIER.search(head):
            return None  # no type before the name: a macro's use
        rest = re.compile(r"[^;{]*").match(code, self.matching(paren.end() - 1) + 1)
        if rest.end() < len(code) and code[rest.end()] == "{":
            return (rest.end(), self.matching(rest.end()))
        return (0, 0)

    def mentions(self, name):
        if self._mentions is None:
            return [m.start() for m in re.finditer(r"(?<!\w)" + re.escape(name) + r"\b", self.code)]
        return self._mentions.get(name, [])

    def declares(self, name):
        return name in self.words and any(self.declaration_at(at, name) is not None for at in self.mentions(name))

    def references(self, name):
        """Mentions of `name` that are not its declarations, definitions or
        inside its definitions' bodies, macro bodies included."""
        if name not in self.words:
            return 0
        others, bodies = [], []
        for at in self.mentions(name):
            span = self.declaration_at(at, name)
            if span is None:
                others.append(at)
            elif span != (0, 0):
                bodies.append(span)
        count = sum(1 for at in others if not any(a < at < b for a, b in bodies))
        for a, b in self.directives:
            words = IDENTIFIER.findall(self.stripped, a, b)
            if name in words and words[:2] != ["define", name]:
                count += words.count(name)
        return count

    def declared_functions(self, export_macros):
        """(qualified name, name, line, exported) of each function declared or
        defined at namespace scope here."""
        found = []
        code = self.code
        for end in (m.start() for m in re.finditer(r"[;{]", code)):
            if not self.at_namespace_scope(end):
                continue
            start = self.statement_start(end)
            stmt = code[start:end]
            # The name: the identifier before the first '(' outside template brackets.
            angle, name, name_at = 0, None, -1
            for i, ch in enumerate(stmt):
                if ch == "<":
                    angle += 1
                elif ch == ">":
                    angle = max(0, angle - 1)
                elif ch == "(" and angle == 0:
                    m = re.search(r"([A-Za-z_]\w*)\s*$", stmt[:i])
                    if m:
                        name, name_at = m.group(1), start + m.start(1)
                    break
            if not name or name in TYPE_WORDS or name in KEYWORDS or code[name_at - 2:name_at] == "::":
                continue
            if self.declaration_at(name_at, name) is None:
                continue
            opened = code.index("(", name_at)
            if re.search(r"(^|,)\s*(\d|\"|')", code[opened + 1:self.matching(opened)]):
                continue  # a variable built from values
            qualified = "::".join(self.namespaces_around(name_at) + [name])
            exported = any(re.search(r"\b" + re.escape(macro) + r"\b", stmt) for macro in export_macros)
            found.append((qualified, name, code.count("\n", 0, name_at) + 1, exported))
        return found


def include_closure(sources):
    """For each file, every project file it includes, directly or through others."""
    relative = {os.path.relpath(p, ROOT).replace(os.sep, "/"): p for p in sources}
    direct = {}
    for path, source in sources.items():
        found = set()
        for target in INCLUDE.findall(source.raw):
            near = os.path.normpath(os.path.join(os.path.dirname(path), target))
            if target in relative:
                found.add(relative[target])
            elif near in sources:
                found.add(near)
        direct[path] = found
    closure = {}
    for path in sources:
        seen, todo = set(), list(direct[path])
        while todo:
            included = todo.pop()
            if included not in seen:
                seen.add(included)
                todo.extend(direct[included])
        closure[path] = seen
    return closure


def free_functions_report(verbose):
    product, tests = product_and_test_files()
    sources = {path: Source(path) for path in product + tests}
    closure = include_closure(sources)
    export_macros = set()
    for path in product:
        export_macros.update(EXPORT_MACRO.findall(sources[path].raw))
    product_set = set(product)

    declared = []  # (header, qualified, name, line, exported)
    for path in product:
        if path.endswith((".h", ".hpp")):
            for qualified, name, line, exported in sources[path].declared_functions(export_macros):
                declared.append((path, qualified, name, line, exported))

    names = {d[2] for d in declared}
    for source in sources.values():
        if source.words & names:
            source.index_mentions(names)
    rows = []
    for header, qualified, name, line, exported in declared:
        in_product = in_tests = 0
        for path, source in sources.items():
            if name not in source.words:
                continue
            if path != header and header not in closure[path] and not source.declares(name):
                continue
            n = source.references(name)
            if path in product_set:
                in_product += n
            else:
                in_tests += n
        if exported:
            status = "exported"
        elif in_product:
            status = "called"
        elif in_tests:
            status = "tests-only"
        else:
            status = "uncalled"
        rows.append((os.path.relpath(header, ROOT), line, qualified, status, in_product, in_tests))

    by = {s: [r for r in rows if r[3] == s] for s in ("called", "exported", "tests-only", "uncalled")}
    print("Free functions of the libraries' headers: %d declared" % len(rows))
    print("  called from product code: %d" % len(by["called"]))
    print("  exported (for callers outside the program): %d" % len(by["exported"]))
    print("  called only from tests or benchmarks: %d" % len(by["tests-only"]))
    print("  never called: %d" % len(by["uncalled"]))
    for status in ("uncalled", "tests-only"):
        if by[status]:
            print("\n%s:" % ("Never called" if status == "uncalled" else "Called only from tests or benchmarks"))
            for r in by[status]:
                print("  %-50s %s:%d" % (r[2], r[0], r[1]))
    if verbose:
        print("\n%-50s %-11s %5s %5s  %s" % ("function", "status", "prod", "tests", "declared in"))
        for r in rows:
            print("%-50s %-11s %5d %5d  %s:%d" % (r[2], r[3], r[4], r[5], r[0], r[1]))


def main():
    global ROOT
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--root", help="the source tree (default: the one this script is in)")
    ap.add_argument("--class", dest="cls", help="the class whose methods to report (default: MainWindow)")
    ap.add_argument("--header", help="the class's header (default: ui/mainwindow/MainWindow.h)")
    ap.add_argument("--free-functions", action="store_true", help="report the free functions")
    ap.add_argument("--verbose", action="store_true", help="list every method or function with its counts")
    args = ap.parse_args()
    if args.root:
        ROOT = os.path.abspath(args.root)
    methods = args.cls or args.header or not args.free_functions
    if methods:
        methods_report(args.cls or "MainWindow", args.header or "ui/mainwindow/MainWindow.h", args.verbose)
    if args.free_functions or not (args.cls or args.header):
        if methods:
            print()
        free_functions_report(args.verbose)
    return 0


def methods_report(cls, header_name, verbose):
    args = argparse.Namespace(cls=cls, header=header_name, verbose=verbose)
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
        raw, text = read_source(path)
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
                       for p in test_includers if name in texts[p])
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
