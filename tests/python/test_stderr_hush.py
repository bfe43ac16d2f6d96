"""What C libraries write to file descriptor 2 is kept off the terminal for a block, and only then."""

import os

import pytest

from kinetra_tools.stderr_hush import hushed


def test_descriptor_2_is_silent_in_the_block_and_back_after_it_even_on_an_error(capfd):
    before = os.fstat(2).st_ino
    open_before = len(os.listdir("/proc/self/fd"))
    os.write(2, b"before\n")
    with hushed():
        os.write(2, b"hushed\n")
    with pytest.raises(RuntimeError):
        with hushed():
            os.write(2, b"hushed too\n")
            raise RuntimeError("the block failed")
    os.write(2, b"after\n")
    assert capfd.readouterr().err == "before\nafter\n"
    assert os.fstat(2).st_ino == before
    assert len(os.listdir("/proc/self/fd")) == open_before     # the saved copy is closed
