#!/usr/bin/env python3
"""Fails when a page module imports from a layer above its own (README, "Where things go"), when
a product module imports a test, or when modules import each other in a circle. Usage:
import-layers.py <repository root>. Prints each upward import as "<file>:<line>: layer N
imports <module> (layer M)" and each circle as "import circle: a.ts -> b.ts -> a.ts".

The workstation (components/workstation/) has layers of its own inside layer 2, checked the
same way: "<file>:<line>: workstation layer N (name) imports <module> (workstation layer M
(name))". Its contracts folder is open to every one of them and imports none of them.

Every way one module names another counts: value and type-only imports, re-exports, lazy
`import()` loaders and `typeof import()` types. A type-only edge costs nothing at run time, but
it still ties the two files' meanings together, so a circle made of them is as hard to read
and to split as any other."""
import os
import re
import sys

# Folders under web/src, from the bottom layer up. A top-level file (main.tsx, env.d.ts)
# belongs to the entry layer.
LAYERS = [
    (1, 'lib/'),
    (2, 'components/'),
    (3, 'app/'),
]
ENTRY = 4
# The workstation's own layers, from the bottom up, as folders (or files) under WORKSTATION:
# the small shared components; the matter store (the workspace and matter providers, loads,
# writes, ports); what the shell mounts (the views, the explorer, the Copilot, the dialogs,
# search and settings); the shell; the composition root that builds the services around it.
WORKSTATION = 'components/workstation/'
WORKSTATION_LAYERS = [
    (1, 'ui', ['ui/']),
    (2, 'matter store', ['matter/']),
    (3, 'views', ['views/', 'dialogs/', 'explorer/', 'copilot/', 'matter-intelligence/', 'search/', 'settings/']),
    (4, 'shell', ['shell/']),
    (5, 'composition', ['composition/', 'WorkstationEntry.tsx']),
]
# What the layers hand each other (the view contract, the inspector view models, the storage
# scope): every workstation layer imports it, and it imports no workstation layer, so a lower
# layer never has to reach up to the shell for a type.
CONTRACTS = 'contracts/'
# The shared test kits: tests reach them, product modules never do.
TEST_SHELF = 'test/'
SUFFIXES = ('.ts', '.tsx')
RESOLVE = ['', '.ts', '.tsx', '.d.ts', '/index.ts', '/index.tsx']

# `from '...'` closes every static import and re-export, however many lines its names take;
# a bare `import '...'` loads for its effects; `import('...')` is a lazy loader or a type.
SPECIFIER = re.compile(
    r"""\bfrom\s*['"]([^'"]+)['"]"""
    r"""|^\s*import\s*['"]([^'"]+)['"]"""
    r"""|\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)""",
    re.M,
)
BLOCK_COMMENT = re.compile(r'/\*.*?\*/', re.S)
LINE_COMMENT = re.compile(r'^\s*//.*$', re.M)


def is_test(rel):
    name = os.path.basename(rel)
    return rel.startswith(TEST_SHELF) or '.test.' in name or '.bench.' in name


def layer(rel):
    for number, prefix in LAYERS:
        if rel.startswith(prefix):
            return number
    return ENTRY if '/' not in rel else None


def workstation_layer(rel):
    """(number, name) of a workstation module's inner layer; ('contracts', ...) for the
    contracts folder; None outside the workstation or in no inner layer."""
    if not rel.startswith(WORKSTATION):
        return None
    inner = rel[len(WORKSTATION):]
    if inner.startswith(CONTRACTS):
        return ('contracts', 'contracts')
    for number, name, prefixes in WORKSTATION_LAYERS:
        if any(inner.startswith(prefix) for prefix in prefixes):
            return (number, name)
    return ('none', None)


def workstation_refusal(rel, target):
    """Why rel may not import target inside the workstation, or None when it may."""
    own, theirs = workstation_layer(rel), workstation_layer(target)
    if own is None or theirs is None or theirs[0] == 'contracts' or theirs[0] == 'none':
        return None
    if own[0] == 'contracts':
        return f'the workstation contracts import {target} (workstation layer {theirs[0]} ({theirs[1]}))'
    if own[0] != 'none' and theirs[0] > own[0]:
        return (
            f'workstation layer {own[0]} ({own[1]}) imports {target} '
            f'(workstation layer {theirs[0]} ({theirs[1]}))'
        )
    return None


