"""Policies for the Ray tests, in a module of their own: the workers
import it to unpickle them."""

import os
import signal

import numpy as np


def first_legal(observations, masks):
    """A deterministic policy acting on each row alone."""
    return np.argmax(masks, axis=1)


class KillOnce:
    """First legal action; but on its `at`-th call in a worker it kills
    that worker's process, once per marker file."""

    def __init__(self, marker, at):
        self.marker, self.at, self.calls = str(marker), at, 0

    def __call__(self, observations, masks):
        self.calls += 1
        if self.calls == self.at:
            try:
                os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL))
            except FileExistsError:
                pass
            else:
                os.kill(os.getpid(), signal.SIGKILL)
        return first_legal(observations, masks)


def raises_on_taken_corner(observations, masks):
    if (observations[:, :2, 0, 0] > 0).any():
        raise ValueError("corner already taken")
    return first_legal(observations, masks)


def column(observations, masks):
    return first_legal(observations, masks)[:, None]


def floats(observations, masks):
    return first_legal(observations, masks).astype(float)


def corner_again(observations, masks):
    # Legal on the empty board only: the second move repeats it.
    return np.zeros(len(masks), dtype=np.int64)


def beyond(observations, masks):
    return np.full(len(masks), 9)


def not_an_array(observations, masks):
    return {"a": 1}
