"""The module `checkers`: CheckersEngine alone, from the same shared object as
`tavlix`, so that `checkers.CheckersEngine is tavlix.CheckersEngine`.

A wheel cannot carry a second name for the extension file, so this loader
asks the import system for the extension module `checkers` from the file
that `tavlix` was loaded from; the dynamic loader hands back the copy that is
already in memory, and its `PyInit_checkers` builds the module.
"""

import importlib.machinery
import importlib.util
import sys

if __name__ == "__main__":
    # Run as `python -m checkers`: the module has no command line, and the
    # loader below would ask the shared object for an initialiser named
    # after `__main__`, which it does not have.
    print("checkers is a library with no command line: "
          "`import checkers` gives checkers.CheckersEngine", file=sys.stderr)
    sys.exit(2)

import tavlix as _tavlix  # noqa: E402

_loader = importlib.machinery.ExtensionFileLoader(__name__, _tavlix.__file__)
_spec = importlib.util.spec_from_file_location(__name__, _tavlix.__file__, loader=_loader)
_module = importlib.util.module_from_spec(_spec)
_loader.exec_module(_module)
sys.modules[__name__] = _module
