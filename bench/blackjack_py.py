"""Steps per second of BlackjackEngine against a plain-Python table with the
same rules and result shapes, side by side in one run.

Each measurement plays random legal actions until the game is finished,
then resets, for a fixed number of steps; both sides choose their actions
from the same precomputed random numbers. The figure reported is the ratio
of the engine's steps per second to the Python table's.

    PYTHONPATH=build/<dir>/src/binding python3 bench/blackjack_py.py [steps]
"""

import os
import random
import sys
import time

if os.environ.get("TAVLIX_BUILD_DIR"):
    sys.path.insert(0, os.environ["TAVLIX_BUILD_DIR"])

from tavlix import BlackjackEngine  # noqa: E402

NATURAL = 100
BET_SIZES = (1, 5, 10, 25, 50, 100, 500, 1000)


def hand_value(hand):
    total = 0
    for card in hand:
        if card == 14:
            total += 11 if total <= 10 else 1
        else:
            total += min(card, 10)
    return NATURAL if len(hand) == 2 and total == 21 else total


def is_bust(value):
    return value > 21 and value != NATURAL


def reward(player, dealer, stake):
    """Player's settlement for hand values `player` and `dealer`."""
    if player == NATURAL:
        return 0 if dealer == NATURAL else 2 * stake
    if is_bust(player):
        return 0 if is_bust(dealer) else -stake
    if is_bust(dealer):
        return stake
    if dealer == NATURAL or dealer > player:
        return -stake
    return stake if player > dealer else 0


def fresh_deck():
    return [rank for _ in range(4) for rank in range(2, 15)]


class Table:
    """The same table and result shapes as BlackjackEngine, in Python."""

    def __init__(self, n_players, rng=None):
        if n_players > 254:
            raise ValueError(f"n_players must be at most 254, got {n_players}")
        self.n = n_players + 1
        self.random = (rng or random.Random()).random
        self.reset()

    def reset(self):
        n = self.n
        self.deck = fresh_deck()
        self.hands = [[] for _ in range(n)]
        self.values = [0] * n
        self.bets = [0] * n
        self.stood = [False] * n
        self.busted = [False] * n
        self.current = 1
        return [[[0] * 3 for _ in range(3)] for _ in range(3)]

    def _deal(self, seat):
        if not self.deck:
            self.deck = fresh_deck()
        card = self.deck.pop(int(self.random() * len(self.deck)))
        hand = self.hands[seat]
        hand.append(card)
        self.values[seat] = hand_value(hand)

    def _finished(self, seat):
        return is_bust(self.values[seat]) or self.stood[seat] or self.busted[seat]

    def all_done(self):
        if self.n < 2:
            return self.n == 1
        return all(self._finished(seat) for seat in range(1, self.n))

    def legal_actions(self):
        seat = self.current
        if self.bets[seat] == 0:
            return [4, 5, 6, 7, 8, 9, 10, 11]
        if len(self.hands[seat]) == 2:
            return [0, 1, 2]
        if not self.stood[seat] and not self.busted[seat]:
            return [0, 1]
        return []

    def _observation(self):
        value, card = self.values[1], self.hands[0][0]
        return [[[value] * 3 for _ in range(3)], [[card] * 3 for _ in range(3)],
                [[0] * 3 for _ in range(3)]]

    def _advance(self, finished):
        n = self.n
        seat = self.current % (n - 1) + 1
        if not finished:
            for _ in range(n - 1):
                if not self._finished(seat):
                    break
                seat = seat % (n - 1) + 1
        self.current = seat

    def _step(self, action, advance):
        if action > 11 or action not in self.legal_actions():
            raise RuntimeError("invalid action")
        seat = self.current
        if self.bets[seat] == 0:
            self.bets[seat] = BET_SIZES[action - 4]
            if seat == 1:
                self._deal(0)
                self._deal(0)
            self._step(1, False)
            self._step(1, True)
            return [0] * self.n, self.all_done()
        if not self.stood[seat] and not self.busted[seat]:
            if action == 0:
                self.stood[seat] = True
            elif action == 1:
                self._deal(seat)
            else:
                self.bets[seat] *= 2
                self._step(1, False)
            self.busted[seat] = is_bust(self.values[seat])
        done = self.all_done()
        if done:
            while self.values[0] <= 16:
                self._deal(0)
            dealer = self.values[0]
            rewards = [reward(v, dealer, b) for v, b in zip(self.values, self.bets)]
        else:
            rewards = [0] * self.n
        if advance:
            self._advance(done)
        return rewards, done

    def step(self, action):
        rewards, done = self._step(action, True)
        return self._observation(), rewards[1], done

    def get_state(self):
        return ([list(h) for h in self.hands], list(self.values), list(self.bets),
                list(self.stood), list(self.busted), self.current)

    def get_total_players(self):
        return self.n

    def to_play(self):
        return self.current


def play(table, steps, choices):
    """Random legal actions for `steps` steps, resetting finished games."""
    count = len(choices)
    for i in range(steps):
        actions = table.legal_actions()
        _, _, finished = table.step(actions[int(choices[i % count] * len(actions))])
        if finished:
            table.reset()


def steps_per_second(make, steps, choices, repeats=5):
    best = float("inf")
    for _ in range(repeats):
        table = make()
        start = time.perf_counter()
        play(table, steps, choices)
        best = min(best, time.perf_counter() - start)
    return steps / best


def main():
    steps = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    rng = random.Random(2024)
    choices = [rng.random() for _ in range(4096)]
    print(f"{'players':>8} {'engine steps/s':>15} {'python steps/s':>15} {'ratio':>7}")
    for players in (1, 3):
        engine = steps_per_second(lambda: BlackjackEngine(players), steps, choices)
        python = steps_per_second(lambda: Table(players), steps, choices)
        print(f"{players:>8} {engine:>15,.0f} {python:>15,.0f} {engine / python:>7.1f}")


if __name__ == "__main__":
    main()
