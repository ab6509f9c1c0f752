"""Prints the page benchmark's ratios from Vitest's benchmark JSON.

Each group is one input; its benchmarks are named "<function> 1MB" and "<function> 2MB", and
"baseline" is one plain regex pass over the same text. For each function this prints its time
at 1 MB, that time over the baseline's, and its 2 MB time over its 1 MB time. Times are the
fastest sample: the work is deterministic, so slower samples only add collector and scheduler
noise.
"""
import json
import re
import sys

data = json.load(open(sys.argv[1]))
print(f"{'input':10} {'function':26} {'1 MB (ms)':>10} {'x plain pass':>13} {'2 MB / 1 MB':>12}")
worst_ratio = worst_scale = 0.0
for f in data["files"]:
    for g in f["groups"]:
        group = g["fullName"].split(" > ")[-1]
        times = {}
        for b in g["benchmarks"]:
            m = re.match(r"^(.*) (\d)MB$", b["name"])
            if m:
                times.setdefault(m.group(1), {})[int(m.group(2))] = b["min"]
        base = times["baseline"][1]
        for fn, t in times.items():
            ratio, scale = t[1] / base, t[2] / t[1]
            if fn != "baseline":
                worst_ratio, worst_scale = max(worst_ratio, ratio), max(worst_scale, scale)
            print(f"{group:10} {fn:26} {t[1]:10.3f} {ratio:13.2f} {scale:12.2f}")
print(f"worst: {worst_ratio:.2f}x the plain pass (goal <= 25); 2 MB / 1 MB {worst_scale:.2f} (goal <= 2.5)")
