"""tavlix_rl's tic-tac-toe environment in every position a game can reach:
the mask, the legal list, both players' observations, the rewards and the
end flags against the board as rendered."""

import tavlix_rl

LINES = [(0, 1, 2), (3, 4, 5), (6, 7, 8), (0, 3, 6), (1, 4, 7), (2, 5, 8), (0, 4, 8), (2, 4, 6)]
LETTER = {0: "X", 1: "O"}


def cells(env):
    """The nine cells as rendered, "X", "O" or "."."""
    return [cell for row in env.render().splitlines() for cell in row.split(" | ")]


def reachable():
    """An environment in every position that play reaches from the start,
    each position once."""
    start = tavlix_rl.make("tictactoe")
    start.reset(seed=3)
    seen = set()
    stack = [start]
    while stack:
        env = stack.pop()
        key = env.render()
        if key in seen:
            continue
        seen.add(key)
        yield env
        for action in env.legal_actions():
            child = env.clone()
            child.step(action)
            stack.append(child)


def check_position(env):
    board = cells(env)
    free = [a for a in range(9) if board[a] == "."]
    line = any(board[a] != "." and board[a] == board[b] == board[c] for a, b, c in LINES)
    over = line or not free
    assert env.terminated == over
    assert env.current_player == (-1 if over else (9 - len(free)) % 2)
    assert env.legal_actions() == ([] if over else free)
    assert env.legal_action_mask().tolist() == [not over and a in free for a in range(9)]
    for player in (0, 1):
        planes = env.observation(player).reshape(3, 9)
        own, other = LETTER[player], LETTER[1 - player]
        assert planes[0].tolist() == [float(c == own) for c in board]
        assert planes[1].tolist() == [float(c == other) for c in board]
        assert planes[2].tolist() == [float(c == ".") for c in board]
    if over:
        moved = (8 - len(free)) % 2  # the player of the last mark
        expected = [0.0, 0.0]
        if line:
            expected[moved], expected[1 - moved] = 1.0, -1.0
        assert env.rewards == expected
        assert env.returns() == expected


def test_every_reachable_position():
    positions = 0
    for env in reachable():
        check_position(env)
        positions += 1
    assert positions == 5478  # the distinct positions of the game
