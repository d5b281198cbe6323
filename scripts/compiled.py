"""What the compiler made of the sources, for the checks that must not be
passed by spelling (scripts/check-file-door, scripts/check-setting-readers,
scripts/check-layering): each object file of a build, the sources it was
made of, and every use it makes of a function or variable that a check asks
about, with the place in our sources that made it.

A use is found three ways, so that no alias, macro, pointer, line break or
file name hides one:

  - a relocation against the symbol (a call, an address taken, a table that
    holds it), placed through the line table and its inlined frames
    (addr2line -i) at the innermost frame that is one of our sources;
  - an inlined copy of the function (a header-only template, an inline
    wrapper), read from the debug information's inlined subroutines and
    placed at the call site that is one of our sources;
  - a function compiled into the object from a header outside the tree (a
    library's template, say) that itself uses one: it stands for what it
    uses, and its callers are placed in turn.

The objects come from the build's compile_commands.json; a unity batch's
sources from its batch file. The build compiles with line tables and inlined
frames (-g1 or more): a use that cannot be placed is reported with its
object and the sources it was made of.
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess

class Use:
    """One use of a symbol a check asks about. `place` is (source, line) of
    the innermost of our sources in its chain of frames, or None; `frames`
    the whole chain, innermost first, as (function, file, line)."""

    __slots__ = ('obj', 'label', 'symbol', 'kind', 'place', 'frames', 'via', 'entry')

    def __init__(self, obj, label, symbol, kind, place, frames, via=None, entry=None):
        self.obj, self.label, self.symbol, self.kind = obj, label, symbol, kind
        self.place, self.frames, self.via = place, frames, via
        # the function our source called that led to the use (an inline
        # wrapper of a library, or the symbol itself)
        self.entry = entry or symbol

    def where(self):
        return f'{self.place[0]}:{self.place[1]}' if self.place else self.obj

    def what(self):
        via = '' if not self.via else f' ({self.via})' if self.via.startswith('held by') else f' (through {self.via})'
        return f'{self.symbol}{via}'


class Build:
    """The objects of a build and the sources each was made of."""

    def __init__(self, build_dir, source_root):
        self.build = os.path.realpath(build_dir)
        self.root = os.path.realpath(source_root)
        self.objects = {}  # object path -> [source paths relative to root]
        path = os.path.join(self.build, 'compile_commands.json')
        with open(path, encoding='utf-8') as f:
            entries = json.load(f)
        for e in entries:
            args = e['arguments'] if 'arguments' in e else shlex.split(e['command'])
            out = args[args.index('-o') + 1] if '-o' in args else None
            if out is None:
                continue
            obj = os.path.normpath(os.path.join(e['directory'], out))
            src = os.path.normpath(os.path.join(e['directory'], e['file']))
            self.objects[obj] = self._members(src)

    def _members(self, src):
        """The sources a compiled file stands for: a unity batch's members, or itself."""
        if src.startswith(self.build + os.sep) and '/Unity/' in src:
            members = []
            with open(src, encoding='utf-8', errors='replace') as f:
                for line in f:
                    m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                    if m:
                        members.append(self.relative(m.group(1)) or m.group(1))
            return members
        return [self.relative(src) or src]

    def relative(self, path):
        """The path relative to the source root when it is one of our
        sources (not a generated file of a build folder), else None."""
        if not path:
            return None
        path = os.path.normpath(path)
        if not path.startswith(self.root + os.sep):
            return None
        rel = path[len(self.root) + 1:]
        top = rel.split('/', 1)[0]
        if top.startswith('build') or top.startswith('.') or path.startswith(self.build + os.sep):
            return None
        return rel

    def select(self, keep):
        """The objects that exist and whose sources `keep` accepts (a
        function of the list of sources)."""
        return sorted(o for o, srcs in self.objects.items()
                      if o.endswith('.o') and os.path.exists(o) and keep([s for s in srcs if not s.startswith('/')]))


def run(args):
    # (readelf warns of relocations of the debug information it does not
    # apply, which nothing here reads)
    return subprocess.run(args, check=True, capture_output=True, text=True, errors='replace').stdout


