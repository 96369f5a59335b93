"""The README's Python examples run, in order, as one session, and say what they print.

A line holding one expression followed by a comment that is a Python literal (`expr  # 200.0`)
claims that value; NumPy results are compared as lists. Other comments are prose. The
cluster example of "Scaling out" needs a Dask cluster and data of its own; examples/dask_cluster.py
runs that pattern (tests/test_dask_cluster.py).
"""

import ast
import io
import re
import tokenize
from pathlib import Path

import pytest

README = Path(__file__).resolve().parent.parent / "README.md"
NEEDS_A_CLUSTER = "LocalCluster("


def python_blocks():
    """(line of the README before the block's first line, block) for each block to run."""
    text = README.read_text()
    return [(text.count("\n", 0, found.start(1)), found.group(1))
            for found in re.finditer(r"^```python\n(.*?)^```$", text, flags=re.M | re.S)
            if NEEDS_A_CLUSTER not in found.group(1)]


def claimed_values(source):
    """The literal each trailing comment claims, by line number."""
    claims = {}
    for token in tokenize.generate_tokens(io.StringIO(source).readline):
        if token.type == tokenize.COMMENT:
            try:
                claims[token.start[0]] = ast.literal_eval(token.string.lstrip("#").strip())
            except (ValueError, SyntaxError):
                pass
    return claims


def plain(value):
    return value.tolist() if hasattr(value, "tolist") else value


def run_block(source, namespace, first_line=0):
    """Runs the block statement by statement, checking each expression whose line claims a value.

    Errors name README lines: the block starts after line `first_line`."""
    claims = {line + first_line: value for line, value in claimed_values(source).items()}
    for statement in ast.increment_lineno(ast.parse(source), first_line).body:
        if isinstance(statement, ast.Expr) and statement.end_lineno in claims:
            value = eval(compile(ast.Expression(statement.value), "README.md", "eval"), namespace)
            expected = claims[statement.end_lineno]
            assert plain(value) == expected, f"{ast.unparse(statement)} gives {value!r}, not {expected!r}"
        else:
            exec(compile(ast.Module([statement], []), "README.md", "exec"), namespace)


def test_the_readme_examples_run_and_give_what_they_claim(capfd):
    blocks = python_blocks()
    assert blocks
    namespace = {}
    for first_line, block in blocks:
        run_block(block, namespace, first_line)


@pytest.mark.parametrize("source, fault", [
    ("x = 2\nx + 1  # 4\n", AssertionError),
    ("import numpy as np\nnp.array([1.0])  # [2.0]\n", AssertionError),
    ("undefined_name  # prose, not a value\n", NameError),
])
def test_a_wrong_claim_or_a_broken_example_fails(source, fault):
    with pytest.raises(fault):
        run_block(source, {})
