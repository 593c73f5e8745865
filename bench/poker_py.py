"""Steps per second of PokerEngine against a plain-Python table with the
same betting rounds, side pots, showdown and result shapes, side by side in
one run.

Each measurement plays random legal actions to the end of every hand (the
showdown deals the next one), for a fixed number of steps, at tables of 3
and 6 seats with infinite credits; both sides choose their actions from the
same precomputed random numbers. The figure reported is the ratio of the
engine's steps per second to the Python table's.

    PYTHONPATH=build/<dir>/src/binding python3 bench/poker_py.py [steps]
"""

import itertools
import os
import random
import sys
import time
from collections import Counter

if os.environ.get("TAVLIX_BUILD_DIR"):
    sys.path.insert(0, os.environ["TAVLIX_BUILD_DIR"])

from tavlix import PokerEngine  # noqa: E402

START = 100000
FIXED = {0: 5, 1: 10, 4: 10, 6: 25, 7: 50, 8: 100, 9: 500, 10: 1000}
RAISES = ((6, 25), (7, 50), (8, 100), (9, 500), (10, 1000))


class Refused(Exception):
    pass


def rank_five(cards):
    values = sorted((v for v, _ in cards), reverse=True)
    if values[-1] == 0:
        return [0]
    groups = sorted(Counter(values).items(), key=lambda item: (item[1], item[0]), reverse=True)
    by_group = [value for value, _ in groups]
    shape = [n for _, n in groups]
    flush = len({s for _, s in cards}) == 1
    top = 0
    if len(groups) == 5:
        if values[0] - values[4] == 4:
            top = values[0]
        elif values == [14, 5, 4, 3, 2]:
            top = 5
    if top and flush:
        return [10, 14] if top == 14 else [9, top]
    if shape[0] == 4:
        return [8] + by_group
    if shape[:2] == [3, 2]:
        return [7] + by_group
    if flush:
        return [6] + values
    if top:
        return [5, top]
    if shape[0] == 3:
        return [4] + by_group
    if shape[:2] == [2, 2]:
        return [3] + by_group
    return [2 if shape[0] == 2 else 1] + by_group


class Player:
    __slots__ = ("credits", "hand", "hand_value", "bet", "total_bet", "id", "in_hand", "in_all_in")

    def __init__(self, seat):
        self.id, self.credits = seat, START
        self.hand, self.hand_value = [], []
        self.bet = self.total_bet = 0
        self.in_hand, self.in_all_in = True, False


