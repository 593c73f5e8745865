"""Every code block of the README and of docs/ does what the page says.

A page's ```python blocks run in order, in one interpreter and one
namespace, so a later block may use what an earlier one made. A block
followed by an ```output block must write exactly that text to standard
output (file descriptor 1, where the engines print too); a block without
one must write nothing. ```sh blocks are commands for a shell and ```text
blocks pictures; neither runs, but a command must name a script that exists.
Any other block, or one without a language, is a fault of the page."""

import json
import os
import pathlib
import re
import shlex
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).parents[2]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
KINDS = {"python", "output", "sh", "text"}
FENCE = re.compile(r"^```(\S*)\s*$")

# Runs the blocks it reads from standard input; after each, a marker line on
# file descriptor 1 separates its output from the next block's.
DRIVER = r"""
import json, os, sys, traceback
blocks = json.load(sys.stdin)
namespace = {"__name__": "__main__"}
for name, code in blocks:
    try:
        exec(compile(code, name, "exec"), namespace)
    except BaseException:
        traceback.print_exc()
        sys.exit(1)
    finally:
        sys.stdout.flush()
        os.write(1, b"\n@@@ block end @@@\n")
"""
MARKER = "\n@@@ block end @@@\n"
TIMEOUT = 300
SANITIZED = os.environ.get("TAVLIX_SANITIZED") == "1"
# Ray's own native libraries and worker processes would inherit the
# preloaded sanitizer runtime (its process-title code reads past a buffer
# there), and what they report is not this module's.
USES_RAY = re.compile(r"^\s*(import|from)\s+(ray|tavlix_rl\.ray)\b", re.M)


def blocks_of(page):
    """[(kind, text, line)] of the fenced blocks of a page, in order."""
    blocks, current = [], None
    for number, line in enumerate(page.read_text().splitlines(keepends=True), 1):
        match = FENCE.match(line)
        if current is None and match:
            current = (match.group(1), [], number)
        elif current is not None and line.rstrip() == "```":
            blocks.append((current[0], "".join(current[1]), current[2]))
            current = None
        elif current is not None:
            current[1].append(line)
    assert current is None, f"{page.name}:{current[2]}: the block is never closed"
    return blocks


def examples_of(page):
    """[(line, code, expected output)] of a page's python blocks."""
    blocks = blocks_of(page)
    examples = []
    for index, (kind, text, line) in enumerate(blocks):
        assert kind in KINDS, f"{page.name}:{line}: block of kind {kind!r}"
        if kind == "output":
            assert index and blocks[index - 1][0] == "python", \
                f"{page.name}:{line}: an output block that follows no python block"
        if kind == "python":
            follows = blocks[index + 1] if index + 1 < len(blocks) else None
            expected = follows[1] if follows and follows[0] == "output" else ""
            examples.append((line, text, expected))
    return examples


def first_ray_block(page):
    """The index of the page's first python block that uses Ray: under the
    sanitizers the page runs up to there, since later blocks may build on
    what that one made."""
    examples = examples_of(page)
    return next((i for i, (_, code, _) in enumerate(examples) if USES_RAY.search(code)),
                len(examples))


_runs = {}


def run_page(page):
    """The output of each python block of the page, run as one program."""
    if page not in _runs:
        examples = examples_of(page)
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
        if "ASAN_OPTIONS" in env:
            env["ASAN_OPTIONS"] += ":detect_leaks=0"
        blocks = [(f"{page.name}:{line}", code) for line, code, _ in examples]
        if SANITIZED:
            blocks = blocks[:first_ray_block(page)]
        with subprocess.Popen([sys.executable, "-c", DRIVER], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              env=env, cwd=ROOT / "tests", start_new_session=True) as process:
            try:
                stdout, stderr = process.communicate(json.dumps(blocks), timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                # The whole group: a page may start processes of its own.
                os.killpg(process.pid, 9)
                stdout, stderr = process.communicate()
                stderr += f"\n(the page was stopped after {TIMEOUT} s)"
        _runs[page] = (stdout.split(MARKER), stderr)
    return _runs[page]


def cases():
    for page in PAGES:
        for index, (line, _, _) in enumerate(examples_of(page)):
            yield pytest.param(page, index, id=f"{page.name}:{line}")


def test_there_are_pages_with_examples():
    assert len(PAGES) > 1 and all(examples_of(page) for page in PAGES)


@pytest.mark.parametrize("page, index", list(cases()))
def test_block_prints_what_the_page_says(page, index):
    line, code, expected = examples_of(page)[index]
    if SANITIZED and index >= first_ray_block(page):
        pytest.skip("Ray does not run under the preloaded sanitizers")
    outputs, stderr = run_page(page)
    # The last piece is what follows the final marker: nothing.
    assert len(outputs) > index + 1, f"the block did not finish:\n{stderr}"
    assert outputs[index] == expected


@pytest.mark.parametrize("page", PAGES, ids=lambda page: page.name)
def test_commands_name_scripts_that_exist(page):
    for kind, text, line in blocks_of(page):
        if kind != "sh":
            continue
        for command in text.splitlines():
            words = shlex.split(command)
            scripts = [word for word in words if word.endswith((".sh", ".py"))]
            for script in scripts:
                assert (ROOT / script).is_file(), f"{page.name}:{line}: {script}"
