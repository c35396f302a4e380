#!/usr/bin/python3
"""Writes instrumented copies of the game's C++ sources, their debug map and
the source that exports the map's id, in two steps: "parse" reads one source
with libclang and writes what its copy inserts where (a parse file, and a
depfile naming the headers it read); "merge", without libclang, names the
routines of all the parse files (an overload's name depends on the other
sources), then writes the copies, the map and the id source, each only when
its text changed. An edit of one source parses that source alone.

Every routine defined in a source (constexpr and consteval ones aside, and
lambda bodies, which stay as written) reports its calls to the statement
debugger and the profiler through a RoutineFrame declared first in its body,
and reports each statement's line, after the values of the integer, boolean
and floating locals in scope, while the debugger is on. Text is only
inserted within lines, never new lines, and each copy starts with a #line
that names the source: diagnostics, debug information and reported lines
are those of the sources themselves.

Usage: instrument_game.py parse --out PARSE_FILE --depfile FILE
         [--clang-arg ARG]... SOURCE
       instrument_game.py merge --contract vexlor_debug_map.h --out-dir DIR
         --map FILE --id-source FILE PARSE_FILE...
"""

import argparse
import bisect
import hashlib
import json
import os
import re
import sys
from dataclasses import dataclass, field

import clang.cindex as ci

K = ci.CursorKind
T = ci.TypeKind

ROUTINE_KINDS = {K.FUNCTION_DECL, K.CXX_METHOD, K.CONSTRUCTOR, K.DESTRUCTOR, K.CONVERSION_FUNCTION,
                 K.FUNCTION_TEMPLATE}
# Declarations whose members may define routines.
SCOPE_KINDS = {K.NAMESPACE, K.CLASS_DECL, K.STRUCT_DECL, K.UNION_DECL, K.CLASS_TEMPLATE, K.LINKAGE_SPEC}
# Statements with a parenthesised head and their bodies after it.
HEADED_KINDS = {K.IF_STMT, K.FOR_STMT, K.CXX_FOR_RANGE_STMT, K.WHILE_STMT, K.SWITCH_STMT}
LABEL_KINDS = {K.CASE_STMT, K.DEFAULT_STMT, K.LABEL_STMT}

# The clang types of reported values, by the name of their type tag in the
# contract (VEXLOR_DEBUG_TYPE_<name>).
VALUE_TYPE_KINDS = {
    'INT': {T.CHAR_U, T.UCHAR, T.CHAR16, T.CHAR32, T.USHORT, T.UINT, T.ULONG, T.ULONGLONG, T.CHAR_S, T.SCHAR,
            T.WCHAR, T.SHORT, T.INT, T.LONG, T.LONGLONG, T.ENUM},
    'BOOL': {T.BOOL},
    'FLOAT': {T.FLOAT, T.DOUBLE, T.LONGDOUBLE},
}
REPORT_FUNCTIONS = {'INT': 'report_integer', 'BOOL': 'report_integer', 'FLOAT': 'report_float'}

# Insertions at one offset go in this order: the end of a braced body, the
# brace that opens one, then what a routine or a statement reports.
CLOSE, OPEN, REPORT = range(3)


class InstrumentError(Exception):
    pass


@dataclass
class Contract:
    schema: str
    type_words: dict  # tag name -> word in the map


def read_contract(path):
    with open(path, encoding='utf-8') as f:
        text = f.read()
    schema = re.search(r'#define VEXLOR_DEBUG_MAP_SCHEMA "([^"]+)"', text)
    type_words = dict(re.findall(r'X\((\w+), \w+, "(\w+)"\)', text))
    if schema is None or set(type_words) != set(VALUE_TYPE_KINDS):
        raise InstrumentError(f'{path}: no map schema or not the type tags {sorted(VALUE_TYPE_KINDS)}')
    return Contract(schema.group(1), type_words)


