# Types of the module `checkers`: the very class of `tavlix.CheckersEngine`.

from tavlix import CheckersEngine as CheckersEngine

__all__ = ["CheckersEngine"]