def demangle(names):
    names = [n for n in names if n]
    if not names:
        return {}
    out = subprocess.run(['c++filt'], input='\n'.join(names), check=True, capture_output=True,
                         text=True).stdout.splitlines()
    return dict(zip(names, out))


_OPERATORS = re.compile(r'operator(<<=|>>=|<<|>>|<=>|<=|>=|->\*|->|<|>|\(\)|\[\])')


def function_name(name):
    """A demangled function's name without the return type that a
    template's instance carries before it ("double qvariant_cast<double>(...)"
    is "qvariant_cast<double>(...)")."""
    masked = _OPERATORS.sub(lambda m: 'operator' + '#' * len(m.group(1)), name)
    depth, head = 0, len(masked)
    for i, ch in enumerate(masked):
        if ch in '<(':
            if ch == '(' and depth == 0:
                head = i
                break
            depth += 1
        elif ch in '>)':
            depth -= 1
    depth, cut = 0, -1
    for i in range(head):
        ch = masked[i]
        if ch == '<':
            depth += 1
        elif ch == '>':
            depth -= 1
        elif ch == ' ' and depth == 0 and not masked[:i].endswith('operator'):
            cut = i
    return name[cut + 1:] if cut >= 0 else name


def ask(interesting, name):
    """What `interesting` says of a demangled name (a template's instance
    carries its return type before it: a pattern that asks about one allows
    for it)."""
    return interesting(name) if name else None


# --- the symbol table and relocations of one object

def read_elf(obj, hints=None):
    """(sections {index: (name, flags)}, symbols [(name, type, bind, ndx, value, size)],
    relocations [(section name, offset, symbol name)]); with `hints`, only
    the relocations against a symbol whose name holds one of them."""
    # (readelf lists the relocations of an object of many sections in a time
    # that grows with their square: objdump's list is read instead)
    text = run(['readelf', '-W', '-S', '-s', obj])
    sections, symbols, relocs = {}, [], []
    mode = None
    for line in text.splitlines():
        if line.startswith('Section Headers:'):
            mode = 'S'
            continue
        if line.startswith('Symbol table'):
            mode = 's'
            continue
        if mode == 'S':
            m = re.match(r'^\s*\[\s*(\d+)\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s*(\S*)', line)
            if m:
                sections[m.group(1)] = (m.group(2), m.group(3))
        elif mode == 's':
            parts = line.split()
            if len(parts) >= 8 and parts[0].endswith(':') and parts[0][:-1].isdigit():
                value, size, typ, bind, ndx, name = parts[1], parts[2], parts[3], parts[4], parts[6], parts[7]
                symbols.append((name, typ, bind, ndx, int(value, 16), int(size, 0) if size.isdigit() else
                                int(size, 16)))
    target = None
    for line in run(['objdump', '-r', obj]).splitlines():
        if line.startswith('RELOCATION RECORDS FOR ['):
            target = line[len('RELOCATION RECORDS FOR ['):].rstrip(':').rstrip(']')
            continue
        if target is None or (hints and not any(h in line for h in hints)):
            continue
        parts = line.split()
        if len(parts) >= 3 and re.match(r'^[0-9a-f]{16}$', parts[0]):
            relocs.append((target, int(parts[0], 16), re.sub(r'[+-]0x[0-9a-f]+$', '', parts[2])))
    return sections, symbols, relocs


# --- the debug information's inlined subroutines

