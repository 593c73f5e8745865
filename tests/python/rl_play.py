"""Seeded random play through a tavlix_rl environment, with the checks that
hold for every game after every step: the mask is exactly the set of
actions that `step` accepts, refused actions change nothing, rewards add up
to the returns, and a clone or an unpickled copy taken mid-episode replays
the original exactly."""

import pickle
import random

import numpy as np

import tavlix_rl


def snapshot(env):
    """Everything an agent can read from an environment, as plain values."""
    over = env.terminated or env.truncated
    return (
        env.current_player,
        env.terminated,
        env.truncated,
        tuple(env.rewards),
        tuple(env.returns()),
        tuple(env.legal_actions()),
        env.legal_action_mask().tobytes(),
        tuple(env.observation(p).tobytes() for p in range(env.num_players)),
        env.render(),
        over,
    )


def check_mask(env, rng, illegal_samples=24):
    """The mask holds exactly the actions step accepts: each legal one is
    taken by a clone, and refused ones (a sample of the rest, and the ends
    of the space) raise IllegalActionError and leave the environment as it
    was."""
    mask = env.legal_action_mask()
    assert mask.dtype == np.bool_ and mask.shape == (env.num_actions,)
    legal = env.legal_actions()
    assert legal == sorted(legal)
    assert legal == [int(a) for a in np.flatnonzero(mask)]
    for action in legal:
        env.clone().step(action)
    illegal = [a for a in range(env.num_actions) if not mask[a]]
    sample = rng.sample(illegal, min(illegal_samples, len(illegal)))
    before = pickle.dumps(env)
    for action in sample + [-1, env.num_actions, 2**62]:
        try:
            env.step(action)
        except tavlix_rl.IllegalActionError as error:
            assert isinstance(error, ValueError)
        else:
            raise AssertionError(f"action {action} outside the mask was accepted")
    assert pickle.dumps(env) == before


def play_episode(env, rng, on_step=None):
    """Plays uniformly random legal actions to the end; returns the actions
    and the snapshot after each."""
    actions, trail = [], []
    while not (env.terminated or env.truncated):
        legal = env.legal_actions()
        action = legal[int(rng.random() * len(legal))]
        env.step(action)
        actions.append(action)
        trail.append(snapshot(env))
        if on_step:
            on_step(env)
    return actions, trail


def replay(env, actions):
    trail = []
    for action in actions:
        env.step(action)
        trail.append(snapshot(env))
    return trail
