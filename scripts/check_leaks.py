"""Reads LeakSanitizer logs and fails if any leaked block was allocated from
the module's own code. The interpreter and the libraries it loads leave
their own allocations at exit; those are not ours to judge."""

import glob
import re
import sys

ours = []
for path in glob.glob(sys.argv[1] + "*"):
    text = open(path, errors="replace").read()
    for block in re.split(r"\n\s*\n", text):
        if re.search(r"(Direct|Indirect) leak", block) and "tavlix" in block:
            ours.append(f"{path}:\n{block}")
        elif "ERROR: AddressSanitizer" in block or "runtime error:" in block:
            ours.append(f"{path}:\n{block}")
if ours:
    print("\n\n".join(ours))
    sys.exit(1)
print("sanitizer logs: no leak or error from the module")
