"""The native part of tavlix_rl, from the same shared object as `tavlix`.

A wheel carries one extension file, so this loader asks the import system
for the extension module `tavlix_rl._native` from the file that `tavlix`
was loaded from; its `PyInit__native` builds the module over the same
engine cores.
"""

import importlib.machinery
import importlib.util
import sys

import tavlix as _tavlix

_loader = importlib.machinery.ExtensionFileLoader(__name__, _tavlix.__file__)
_spec = importlib.util.spec_from_file_location(__name__, _tavlix.__file__, loader=_loader)
_module = importlib.util.module_from_spec(_spec)
_loader.exec_module(_module)
sys.modules[__name__] = _module
