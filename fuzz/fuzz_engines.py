"""Coverage-guided fuzzing of every method of every engine class.

Each input is read as a program: a short sequence of steps, each of which
builds an engine (from plausible or junk constructor arguments) or calls
one method of a live engine with arguments made from the input: plausible
values that get deep into the rules (legal actions, real positions, board
rows of the right codes), or structured junk (huge and negative integers,
NUL-holding texts, nested lists and tuples, objects whose __index__ raises
or mutates, dicts with keys missing or of the wrong type), by position or by
keyword, sometimes too many or too few. Every call must end in a result or
one of the documented errors; anything else, and every sanitizer report,
is a crash that libFuzzer keeps.

Run it against the sanitizer build, with the sanitizer runtime that carries
libFuzzer preloaded (scripts/fuzz.sh does all this):

    python fuzz/fuzz_engines.py -seed=1 -max_total_time=60
"""

import os
import sys

import atheris

# The harness itself is instrumented too, so that libFuzzer also sees which
# kinds of values and which errors an input reached.
with atheris.instrument_imports():
    import program


def main():
    program.check_tables()
    program.keep_report_stream()
    # The engines print boards; their standard output goes to /dev/null.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    atheris.Setup(sys.argv, program.TestOneInput)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
