#!/usr/bin/env python3
"""Prints the goals table of scripts/bench: each row of bench-goals.tsv with the figure the run
collected for its key (the last one written), its goal and whether the goal was met."""
import operator
import os
import sys

OPS = {">=": operator.ge, "<=": operator.le, ">": operator.gt, "<": operator.lt}


def read_figures(path):
    figures = {}
    if path and os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) == 2:
                    try:
                        figures[parts[0]] = float(parts[1])
                    except ValueError:
                        pass
    return figures


def read_goals(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            key, road, goal, unit = (line.rstrip("\n").split("\t") + ["", "", "", ""])[:4]
            rows.append((key, road, goal, unit))
    return rows


def verdict(value, goal):
    op, _, number = goal.partition(" ")
    if op not in OPS:
        return ""
    try:
        return "met" if OPS[op](value, float(number)) else "NOT MET"
    except ValueError:
        return ""


def main():
    goals = read_goals(sys.argv[1])
    figures = read_figures(sys.argv[2] if len(sys.argv) > 2 else "")
    print(f"{'road':78} {'figure':>12}  {'goal':>10}  verdict")
    for key, road, goal, unit in goals:
        if key in figures:
            value = figures[key]
            shown = f"{value:.3f}{(' ' + unit) if unit else ''}"
            print(f"{road[:78]:78} {shown:>12}  {goal:>10}  {verdict(value, goal)}")
        else:
            print(f"{road[:78]:78} {'not run':>12}  {goal:>10}")


if __name__ == "__main__":
    main()
