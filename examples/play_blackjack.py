"""A few hands of blackjack against the dealer, played by a simple rule:
bet 10, hit below 17, stand on 17 or more."""

from __future__ import annotations

from typing import Sequence

from tavlix import BlackjackEngine

BET_10 = 6
STAND, HIT = 0, 1
NAMES = {11: "J", 12: "Q", 13: "K", 14: "A"}


def cards(hand: Sequence[int]) -> str:
    return " ".join(NAMES.get(card, str(card)) for card in hand)


def worth(value: int) -> str:
    if value == 100:
        return "natural"
    return f"{value} (bust)" if value > 21 else str(value)


def play_hand(engine: BlackjackEngine) -> int:
    """Plays one hand for player 1; returns the reward."""
    engine.reset()
    _, reward, finished = engine.step(BET_10)
    while not finished:
        value = engine.get_state()[1][1]
        action = STAND if value >= 17 else HIT
        _, reward, finished = engine.step(action)
    return reward


def main(hands: int = 5) -> None:
    engine = BlackjackEngine(1)
    total = 0
    for number in range(1, hands + 1):
        reward = play_hand(engine)
        total += reward
        hand, values, stakes = engine.get_state()[:3]
        print(f"hand {number}: stake {stakes[1]}")
        print(f"  player  {cards(hand[1]):<14} {worth(values[1])}")
        print(f"  dealer  {cards(hand[0]):<14} {worth(values[0])}")
        print(f"  reward  {reward:+d}")
    print(f"total after {hands} hands: {total:+d}")


if __name__ == "__main__":
    main()