def without_comments(text):
    # Keep the line count, so a reported line is the file's own.
    text = BLOCK_COMMENT.sub(lambda m: '\n' * m.group(0).count('\n'), text)
    return LINE_COMMENT.sub('', text)


def resolve(src, importer, specifier):
    if not specifier.startswith('.'):
        return None
    base = os.path.normpath(os.path.join(os.path.dirname(os.path.join(src, importer)), specifier))
    for suffix in RESOLVE:
        candidate = base + suffix
        if os.path.isfile(candidate):
            rel = os.path.relpath(candidate, src)
            return None if rel.startswith('..') else rel
    return None


def main():
    src = os.path.join(sys.argv[1] if len(sys.argv) > 1 else '.', 'web', 'src')
    failures = 0
    graph = {}
    for folder, dirs, names in os.walk(src):
        dirs[:] = sorted(d for d in dirs if d != 'generated')
        for name in sorted(names):
            if not name.endswith(SUFFIXES):
                continue
            rel = os.path.relpath(os.path.join(folder, name), src)
            own = layer(rel)
            if own is None and not rel.startswith(TEST_SHELF):
                print(f'{rel}: in no layer; add its folder to scripts/lib/import-layers.py')
                failures += 1
                continue
            if not is_test(rel) and workstation_layer(rel) == ('none', None):
                print(f'{rel}: in no workstation layer; add its folder to scripts/lib/import-layers.py')
                failures += 1
            with open(os.path.join(src, rel), encoding='utf-8', errors='replace') as f:
                text = without_comments(f.read())
            for m in SPECIFIER.finditer(text):
                target = resolve(src, rel, next(g for g in m.groups() if g))
                if target is None:
                    continue
                line = text.count('\n', 0, m.start()) + 1
                if is_test(target) and not is_test(rel):
                    print(f'{rel}:{line}: a product module imports the test module {target}')
                    failures += 1
                    continue
                graph.setdefault(rel, []).append(target)
                if is_test(rel):
                    continue
                theirs = layer(target)
                if theirs is not None and theirs > own:
                    print(f'{rel}:{line}: layer {own} imports {target} (layer {theirs})')
                    failures += 1
                    continue
                refusal = workstation_refusal(rel, target)
                if refusal is not None:
                    print(f'{rel}:{line}: {refusal}')
                    failures += 1
    failures += report_circles(graph)
    return 1 if failures else 0


def report_circles(graph):
    """Prints one circle through each group of modules that reach each other (each strongly
    connected component), so a large tangle is one line, not one per back edge."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    groups = []
    counter = [0]

    def connect(node):
        # Iterative Tarjan: the page's import chains are deeper than Python's default
        # recursion allows when the graph is large.
        work = [(node, iter(graph.get(node, [])))]
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        while work:
            current, edges = work[-1]
            advanced = False
            for nxt in edges:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(graph.get(nxt, []))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[current] = min(low[current], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[current])
            if low[current] == index[current]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == current:
                        break
                if len(group) > 1 or current in graph.get(current, []):
                    groups.append(sorted(group))

    for node in sorted(graph):
        if node not in index:
            connect(node)
    for group in groups:
        circle = shortest_circle(graph, set(group), group[0])
        extra = f' ({len(group)} modules reach each other)' if len(group) > len(circle) - 1 else ''
        print('import circle: ' + ' -> '.join(circle) + extra)
    return len(groups)


def shortest_circle(graph, members, start):
    # Breadth-first from start back to start, inside the group.
    previous = {start: None}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for nxt in graph.get(node, []):
            if nxt == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if nxt in members and nxt not in previous:
                previous[nxt] = node
                queue.append(nxt)
    return [start, start]


if __name__ == '__main__':
    sys.exit(main())
