"""Keeping what C libraries write straight to file descriptor 2 off the terminal.

ALSA, JACK and PortAudio print their complaints to descriptor 2 themselves,
past Python's ``sys.stderr``; the tools then report the failure in one line of
their own, so the library's lines only repeat it.
"""

from __future__ import annotations

import contextlib
import os
import sys
from collections.abc import Iterator


@contextlib.contextmanager
def hushed() -> Iterator[None]:
    """File descriptor 2 sent to the null device for the block, then put back as it was.

    Python's own ``sys.stderr`` is flushed first, so nothing it holds is lost.
    Where there is no descriptor 2 to set aside (or no ``sys.stderr``), the
    block runs as it is.
    """
    try:
        if sys.stderr is not None:
            sys.stderr.flush()
        saved: int | None = os.dup(2)
    except (OSError, ValueError):
        saved = None
    if saved is not None:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 2)
        os.close(devnull)
    try:
        yield
    finally:
        if saved is not None:
            os.dup2(saved, 2)
            os.close(saved)