def read_inlined(obj):
    """(files {index: path}, subprograms {offset: (linkage, name, origin)},
    inlined [(origin offset, call file, call line, parent inlined index or
    None, concrete subprogram offset)])."""
    proc = subprocess.Popen(['readelf', '-W', '--debug-dump=info,rawline', obj], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, errors='replace')
    dirs, files = {}, {}
    dies = {}          # offset -> {'tag':..., attrs}
    inlined = []
    stack = []         # (level, offset) of the open DIEs
    cur = None
    table = None
    for line in proc.stdout:
        if line.startswith('  [0x'):
            continue
        if line.startswith(' <'):
            m = re.match(r'^ <(\d+)><([0-9a-f]+)>: Abbrev Number: \d+ \((DW_TAG_\w+)\)', line)
            if not m:
                cur = None
                continue
            level, off, tag = int(m.group(1)), int(m.group(2), 16), m.group(3)
            while stack and stack[-1][0] >= level:
                stack.pop()
            if tag in ('DW_TAG_subprogram', 'DW_TAG_inlined_subroutine', 'DW_TAG_variable'):
                cur = {'tag': tag, 'parent': [o for _, o in stack]}
                dies[off] = cur
                if tag == 'DW_TAG_inlined_subroutine':
                    inlined.append(off)
            else:
                cur = None
            stack.append((level, off))
            continue
        if cur is not None and line.startswith('    <'):
            m = re.match(r'^\s+<[0-9a-f]+>\s+(DW_AT_\w+)\s*:\s*(.*)$', line)
            if not m:
                continue
            attr, value = m.group(1), re.sub(r'^\((?:ref|data|udata|sdata|strp|line_strp|strx|string|indirect)[\w ]*\)\s*', '',
                                             m.group(2).strip())
            if attr in ('DW_AT_name', 'DW_AT_linkage_name'):
                cur[attr] = value.rsplit('): ', 1)[-1] if value.startswith('(') else value
            elif DECLARATION_REF.match(attr):
                r = re.search(r'<0x([0-9a-f]+)>', value)
                if r:
                    cur[attr] = int(r.group(1), 16)
            elif attr in ('DW_AT_call_file', 'DW_AT_call_line', 'DW_AT_decl_file', 'DW_AT_decl_line'):
                cur[attr] = int(value.split()[0], 0) if value.split()[0].isdigit() else 0
            continue
        if line.startswith(' The Directory Table'):
            table = 'dirs'
            continue
        if line.startswith(' The File Name Table'):
            table = 'files'
            continue
        if table and line.strip() == '':
            table = None if (table == 'files') else table
            continue
        if table:
            parts = line.split('\t')
            if len(parts) < 2 or not parts[0].strip().isdigit():
                continue
            idx = int(parts[0])
            name = parts[-1].rsplit('): ', 1)[-1].strip() if '(' in parts[-1] else parts[-1].strip()
            if table == 'dirs':
                dirs[idx] = name if name.startswith('/') or not dirs else os.path.join(dirs[0], name)
            else:
                d = int(parts[2]) if len(parts) > 3 and parts[2].strip().isdigit() else 0
                files.setdefault(idx, name if name.startswith('/') else
                                 os.path.join(dirs.get(d, dirs.get(0, '')), name))
    proc.wait()
    return files, dies, inlined


# The attributes by which an entry names the entry that declares it: an
# inlined or concrete copy its abstract origin, an out-of-line definition
# its declaration inside the class.
DECLARATION_REF = re.compile(r'DW_AT_(?:abstract_origin|spec\w*)$')


def die_name(dies, off, depth=0):
    """The linkage name (or plain name) of a subprogram, through the entries
    it refers to for its declaration (its abstract origin, its out-of-line
    declaration)."""
    d = dies.get(off)
    if d is None or depth > 8:
        return None
    if 'DW_AT_linkage_name' in d:
        return d['DW_AT_linkage_name']
    for ref, target in d.items():
        if DECLARATION_REF.match(ref):
            n = die_name(dies, target, depth + 1)
            if n:
                return n
    return d.get('DW_AT_name')


# --- one object

def addr2line(obj, section, offsets):
    """{offset: [(function, file, line), ...]} innermost frame first."""
    out = run(['addr2line', '-a', '-i', '-f', '-C', '-e', obj, '-j', section] + [hex(o) for o in offsets])
    result, cur, fn = {}, None, None
    for line in out.splitlines():
        if re.match(r'^0x[0-9a-f]+$', line):
            cur = int(line, 16)
            result[cur] = []
            fn = None
        elif fn is None:
            fn = line
        else:
            f, _, n = line.partition(' (discriminator')[0].rpartition(':')
            result.setdefault(cur, []).append((fn, f, int(n) if n.isdigit() else 0))
            fn = None
    return result


