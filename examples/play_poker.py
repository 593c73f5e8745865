"""A few hands of poker at a table of three, every seat played by one
simple rule: post the blinds, raise 25 with a pair in the hole, call or
check otherwise. Prints the cards, each action and the credits."""

from __future__ import annotations

from tavlix import PokerEngine

ACTION_NAMES = [
    "small blind", "big blind", "fold", "check", "bet 10", "call",
    "raise 25", "raise 50", "raise 100", "raise 500", "raise 1000", "all in",
]
VALUE_NAMES = {11: "J", 12: "Q", 13: "K", 14: "A"}
SUIT_NAMES = "cdhs"


def card(code: int) -> str:
    value, suit = code % 15, code // 15
    return VALUE_NAMES.get(value, str(value)) + SUIT_NAMES[suit]


def choose(engine: PokerEngine) -> int:
    actions = engine.legal_actions()
    seat = engine.to_play()
    hole = [code % 15 for code in engine.get_state_a()[1][seat]["hand"]["cards"]]
    if 6 in actions and hole[0] == hole[1] and engine.get_state_b()[6] < 25:
        return 6
    for preferred in (0, 1, 5, 3):
        if preferred in actions:
            return preferred
    return actions[0]


def play_hand(engine: PokerEngine, number: int) -> None:
    print(f"hand {number}")
    table, players, _ = engine.get_state_a()
    for player in players:
        print(f"  seat {player['id']}: {' '.join(card(c) for c in player['hand']['cards'])}")
    done = False
    while not done:
        seat = engine.to_play()
        action = choose(engine)
        before = engine.get_state_a()[0]
        _, reward, done = engine.step(action)
        print(f"  seat {seat} {ACTION_NAMES[action]}")
        table = engine.get_state_a()[0]
        if not done and table != before:
            print(f"  table: {' '.join(card(c) for c in table)}")
    print(f"  reward of seat 1: {reward:+d}")


def main(hands: int = 3) -> None:
    engine = PokerEngine(3, False)
    engine.reset()
    for number in range(1, hands + 1):
        play_hand(engine, number)
    credits = [player["credits"] for player in engine.get_state_a()[1]]
    print("credits after: " + " ".join(str(c) for c in credits))


if __name__ == "__main__":
    main()
