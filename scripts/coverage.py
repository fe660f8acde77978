#!/usr/bin/env python3
"""Line coverage of the portable library sources (src/, not src/x86/) in a
build made with --coverage (scripts/coverage.sh makes one and runs the tests).

Usage: scripts/coverage.py BUILD_DIR [--files] [--uncovered FILE ...]

Every object of the library's sources is read with gcov's JSON output. A line
counts once per source file, whichever translation units hold it (a header
is covered where any unit that includes it ran the line); the total is the
lines run over the lines gcov finds code on. --files lists each file's
figures, lowest first; --uncovered prints the lines of FILE (a name under
src/) that nothing ran.
"""
import json
import os
import subprocess
import sys


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(args[0])
    per_file = "--files" in args
    uncovered = args[args.index("--uncovered") + 1:] if "--uncovered" in args else []
    # The sources the build was made from.
    src = None
    with open(os.path.join(build, "CMakeCache.txt")) as fh:
        for line in fh:
            if line.startswith("quolt_SOURCE_DIR:"):
                src = os.path.join(line.split("=", 1)[1].strip(), "src")
    if not src:
        print(f"coverage.py: {build} is not a build folder of this project", file=sys.stderr)
        return 1
    objdir = os.path.join(build, "CMakeFiles", "quolt_objects.dir", "src")
    gcda = sorted(os.path.join(objdir, f) for f in os.listdir(objdir) if f.endswith(".gcda"))
    if not gcda:
        print(f"coverage.py: no coverage data in {objdir}: build with --coverage and run the tests",
              file=sys.stderr)
        return 1
    # file -> line -> run at least once
    lines = {}
    for g in gcda:
        out = subprocess.run(["gcov", "--json-format", "--stdout", g], capture_output=True,
                             text=True, cwd=build, check=True).stdout
        for doc in out.splitlines():
            if not doc.strip():
                continue
            for f in json.loads(doc)["files"]:
                path = os.path.normpath(os.path.join(build, f["file"]))
                if os.path.dirname(path) != src:
                    continue  # system headers, src/x86
                seen = lines.setdefault(os.path.basename(path), {})
                for ln in f["lines"]:
                    n = ln["line_number"]
                    seen[n] = seen.get(n, False) or ln["count"] > 0
    run = sum(sum(v.values()) for v in lines.values())
    total = sum(len(v) for v in lines.values())
    if per_file:
        for name, v in sorted(lines.items(), key=lambda kv: sum(kv[1].values()) / len(kv[1])):
            hit = sum(v.values())
            print(f"{100.0 * hit / len(v):6.2f}%  {hit:6d}/{len(v):<6d} {name}")
    for name in uncovered:
        v = lines.get(name, {})
        missed = sorted(n for n, hit in v.items() if not hit)
        with open(os.path.join(src, name)) as fh:
            text = fh.read().splitlines()
        for n in missed:
            print(f"{name}:{n}: {text[n - 1]}")
    print(f"lines: {100.0 * run / total:.2f}% ({run} of {total}) in {len(lines)} files of src/")
    return 0


if __name__ == "__main__":
    sys.exit(main())