def scan_object(obj, build, interesting, hints=None):
    """The uses one object makes of what `interesting` (demangled name ->
    label or None) asks about. With `hints` (pieces of the symbol names that
    every such name holds) only functions compiled out of line that our own
    code calls are asked about, which every use names by its symbol: an
    object whose symbols hold no hint is passed over unread, and neither
    inlined copies nor the library templates that call them are looked for."""
    inlined_too = not hints
    if hints:
        text = run(['nm', '-P', obj])
        if not any(h in text for h in hints):
            return []
    sections, symbols, relocs = read_elf(obj, hints)
    names = demangle(sorted({s[0] for s in symbols} | {r[2] for r in relocs}))
    pretty = lambda n: names.get(n, n)  # noqa: E731
    # the functions defined in each section, to know which holds a relocation
    funcs = {}
    for name, typ, bind, ndx, value, size in symbols:
        if typ in ('FUNC', 'OBJECT', 'TLS') and ndx.isdigit() and ndx in sections:
            funcs.setdefault(sections[ndx][0], []).append((value, value + max(size, 1), name, typ))
    labels = {}
    for n in set(names) | {r[2] for r in relocs}:
        label = ask(interesting, pretty(n))
        if label:
            labels[n] = label
    uses = []
    via = {}            # a tainted function -> what it stands for
    done_relocs = set()
    debug = {}

    def debug_info():
        """The debug information's files, subprograms, inlined copies and
        the declared places of its variables (those of external linkage),
        read once, when first needed."""
        if not debug:
            files, dies, inlined = read_inlined(obj)
            declared = {}
            for d in dies.values():
                if d['tag'] == 'DW_TAG_variable' and 'DW_AT_decl_file' in d:
                    key = d.get('DW_AT_linkage_name') or d.get('DW_AT_name')
                    path = build.relative(files.get(d['DW_AT_decl_file'], ''))
                    if key and path:
                        declared[key] = (path, d.get('DW_AT_decl_line', 0))
            debug.update(files=files, dies=dies, inlined=inlined, declared=declared,
                         dnames=demangle(sorted({die_name(dies, o) or '' for o in dies})))
        return debug

    seen_inlined = set()
    for _ in range(6):
        tainted = {}
        # relocations against what is asked about, grouped by section
        by_section = {}
        for sec, off, sym in relocs:
            if sym in labels and (sec, off, sym) not in done_relocs:
                by_section.setdefault(sec, []).append((off, sym))
        for sec, items in by_section.items():
            flags = next((f for n, f in sections.values() if n == sec), '')
            frames = addr2line(obj, sec, sorted({o for o, _ in items})) if 'X' in flags else {}
            for off, sym in items:
                done_relocs.add((sec, off, sym))
                chain = frames.get(off, [])
                first = next((i for i, (_, f, _) in enumerate(chain) if build.relative(f)), None)
                place = (build.relative(chain[first][1]), chain[first][2]) if first is not None else None
                entry = chain[first - 1][0] if first else None
                holder = next((n for lo, hi, n, _ in funcs.get(sec, []) if lo <= off < hi), None)
                if 'X' not in flags:
                    # a table that holds its address: placed where the table is declared
                    place = debug_info()['declared'].get(holder)
                    uses.append(Use(obj, labels[sym], pretty(sym), 'data', place, chain,
                                    f'held by {pretty(holder)}' if holder else via.get(sym), entry))
                    continue
                if place is None and holder and holder not in labels:
                    tainted[holder] = (labels[sym], sym)
                    continue
                uses.append(Use(obj, labels[sym], pretty(sym), 'reference', place, chain, via.get(sym), entry))
        # inlined copies of what is asked about
        if inlined_too:
            info = debug_info()
            files, dies, inlined, dnames = info['files'], info['dies'], info['inlined'], info['dnames']
        else:
            inlined = []
        for off in inlined:
            d = dies[off]
            origin = die_name(dies, d.get('DW_AT_abstract_origin', off))
            if d['tag'] != 'DW_TAG_inlined_subroutine' or not origin or off in seen_inlined:
                continue
            label = labels.get(origin) or ask(interesting, dnames.get(origin, origin))
            if not label:
                continue
            seen_inlined.add(off)
            chain, place, entry = [], None, None
            node = off
            while node in dies and dies[node]['tag'] == 'DW_TAG_inlined_subroutine':
                n = dies[node]
                f = files.get(n.get('DW_AT_call_file', -1), '')
                chain.append((dnames.get(die_name(dies, n.get('DW_AT_abstract_origin', node)) or '', ''), f,
                              n.get('DW_AT_call_line', 0)))
                if place is None and build.relative(f):
                    place = (build.relative(f), n.get('DW_AT_call_line', 0))
                    entry = chain[-1][0]
                node = next((o for o in reversed(n['parent']) if o in dies), None)
            if place is None and node in dies:
                holder = die_name(dies, node)
                if holder and holder not in labels:
                    tainted[holder] = (label, origin)
                    continue
            uses.append(Use(obj, label, dnames.get(origin, origin), 'inlined', place, chain, via.get(origin), entry))
        if not tainted:
            break
        for holder, (label, sym) in tainted.items():
            labels[holder] = label
            via[holder] = via.get(sym) or pretty(sym)
    return uses


