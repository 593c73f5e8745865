// The chess engine core: positions and their compact form, generation,
// castling, transition, notation and verdicts. Free of Python;
// src/chess/python.cpp is its face.
#pragma once

#include "chess/castling.hpp"
#include "chess/compact.hpp"
#include "chess/generation.hpp"
#include "chess/movegen.hpp"
#include "chess/notation.hpp"
#include "chess/position.hpp"
#include "chess/transition.hpp"
#include "chess/verdicts.hpp"