def fnv1a32(data):
    h = 0x811C9DC5
    for byte in data:
        h = ((h ^ byte) * 0x01000193) & 0xFFFFFFFF
    return h


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for byte in data:
        h = ((h ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


@dataclass
class Local:
    slot: int
    name: str
    type_tag: str  # a key of VALUE_TYPE_KINDS


@dataclass
class Routine:
    qualified_name: str
    parameter_list: str
    file: str
    first_line: int
    last_line: int
    locals: list = field(default_factory=list)
    lines: set = field(default_factory=set)
    name: str = ''  # the name in the map, once every source is read
    id: int = 0

    def add_local(self, name, type_tag):
        local = Local(len(self.locals), name, type_tag)
        self.locals.append(local)
        return local


@dataclass
class Insertion:
    offset: int
    order: int
    routine: Routine
    text: object  # a string, or (line, locals) for a statement, or None for a routine's entry


# A name in scope at a statement: its local, or None when it names a value
# that is not reported (a record, a pointer, a variable without initialiser)
# but still hides an outer one of the same name.
@dataclass
class ScopeEntry:
    name: str
    local: object


def value_type_tag(cursor):
    t = cursor.type
    if t.kind in (T.LVALUEREFERENCE, T.RVALUEREFERENCE):
        t = t.get_pointee()
    kind = t.get_canonical().kind
    return next((tag for tag, kinds in VALUE_TYPE_KINDS.items() if kind in kinds), None)


def has_initialiser(var):
    return var.storage_class == ci.StorageClass.STATIC or any(c.kind.is_expression() for c in var.get_children())


def qualified_name(routine):
    parts = [routine.spelling]
    parent = routine.semantic_parent
    while parent is not None and parent.kind != K.TRANSLATION_UNIT:
        if parent.spelling:  # an anonymous namespace adds nothing
            parts.append(parent.spelling)
        parent = parent.semantic_parent
    return '::'.join(reversed(parts))


def parameters(routine):
    return [c for c in routine.get_children() if c.kind == K.PARM_DECL]


class SourceFile:
    def __init__(self, path, clang_args, index):
        self.path = os.path.realpath(path)
        with open(self.path, 'rb') as f:
            self.text = f.read()
        self.tu = index.parse(self.path, args=clang_args)
        errors = [d for d in self.tu.diagnostics if d.severity >= ci.Diagnostic.Error]
        if errors:
            raise InstrumentError('\n'.join(str(d) for d in errors))
        main = self.tu.get_file(self.path)
        whole = ci.SourceRange.from_locations(ci.SourceLocation.from_offset(self.tu, main, 0),
                                              ci.SourceLocation.from_offset(self.tu, main, len(self.text)))
        tokens = list(self.tu.get_tokens(extent=whole))
        self.token_starts = [t.extent.start.offset for t in tokens]
        self.token_ends = [t.extent.end.offset for t in tokens]
        self.token_texts = [t.spelling for t in tokens]
        self.routines = []
        self.insertions = []
        self.collect_routines(self.tu.cursor)

    def fail(self, cursor, message):
        raise InstrumentError(f'{self.path}:{cursor.extent.start.line}: {message}')

    def in_this_file(self, cursor):
        start = cursor.extent.start
        return start.file is not None and os.path.realpath(start.file.name) == self.path

    def insert(self, offset, order, routine, text):
        self.insertions.append(Insertion(offset, order, routine, text))

    def collect_routines(self, cursor):
        for child in cursor.get_children():
            if not self.in_this_file(child):
                continue
            if child.kind in ROUTINE_KINDS and child.is_definition():
                self.instrument_routine(child)
            elif child.kind in SCOPE_KINDS:
                self.collect_routines(child)

    def declared_constant(self, routine, body):
        """constexpr and consteval routines run at compile time too, where
        nothing can be reported."""
        first = bisect.bisect_left(self.token_starts, routine.extent.start.offset)
        last = bisect.bisect_left(self.token_starts, body.extent.start.offset)
        return any(t in ('constexpr', 'consteval') for t in self.token_texts[first:last])

    def instrument_routine(self, cursor):
        body = next((c for c in cursor.get_children() if c.kind == K.COMPOUND_STMT), None)
        if body is None or self.declared_constant(cursor, body):
            return
        params = parameters(cursor)
        routine = Routine(qualified_name(cursor), '(' + ', '.join(p.type.spelling for p in params) + ')', self.path,
                          cursor.extent.start.line, body.extent.end.line)
        scope = [self.declare(routine, p, True) for p in params if p.spelling]
        self.insert(body.extent.start.offset + 1, REPORT, routine, None)
        self.visit_block(routine, body, scope, False)
        self.routines.append(routine)

    def declare(self, routine, var, initialised):
        tag = value_type_tag(var)
        local = routine.add_local(var.spelling, tag) if tag is not None and initialised else None
        return ScopeEntry(var.spelling, local)

    def declare_variables(self, routine, cursor):
        """The variables a declaration statement, a condition or a loop head
        brings into scope."""
        if cursor.kind == K.VAR_DECL:
            return [self.declare(routine, cursor, has_initialiser(cursor))]
        if cursor.kind == K.DECL_STMT:
            return [self.declare(routine, v, has_initialiser(v)) for v in cursor.get_children()
                    if v.kind == K.VAR_DECL]
        return []

    def visit_block(self, routine, block, scope, switch_body):
        visible = list(scope)
        for statement in block.get_children():
            # Variables declared after one case label are not initialised
            # when the switch jumps to another.
            if switch_body and statement.kind in (K.CASE_STMT, K.DEFAULT_STMT):
                visible = list(scope)
            self.visit_statement(routine, statement, visible)
            visible.extend(self.declare_variables(routine, statement))

    def visit_statement(self, routine, statement, scope):
        kind = statement.kind
        if kind == K.COMPOUND_STMT:
            self.visit_block(routine, statement, scope, False)
            return
        if kind == K.CXX_TRY_STMT:
            self.visit_try(routine, statement, scope)
            return
        if kind in LABEL_KINDS:
            self.visit_statement(routine, list(statement.get_children())[-1], scope)
            return
        if kind == K.NULL_STMT:
            return
        if kind == K.DECL_STMT and not any(c.kind == K.VAR_DECL for c in statement.get_children()):
            return  # a type, alias or static_assert: nothing runs
        self.report(routine, statement, scope)
        children = list(statement.get_children())
        if kind in HEADED_KINDS:
            head_end = self.closing_parenthesis(statement)
            inner = list(scope)
            for child in children:
                if child.extent.start.offset < head_end:
                    if kind == K.CXX_FOR_RANGE_STMT and child.kind == K.VAR_DECL:
                        inner.append(self.declare(routine, child, True))
                    else:
                        inner.extend(self.declare_variables(routine, child))
            for body in (c for c in children if c.extent.start.offset > head_end):
                if kind == K.SWITCH_STMT and body.kind == K.COMPOUND_STMT:
                    self.visit_block(routine, body, inner, True)
                else:
                    self.visit_body(routine, body, inner)
        elif kind == K.DO_STMT:
            self.visit_body(routine, children[0], scope)

    def visit_try(self, routine, statement, scope):
        for child in statement.get_children():
            if child.kind == K.COMPOUND_STMT:
                self.visit_block(routine, child, scope, False)
                continue
            inner = list(scope)  # a handler: its exception variable, then its block
            for part in child.get_children():
                if part.kind == K.COMPOUND_STMT:
                    self.visit_block(routine, part, inner, False)
                else:
                    inner.extend(self.declare_variables(routine, part))

    def visit_body(self, routine, body, scope):
        """A body without braces gets them, so that its report and the
        statement stay one statement."""
        if body.kind != K.COMPOUND_STMT:
            self.insert(body.extent.start.offset, OPEN, routine, '{ ')
            self.insert(self.statement_end(body), CLOSE, routine, ' }')
        self.visit_statement(routine, body, scope)

    def report(self, routine, statement, scope):
        line = statement.extent.start.line
        routine.lines.add(line)
        innermost = {}
        for entry in scope:
            innermost.pop(entry.name, None)
            innermost[entry.name] = entry.local
        values = sorted((local for local in innermost.values() if local is not None), key=lambda local: local.slot)
        self.insert(statement.extent.start.offset, REPORT, routine, (line, values))

    def closing_parenthesis(self, statement):
        i = bisect.bisect_left(self.token_starts, statement.extent.start.offset)
        while i < len(self.token_texts) and self.token_texts[i] != '(':
            i += 1
        depth = 0
        for j in range(i, len(self.token_texts)):
            depth += {'(': 1, ')': -1}.get(self.token_texts[j], 0)
            if depth == 0:
                return self.token_starts[j]
        self.fail(statement, 'a statement head without its closing parenthesis')

    def statement_end(self, statement):
        """The offset just past a statement, its semicolon included."""
        kind = statement.kind
        if kind in (K.COMPOUND_STMT, K.CXX_TRY_STMT):
            return statement.extent.end.offset
        if kind in HEADED_KINDS or kind in LABEL_KINDS:
            return self.statement_end(list(statement.get_children())[-1])
        end = statement.extent.end.offset
        i = bisect.bisect_left(self.token_starts, end)
        if i > 0 and self.token_texts[i - 1] == ';' and self.token_ends[i - 1] == end:
            return end
        if i < len(self.token_texts) and self.token_texts[i] == ';':
            return self.token_ends[i]
        self.fail(statement, 'a statement without its semicolon')


def text_hash(text):
    return hashlib.sha256(text).hexdigest()


def write_parse_file(path, source):
    """What the merge needs of a parsed source: its routines, and the
    insertions into its text, each naming its routine by index."""
    index = {id(r): i for i, r in enumerate(source.routines)}
    record = {
        'file': source.path,
        'text_hash': text_hash(source.text),
        'routines': [{
            'qualified_name': r.qualified_name,
            'parameter_list': r.parameter_list,
            'first_line': r.first_line,
            'last_line': r.last_line,
            'locals': [[v.name, v.type_tag] for v in r.locals],
            'lines': sorted(r.lines),
        } for r in source.routines],
        'insertions': [[i.offset, i.order, index[id(i.routine)], recorded_text(i.text)] for i in source.insertions],
    }
    with open(path, 'w', encoding='utf-8') as f:
        json.dump(record, f)


def recorded_text(text):
    if isinstance(text, tuple):
        line, values = text
        return [line, [v.slot for v in values]]
    return text


# A source as the merge reads it back from its parse file: the fields of the
# SourceFile that wrote it that the copy is made of.
@dataclass
class ParsedSource:
    path: str
    text: bytes
    routines: list
    insertions: list


def read_parse_file(path):
    with open(path, encoding='utf-8') as f:
        record = json.load(f)
    with open(record['file'], 'rb') as f:
        text = f.read()
    if text_hash(text) != record['text_hash']:
        raise InstrumentError(f'{record["file"]} changed after {path} was written: build again')
    routines = []
    for r in record['routines']:
        routine = Routine(r['qualified_name'], r['parameter_list'], record['file'], r['first_line'], r['last_line'],
                          lines=set(r['lines']))
        for name, type_tag in r['locals']:
            routine.add_local(name, type_tag)
        routines.append(routine)
    insertions = [Insertion(offset, order, routines[i], replayed_text(routines[i], recorded))
                  for offset, order, i, recorded in record['insertions']]
    return ParsedSource(record['file'], text, routines, insertions)


def replayed_text(routine, recorded):
    if isinstance(recorded, list):
        line, slots = recorded
        return line, [routine.locals[slot] for slot in slots]
    return recorded


def write_depfile(path, target, source):
    """The source and the headers it reads, so that the build parses it again
    when one of them changes."""
    headers = sorted({os.path.realpath(i.include.name) for i in source.tu.get_includes()})
    with open(path, 'w', encoding='utf-8') as f:
        f.write(' \\\n  '.join([make_path(target) + ':', make_path(source.path)] + [make_path(h) for h in headers])
                + '\n')


def make_path(path):
    return path.replace(' ', '\\ ')


def instrumented_text(source):
    out = bytearray(b'#include "vexlor_instrument.hpp"\n#line 1 ' + json.dumps(source.path).encode() + b'\n')
    done = 0
    for insertion in sorted(source.insertions, key=lambda i: (i.offset, i.order)):
        out += source.text[done:insertion.offset] + insertion_text(insertion).encode()
        done = insertion.offset
    out += source.text[done:]
    return bytes(out)


def insertion_text(insertion):
    routine = insertion.routine
    if insertion.text is None:
        return f' ::vexlor_instrument::RoutineFrame vexlor_instrument_frame(0x{routine.id:08x}u);'
    if isinstance(insertion.text, str):
        return insertion.text
    line, values = insertion.text
    reports = ''.join(f'::vexlor_instrument::{REPORT_FUNCTIONS[v.type_tag]}({v.slot}u, '
                      f'::VEXLOR_DEBUG_TYPE_{v.type_tag}, {v.name}); ' for v in values)
    return (f'if (::vexlor_instrument::debugging()) {{ ::vexlor_instrument::begin_values(); {reports}'
            f'::vexlor_jit_debug_statement(0x{routine.id:08x}u, {line}u); }} ')


def name_routines(routines):
    """Qualified names; overloads of one name carry their parameters."""
    by_name = {}
    for r in routines:
        by_name.setdefault(r.qualified_name, []).append(r)
    by_id = {}
    for r in routines:
        overloaded = len(by_name[r.qualified_name]) > 1
        r.name = r.qualified_name + r.parameter_list if overloaded else r.qualified_name
        r.id = fnv1a32(r.name.encode())
        other = by_id.setdefault(r.id, r)
        if other is not r:
            raise InstrumentError(f'{r.file}:{r.first_line}: "{r.name}" has the id of "{other.name}" '
                                  f'({other.file}:{other.first_line})')


def debug_map(contract, map_id, routines):
    return {
        'schema': contract.schema,
        'map_id': map_id,
        'functions': [{
            'id': r.id,
            'name': r.name,
            'file': r.file,
            'first_line': r.first_line,
            'last_line': r.last_line,
            'locals': [{'slot': v.slot, 'name': v.name, 'type': contract.type_words[v.type_tag]} for v in r.locals],
            'lines': sorted(r.lines),
        } for r in routines],
    }


def id_source(map_id):
    return ('// Generated by tools/instrument/instrument_game.py: the id of the debug map\n'
            '// written with the instrumented sources of this module.\n'
            '#include <type_traits>\n\n'
            '#include "vexlor_debug_map.h"\n'
            '#include "vexlor_export.h"\n\n'
            f'extern "C" VEXLOR_EXPORT const char* vexlor_debug_map_id_v1(void) {{ return "{map_id}"; }}\n\n'
            'static_assert(std::is_same_v<decltype(&vexlor_debug_map_id_v1), VexlorDebugMapIdFn>);\n')


def write_if_changed(path, data):
    """Leaves an unchanged file as it is, so that its compilation is not redone."""
    try:
        with open(path, 'rb') as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    with open(path, 'wb') as f:
        f.write(data)


def parse(args):
    index = ci.Index.create()
    source = SourceFile(args.source, ['-x', 'c++', '-std=c++20'] + args.clang_arg, index)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    write_parse_file(args.out, source)
    write_depfile(args.depfile, args.out, source)


def merge(args):
    contract = read_contract(args.contract)
    sources = [read_parse_file(path) for path in args.parse_files]
    names = [os.path.basename(s.path) for s in sources]
    routines = [r for s in sources for r in s.routines]
    name_routines(routines)
    texts = [instrumented_text(s) for s in sources]
    map_id = '%016x' % fnv1a64(b''.join(n.encode() + b'\0' + t + b'\0' for n, t in zip(names, texts)))
    os.makedirs(args.out_dir, exist_ok=True)
    for name, text in zip(names, texts):
        write_if_changed(os.path.join(args.out_dir, name), text)
    write_if_changed(args.map, (json.dumps(debug_map(contract, map_id, routines), indent=1) + '\n').encode())
    write_if_changed(args.id_source, id_source(map_id).encode())


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    steps = parser.add_subparsers(dest='step', required=True)
    parse_step = steps.add_parser('parse', help='parse one source')
    parse_step.add_argument('--out', required=True)
    parse_step.add_argument('--depfile', required=True)
    parse_step.add_argument('--clang-arg', action='append', default=[])
    parse_step.add_argument('source')
    parse_step.set_defaults(run=parse)
    merge_step = steps.add_parser('merge', help='write the copies, the map and the id source')
    merge_step.add_argument('--contract', required=True)
    merge_step.add_argument('--out-dir', required=True)
    merge_step.add_argument('--map', required=True)
    merge_step.add_argument('--id-source', required=True)
    merge_step.add_argument('parse_files', nargs='+')
    merge_step.set_defaults(run=merge)
    args = parser.parse_args(argv)
    try:
        args.run(args)
    except InstrumentError as error:
        print(f'instrument_game: {error}', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