class Table:
    def __init__(self, n_players, rng):
        self.rng = rng
        self.n = n_players
        self.players = [Player(seat) for seat in range(n_players)]
        self.reset()

    def reset(self):
        before = self.observation()
        self.deck = [(v, s) for v in range(2, 15) for s in range(4)]
        self.table = []
        self.max_bet = self.round_actions = self.stage = self.dealer = 0
        self.all_in_played = False
        self.pots, self.pot_players = [0], []
        for p in self.players:
            p.hand, p.hand_value = [], []
            p.bet = p.total_bet = 0
            p.in_hand, p.in_all_in = True, False
            p.credits = START
        self.current, self.in_hand = 1, self.n
        for p in self.players:
            p.hand = sorted([self.draw(), self.draw()], key=lambda c: c[0])
        return before

    def draw(self):
        return self.deck.pop(self.rng.randrange(len(self.deck))) if self.deck else (0, 4)

    def code(self, card):
        return (card[0] + 15 * card[1]) % 256

    def observation(self):
        planes = [[[0] * 5 for _ in range(5)] for _ in range(2)]
        if hasattr(self, "table"):
            for i, c in enumerate(self.table):
                planes[0][0][i] = self.code(c)
            for i, c in enumerate(self.players[self.current].hand):
                planes[0][1][i] = self.code(c)
        for p in self.players:
            planes[1][p.id // 5][p.id % 5] = p.credits
        return planes

    def legal_actions(self):
        p, m = self.players[self.current], self.max_bet
        if self.stage == 0 and p.bet == 0:
            if self.current == (self.dealer + 1) % self.n:
                return [0]
            if self.current == (self.dealer + 2) % self.n:
                return [1]
        if m == 0:
            return [3, 4]
        if p.bet >= m:
            return [3, 6]
        if self.all_in_played:
            return [2, 11]
        actions = [2]
        if p.credits >= m:
            actions.append(5)
        for action, amount in RAISES:
            if amount > m:
                if amount >= p.credits:
                    break
                actions.append(action)
        return actions + [11]

    def put_in(self, p, amount):
        p.credits -= amount
        p.bet += amount
        p.total_bet += amount
        self.max_bet = max(self.max_bet, p.bet)

    def deal_table(self):
        card = self.draw()
        self.table.append(card)
        self.table.sort(key=lambda c: c[0])

    def step(self, action):
        if action > 11 or action not in self.legal_actions():
            raise Refused("invalid action")
        p = self.players[self.current]
        if action == 2:
            p.in_hand = False
            self.in_hand -= 1
            if self.in_hand == 1:
                self.stage = 3
        elif action == 11:
            p.in_all_in = True
            self.put_in(p, p.credits)
            self.all_in_played = True
        elif action != 3:
            amount = self.max_bet - p.bet if action == 5 else FIXED[action]
            if p.credits < amount:
                raise Refused("the bet cannot be greater than the credit")
            self.put_in(p, amount)
        self.round_actions += 1
        settled = sum(1 for q in self.players if q.bet == self.max_bet or q.in_all_in or not q.in_hand)
        if settled == self.n:
            if self.stage == 0 and not self.all_in_played:
                over = self.round_actions >= (self.n + 2) % 256
            else:
                over = self.round_actions >= self.in_hand
            if over:
                if self.all_in_played:
                    while len(self.table) < 5:
                        self.deal_table()
                    return self.showdown()
                self.stage += 1
                if self.stage == 1:
                    for _ in range(3):
                        self.deal_table()
                elif self.stage == 4:
                    return self.showdown()
                else:
                    self.deal_table()
                self.round_actions, self.current = 0, self.dealer
                self.collect_bets()
                self.max_bet = 0
        while True:
            self.current = (self.current + 1) % self.n
            if self.players[self.current].in_hand:
                break
        return self.observation(), 0, False

    def collect_bets(self):
        if not self.all_in_played:
            self.pot_players = [[]]
            for p in self.players:
                self.pots[0] += p.bet
                p.bet = 0
                self.pot_players[0].append(p.id)
            return
        order = sorted(self.players, key=lambda p: p.bet)
        levels = sorted({p.bet for p in self.players if p.in_hand})
        k = len(levels)
        at_top = sum(1 for p in self.players if p.in_hand and k and p.bet == levels[-1])
        pot_count = max(k, 1) if k <= 1 or at_top >= 2 else k - 1
        self.pots += [0] * (pot_count - len(self.pots))
        self.pot_players = [[] for _ in range(pot_count)]
        for i in range(k):
            level = levels[i]
            for p in order:
                if p.bet < level:
                    self.pots[0] += p.bet
                    p.bet = 0
                elif i < pot_count:
                    self.pots[i] += level
                    p.bet -= level
                    self.pot_players[i].append(p.id)
                else:
                    p.bet -= level
                    p.total_bet -= level
                    p.credits += level
            levels = [lv - level if lv else 0 for lv in levels]
        for p in self.players:
            self.pots[0] += p.bet
            p.bet = 0

    def showdown(self):
        self.collect_bets()
        live = [p for p in self.players if p.in_hand]
        if len(live) > 1:
            for p in live:
                p.hand_value = max(rank_five(five) for five in itertools.combinations(p.hand + self.table, 5))
        won = [0] * self.n
        winner = [False] * self.n
        for index, pot in enumerate(self.pots):
            if len(live) <= 1:
                winners = [live[0].id]
            else:
                reference, winners = [0], []
                for p in live:
                    if p.id in self.pot_players[index]:
                        if p.hand_value > reference:
                            reference, winners = p.hand_value, [p.id]
                        elif p.hand_value == reference:
                            winners.append(p.id)
            share = pot // len(winners)
            for seat in winners:
                won[seat] += share
                winner[seat] = True
        rewards = [won[p.id] if winner[p.id] else -p.total_bet for p in self.players]
        for p in self.players:
            p.credits += won[p.id]
        self.reset()
        return self.observation(), rewards[1], True


def engine_fault_class():
    try:
        PokerEngine(2, True).step(12)
    except BaseException as fault:  # EngineFault is not reachable by name
        return type(fault)


def play(table, steps, choices, refused):
    """Random legal actions for `steps` steps; a refused raise (offered to a
    seat all in with no credits left) is replaced by the first action."""
    count = len(choices)
    hands = 0
    for i in range(steps):
        actions = table.legal_actions()
        try:
            done = table.step(actions[int(choices[i % count] * len(actions))])[2]
        except refused:
            done = table.step(actions[0])[2]
        hands += done
    return hands


def steps_per_second(make, steps, choices, refused, repeats=5):
    best = float("inf")
    for _ in range(repeats):
        table = make()
        start = time.perf_counter()
        hands = play(table, steps, choices, refused)
        best = min(best, time.perf_counter() - start)
    return steps / best, hands / best


def main():
    steps = int(sys.argv[1]) if len(sys.argv) > 1 else 50_000
    rng = random.Random(2024)
    choices = [rng.random() for _ in range(4096)]
    fault = engine_fault_class()
    print(f"{'players':>8} {'engine steps/s':>15} {'python steps/s':>15} {'engine hands/s':>15} {'ratio':>7}")
    for players in (3, 6):
        def make_engine():
            engine = PokerEngine(players, True)
            engine.reset()
            return engine

        engine, engine_hands = steps_per_second(make_engine, steps, choices, fault)
        python, _ = steps_per_second(lambda: Table(players, random.Random(7)), steps, choices, Refused)
        print(f"{players:>8} {engine:>15,.0f} {python:>15,.0f} {engine_hands:>15,.0f} {engine / python:>7.1f}")


if __name__ == "__main__":
    main()
