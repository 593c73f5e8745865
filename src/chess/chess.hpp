// The chess engine core: positions, generation, castling, transition,
// notation and verdicts. Free of Python; src/chess/python.cpp is its face.
#pragma once

#include "chess/castling.hpp"
#include "chess/generation.hpp"
#include "chess/notation.hpp"
#include "chess/position.hpp"
#include "chess/transition.hpp"
#include "chess/verdicts.hpp"
