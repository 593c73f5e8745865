// Every adapter, for code that handles them all.
#pragma once

#include "rl/gato.hpp"
#include "rl/blackjack.hpp"
#include "rl/checkers.hpp"
#include "rl/chess.hpp"
#include "rl/poker.hpp"
