#!/usr/bin/env python3
"""Fails when a native source includes a file of a layer above its own (README, "Where things
go"), or when headers include each other in a circle. Usage: include-layers.py <repository
root>. Prints each upward include as "<file>:<line>: layer N includes <header> (layer M)" and
each circle as "include circle: a.h -> b.h -> a.h"."""
import os
import re
import sys

# Path prefixes under native/src, from the bottom layer up. A top-level file not named here
# belongs to the router and start-up layer (8).
LAYERS = [
    (1, ['text/', 'json/', 'crypto/', 'fs_util/', 'document_export/', 'result.h', 'recovery_required.h',
         'native_error.', 'app_log.', 'embedded.h']),
    (2, ['db/']),
    (3, ['secure_storage/']),
    (4, ['workspace/', 'native_state.h']),
    (5, ['native_services/', 'repositories/']),
    (6, ['document_foundation/', 'run_outbox/', 'run_context/', 'updater/', 'app_context.',
         'app_services.h', 'managed_states.', 'task_runtime.', 'event_sink.h',
         'command_interface.h']),
    (7, ['commands/']),
    (9, ['host/', 'main.cpp']),
]


def layer(rel):
    for number, prefixes in LAYERS:
        if any(rel.startswith(p) for p in prefixes):
            return number
    return 8 if '/' not in rel else None


def main():
    src = os.path.join(sys.argv[1] if len(sys.argv) > 1 else '.', 'native', 'src')
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
    failures = 0
    graph = {}
    for folder, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith(('.h', '.cpp')):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, src)
            own = layer(rel)
            if own is None:
                print(f'{rel}: in no layer; add its folder to scripts/lib/include-layers.py')
                failures += 1
                continue
            with open(path, encoding='utf-8', errors='replace') as f:
                for number, line in enumerate(f, 1):
                    m = include.match(line)
                    if not m or not os.path.exists(os.path.join(src, m.group(1))):
                        continue
                    graph.setdefault(rel, []).append(m.group(1))
                    theirs = layer(m.group(1))
                    if theirs is not None and theirs > own:
                        print(f'{rel}:{number}: layer {own} includes {m.group(1)} (layer {theirs})')
                        failures += 1
    failures += report_circles(graph)
    return 1 if failures else 0


def report_circles(graph):
    found = 0
    state = {}  # 1: on the current path, 2: done
    path = []

    def visit(node):
        nonlocal found
        state[node] = 1
        path.append(node)
        for nxt in graph.get(node, []):
            if state.get(nxt) == 1:
                print('include circle: ' + ' -> '.join(path[path.index(nxt):] + [nxt]))
                found += 1
            elif nxt not in state:
                visit(nxt)
        path.pop()
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node)
    return found


if __name__ == '__main__':
    sys.exit(main())
