"""The syntax trees the compiler front end makes of a build's sources
(libclang, Debian's python3-clang), for the checks that must not be passed
by spelling (scripts/check-layering --build): each compiled file of the
build's compile_commands.json is parsed as the build compiles it (a unity
batch as one), and what a check asks about is read from the tree, after
aliases, macros, token pasting, `auto` and templates are resolved.

From every file it gathers, for the places in our own sources:

  - the variables of static storage (namespace scope, `static`, `extern`,
    `thread_local`, a class's static member) whose type reaches the
    document (TDocument) through aliases, pointers, references, arrays,
    members, bases or the arguments of a template (an owner, a container);
  - the calls of a member function named Post (work posted to a thread)
    whose arguments reach a document: an expression of such a type, or a
    lambda that captures one.
"""
import concurrent.futures
import os
import shlex
import sys

DOCUMENT = 'TDocument'


def cindex():
    """libclang's Python bindings, from the system's Python packages when
    the running Python lacks them."""
    try:
        import clang.cindex as ci  # noqa: F401
    except ImportError:
        for path in ('/usr/lib/python3/dist-packages',):
            if path not in sys.path and os.path.isdir(os.path.join(path, 'clang')):
                sys.path.append(path)
        import clang.cindex as ci  # noqa: F811
    if not ci.Config.loaded and not ci.Config.library_file:
        for lib in ('/usr/lib/llvm-14/lib/libclang-14.so.1', '/usr/lib/llvm-14/lib/libclang.so.1'):
            if os.path.exists(lib):
                ci.Config.set_library_file(lib)
                break
    return ci


def clang_args(entry):
    """The build's arguments of one compiled file, for the front end: the
    preprocessor's and the language's, without what only GCC or the code
    generator reads."""
    args = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
    out, skip = [], False
    for i, a in enumerate(args[1:], 1):
        if skip:
            skip = False
            continue
        if a == '-include' and i + 1 < len(args):
            # a header the build includes first, beside GCC's precompiled
            # copy, which the driver would try to read as its own
            out += ['-Xclang', '-include', '-Xclang', args[i + 1]]
            skip = True
            continue
        if a in ('-o', '-MF', '-MT', '-MQ'):
            skip = True
            continue
        if a in ('-c', entry['file']) or a.startswith(('-W', '-O', '-g', '-f', '-M', '-m')):
            continue
        out.append(a)
    # the compiler's own headers live in GCC's folder: keep its include path
    return out + ['-w', '-Wno-everything', '-ferror-limit=0']


class Facts:
    """What one file's tree holds of interest (picklable)."""

    def __init__(self):
        self.statics = []     # (file, line, name, type spelling)
        self.posts = []       # (file, line, what reaches the document)
        self.errors = []