def scan(build, objects, interesting, hints=None, jobs=None):
    """The uses every object makes, in parallel (see scan_object)."""
    jobs = jobs or int(os.environ.get('CX_CHECK_JOBS', '2'))
    uses = []
    n = len(objects)
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, jobs)) as pool:
        for result in pool.map(scan_object, objects, [build] * n, [interesting] * n, [hints] * n):
            uses += result
    return uses


# --- what each function of an object refers to

def read_calls(obj):
    """{function: {symbol}} of one object: every symbol each function's code
    refers to, by a relocation or a direct call the assembler resolved (a
    call of a function of the same object leaves no relocation). A local
    symbol is named `object:symbol`, for it is the object's own; with
    [(function, address)] of every reference, for placing it."""
    local = set()
    for line in run(['nm', obj]).splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] in 'tdbr' and parts[1].islower():
            local.add(parts[2])
    key = lambda n: f'{obj}:{n}' if n in local else n  # noqa: E731
    refs, places = {}, []
    func, section = None, None
    for line in run(['objdump', '-d', '-r', '-w', '--no-show-raw-insn', obj]).splitlines():
        if line.startswith('Disassembly of section '):
            section = line[len('Disassembly of section '):].rstrip(':')
            continue
        m = re.match(r'^[0-9a-f]+ <(.+)>:$', line)
        if m:
            func = key(m.group(1))
            refs.setdefault(func, set())
            continue
        if func is None:
            continue
        m = re.match(r'^\s+([0-9a-f]+):\t(.*)$', line)
        if not m:
            continue
        # (-w puts an instruction's relocations on its line, after a tab)
        relocated = re.findall(r'\t[0-9a-f]+: R_X86_64_\w+\t(\S+?)(?:[+-]0x[0-9a-f]+)?(?=\t|$)', m.group(2))
        if not relocated:
            call = re.match(r'(?:call|j[a-z]+)\s+[0-9a-f]+ <([^>+]+)(?:\+0x[0-9a-f]+)?>', m.group(2))
            relocated = [call.group(1)] if call else []
        for target in relocated:
            if not target.startswith('.') and key(target) != func:
                refs[func].add(key(target))
                places.append((func, key(target), section, int(m.group(1), 16)))
    return refs, places


def reaching(graph, seeds):
    """The functions of `graph` ({function: {symbol}}) that reach one of
    `seeds` (symbols), through the functions they refer to: {function: the
    symbol it refers to on the way}."""
    users = {}
    for f, targets in graph.items():
        for t in targets:
            users.setdefault(t, set()).add(f)
    found, stack = {}, list(seeds)
    while stack:
        t = stack.pop()
        for f in users.get(t, ()):
            if f not in found and f not in seeds:
                found[f] = t
                stack.append(f)
    return found
