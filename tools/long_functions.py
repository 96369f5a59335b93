"""Lists the C++ functions of src/ and include/ longer than a limit (60 lines by default), longest
first, with their count on the last line. Lengths run from the line that names the function to its
closing brace, as Universal Ctags reports them; lambdas count as part of the function around them.

    python tools/long_functions.py [--limit N] [paths...]
"""

import argparse
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]


def functions(paths):
    """(length, file, line, name) of every function and method that is not a lambda."""
    tags = subprocess.run(
        ["ctags", "-R", "--languages=C++", "--map-C++=+.h", "--kinds-C++=f", "--fields=+ne", "-o", "-", *paths],
        cwd=REPO, capture_output=True, text=True, check=True).stdout
    for tag in tags.splitlines():
        name, path, *rest = tag.split("\t")
        fields = dict(field.split(":", 1) for field in rest if ":" in field)
        if name.startswith("__anon") or "end" not in fields:
            continue
        start, end = int(fields["line"]), int(fields["end"])
        yield end - start + 1, path, start, name


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--limit", type=int, default=60, help="list functions longer than this many lines")
    parser.add_argument("paths", nargs="*", default=["src", "include"])
    options = parser.parse_args()
    long_ones = sorted((f for f in functions(options.paths) if f[0] > options.limit), reverse=True)
    for length, path, line, name in long_ones:
        print(f"{length:5d}  {path}:{line}  {name}")
    print(f"{len(long_ones)} functions over {options.limit} lines")


if __name__ == "__main__":
    sys.exit(main())
