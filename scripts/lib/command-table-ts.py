#!/usr/bin/env python3
"""Writes web/src/lib/desktop/commandTable.gen.ts, the page's view of the host's commands: each
row of native/src/commands/command_table.cpp (its name and its argument names, optional ones
marked) and each plugin command that config/permissions.json allows. desktopBridge.ts types its
calls from it, so a command or argument renamed on the native side fails the page's type check
until the page follows.

Usage: command-table-ts.py <repository root> [--check]. With --check it writes nothing and
fails, naming the file, when the committed file differs from what it would write (the ctest
CommandTablePage runs that).

Only a row's name and argument list are read, by position or by designator (.name, .args,
.key, .optional); whatever else a row holds (its states, its pool, its serving function) may
take any form."""
import json
import os
import re
import sys

OUTPUT = os.path.join('web', 'src', 'lib', 'desktop', 'commandTable.gen.ts')
TABLE = os.path.join('native', 'src', 'commands', 'command_table.cpp')
PERMISSIONS = os.path.join('config', 'permissions.json')

TOKEN = re.compile(
    r'''\s+|//[^\n]*|/\*.*?\*/'''             # layout and comments: skipped
    r'''|(?P<string>"(?:[^"\\]|\\.)*")'''     # a string literal
    r'''|(?P<punct>[{},=])'''
    r'''|(?P<word>[^\s{},="/]+|/)''',
    re.S,
)


class TableError(Exception):
    pass


def tokens(text):
    for m in TOKEN.finditer(text):
        if m.group('string') is not None:
            yield ('string', json.loads(m.group('string')))
        elif m.group('punct') is not None:
            yield ('punct', m.group('punct'))
        elif m.group('word') is not None:
            yield ('word', m.group('word'))


def parse_group(stream):
    """Reads the elements of a brace group whose '{' was just taken, up to its '}'. An element
    is a list of items: ('string', text), ('word', text), ('group', [elements]) or
    ('designator', name)."""
    elements = [[]]
    for kind, value in stream:
        if kind == 'punct' and value == '}':
            return [e for e in elements if e]
        if kind == 'punct' and value == '{':
            elements[-1].append(('group', parse_group(stream)))
        elif kind == 'punct' and value == ',':
            elements.append([])
        elif kind == 'punct' and value == '=':
            # ".name =": the word before it names the member.
            if elements[-1] and elements[-1][-1][0] == 'word' and elements[-1][-1][1].startswith('.'):
                elements[-1][-1] = ('designator', elements[-1][-1][1][1:])
            else:
                elements[-1].append(('word', '='))
        else:
            elements[-1].append((kind, value))
    raise TableError('the command table ends inside a brace group')


def members(group, names):
    """The members of one aggregate, by designator where it has one, else by position."""
    found = {}
    for position, element in enumerate(group):
        if element[0][0] == 'designator':
            found[element[0][1]] = element[1:]
        elif position < len(names):
            found[names[position]] = element
    return found


def single(element, kind, what):
    if element is None or len(element) != 1 or element[0][0] != kind:
        raise TableError(f'{what} is not a {kind}')
    return element[0][1]


def read_rows(text):
    start = re.search(r'std::vector<CommandRow>\s+\w+\s*=\s*\{', text)
    if not start:
        raise TableError('no "std::vector<CommandRow> ... = {" in the command table')
    stream = tokens(text[start.end():])
    rows = []
    for index, element in enumerate(parse_group(stream)):
        row = single(element, 'group', f'row {index + 1}')
        fields = members(row, ['name', 'args'])
        name = single(fields.get('name'), 'string', f'the name of row {index + 1}')
        args = []
        for arg in single(fields.get('args'), 'group', f'the arguments of "{name}"'):
            spec = members(single(arg, 'group', f'an argument of "{name}"'), ['key', 'type', 'optional'])
            key = single(spec.get('key'), 'string', f'an argument name of "{name}"')
            optional = spec.get('optional') is not None and single(spec['optional'], 'word', key) == 'true'
            args.append((key, optional))
        rows.append((name, args))
    if not rows:
        raise TableError('the command table has no rows')
    names = [name for name, _ in rows]
    twice = sorted({n for n in names if names.count(n) > 1})
    if twice:
        raise TableError('the command table lists ' + ', '.join(twice) + ' twice')
    return rows


def read_plugins(permissions):
    allowed = {}
    for capability in permissions.get('capabilities', []):
        for plugin, commands in capability.get('allow', {}).items():
            allowed.setdefault(plugin, set()).update(commands)
    return {plugin: sorted(commands) for plugin, commands in sorted(allowed.items())}


def quoted(text):
    return "'" + text.replace('\\', '\\\\').replace("'", "\\'") + "'"


def key_text(name):
    return name if re.fullmatch(r'[A-Za-z_$][\w$]*', name) else quoted(name)


def render(rows, plugins):
    out = [
        '// Written by scripts/lib/command-table-ts.py from native/src/commands/command_table.cpp',
        '// and config/permissions.json; run it after changing either. Do not edit: the ctest',
        '// CommandTablePage fails while this file differs from what the script writes.',
        '',
        '/** Each native command by name, with the names of its arguments (values are the host\'s to check). */',
        'export interface NativeCommandArguments {',
    ]
    for name, args in rows:
        if not args:
            out.append(f'  {key_text(name)}: Record<string, never>;')
            continue
        fields = '; '.join(f'{key_text(k)}{"?" if optional else ""}: unknown' for k, optional in args)
        out.append(f'  {key_text(name)}: {{ {fields} }};')
    out += [
        '}',
        '',
        'export type NativeCommand = keyof NativeCommandArguments;',
        '',
        '/** The plugin commands the main window may call, by plugin. */',
        'export interface PluginCommands {',
    ]
    for plugin, commands in plugins.items():
        union = ' | '.join(quoted(c) for c in commands)
        out.append(f'  {key_text(plugin)}: {union};')
    out += [
        '}',
        '',
        'export type PluginName = keyof PluginCommands;',
        '',
    ]
    return '\n'.join(out)


def main():
    args = [a for a in sys.argv[1:] if a != '--check']
    check = '--check' in sys.argv[1:]
    root = args[0] if args else '.'
    try:
        with open(os.path.join(root, TABLE), encoding='utf-8') as f:
            rows = read_rows(f.read())
        with open(os.path.join(root, PERMISSIONS), encoding='utf-8') as f:
            plugins = read_plugins(json.load(f))
    except TableError as error:
        print(f'{TABLE}: {error}', file=sys.stderr)
        return 1
    text = render(rows, plugins)
    path = os.path.join(root, OUTPUT)
    if check:
        try:
            with open(path, encoding='utf-8') as f:
                current = f.read()
        except FileNotFoundError:
            current = None
        if current != text:
            print(f'{OUTPUT} is stale: run python3 scripts/lib/command-table-ts.py .', file=sys.stderr)
            return 1
        return 0
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main())