class Reader:
    def __init__(self, ci, root, build):
        self.ci, self.root, self.build = ci, root, build
        self.K = ci.CursorKind
        self.T = ci.TypeKind
        self.reach = {}
        self.ours = {}

    def our_file(self, f):
        """The path relative to the source root of one of our sources, else None."""
        if f is None:
            return None
        name = f.name if hasattr(f, 'name') else f
        r = self.ours.get(name)
        if r is None:
            p = os.path.realpath(name)
            r = ''
            if p.startswith(self.root + os.sep) and not p.startswith(self.build + os.sep):
                rel = p[len(self.root) + 1:]
                if not rel.split('/', 1)[0].startswith(('build', '.')):
                    r = rel
            self.ours[name] = r
        return r or None

    def reaches(self, t, depth=0):
        """Whether a value of type t holds or points at a document: through
        pointers, references, arrays, the public members and bases of a
        class (a lambda's captures too) and the arguments of a template."""
        T = self.T
        t = t.get_canonical()
        kind = t.kind
        if kind in (T.POINTER, T.LVALUEREFERENCE, T.RVALUEREFERENCE):
            return self.reaches(t.get_pointee(), depth + 1)
        if kind in (T.CONSTANTARRAY, T.INCOMPLETEARRAY, T.VARIABLEARRAY, T.DEPENDENTSIZEDARRAY):
            return self.reaches(t.element_type, depth + 1)
        if kind != T.RECORD or depth > 40:
            return False
        key = t.spelling
        if key in self.reach:
            return self.reach[key]
        decl = t.get_declaration()
        parent = decl.semantic_parent
        if decl.spelling == DOCUMENT and parent is not None and parent.spelling == 'cx' and \
                parent.kind == self.K.NAMESPACE:
            self.reach[key] = True
            return True
        self.reach[key] = False  # (a type that holds itself)
        lambda_ = decl.spelling == '' and 'lambda' in key
        found = False
        try:
            fields = list(t.get_fields())
        except Exception:  # noqa: BLE001 (an incomplete type has none)
            fields = []
        for f in fields:
            if (lambda_ or f.access_specifier.name in ('PUBLIC', 'INVALID')) and self.reaches(f.type, depth + 1):
                found = True
                break
        if not found:
            for c in decl.get_children():
                if c.kind == self.K.CXX_BASE_SPECIFIER and c.access_specifier.name == 'PUBLIC' and \
                        self.reaches(c.type, depth + 1):
                    found = True
                    break
        if not found:
            for i in range(max(t.get_num_template_arguments(), 0)):
                a = t.get_template_argument_type(i)
                if a.kind != T.INVALID and self.reaches(a, depth + 1):
                    found = True
                    break
        self.reach[key] = found
        return found

    def static_storage(self, c):
        if c.storage_class.name in ('STATIC', 'EXTERN') or c.tls_kind.name != 'NONE':
            return True
        parent = c.semantic_parent
        return parent is not None and parent.kind in (self.K.NAMESPACE, self.K.TRANSLATION_UNIT,
                                                       self.K.LINKAGE_SPEC)

    def place(self, c):
        loc = c.location
        return self.our_file(loc.file) or (loc.file.name if loc.file else '?'), loc.line

    def read(self, tu, facts):
        ci, K = self.ci, self.K
        VAR, CALL, TU = K.VAR_DECL, K.CALL_EXPR, K.TRANSLATION_UNIT

        def visit(c, parent, _):
            c._tu = parent._tu = tu  # (as the bindings' own walk sets it)
            kind = c.kind
            if parent.kind == TU and self.our_file(c.location.file) is None:
                return 1  # (a library's declarations: not ours)
            if kind == VAR and self.static_storage(c) and self.reaches(c.type):
                facts.statics.append((*self.place(c), c.spelling, c.type.spelling))
            elif kind == CALL and c.spelling == 'Post':
                target = c.referenced
                if target is not None and target.kind == K.CXX_METHOD:
                    what = self.posted_document(c)
                    if what:
                        facts.posts.append((*self.place(c), what))
            return 2

        ci.conf.lib.clang_visitChildren(tu.cursor, ci.callbacks['cursor_visit'](visit), None)

    def posted_document(self, call):
        """What of a document the arguments of a Post reach, or None: an
        expression of a type that reaches one, a lambda that captures one."""
        for a in call.get_arguments():
            for d in a.walk_preorder():
                t = d.type
                if t.kind != self.T.INVALID and self.reaches(t):
                    if d.kind == self.K.LAMBDA_EXPR or t.spelling.startswith('(lambda'):
                        return 'a lambda that captures one'
                    return f'{d.spelling} ({t.get_canonical().spelling})'
        return None


def parse_one(entry, root, build):
    ci = cindex()
    facts = Facts()
    reader = Reader(ci, root, build)
    index = ci.Index.create()
    try:
        tu = index.parse(entry['file'], args=clang_args(entry), options=0)
    except ci.TranslationUnitLoadError as e:
        facts.errors.append(f"{entry['file']}: {e}")
        return facts
    cwd = entry.get('directory')
    errs = [d for d in tu.diagnostics if d.severity >= ci.Diagnostic.Error]
    if errs:
        facts.errors.append(f"{entry['file']} ({cwd}): " + '; '.join(str(d) for d in errs[:5]))
    reader.read(tu, facts)
    return facts


def parse(entries, root, build, jobs=None):
    """The Facts of every entry, in parallel."""
    jobs = jobs or int(os.environ.get('CX_CHECK_JOBS', '2'))
    root, build = os.path.realpath(root), os.path.realpath(build)
    n = len(entries)
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, jobs)) as pool:
        return list(pool.map(parse_one, entries, [root] * n, [build] * n))
