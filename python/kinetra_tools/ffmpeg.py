"""ffmpeg's programs: finding them, handing them paths, and asking ffprobe a file's length."""

from __future__ import annotations

import json
import shutil
import subprocess
from fractions import Fraction


class ProbeError(ValueError):
    """ffprobe could not tell a file's length; the message says why, in a few words."""


def file_url(path: str) -> str:
    """``path`` as ffmpeg's address of a file. ffmpeg reads a name such as
    ``concat:a.wav`` or ``http:x`` as a protocol and an address; with ``file:``
    in front, it opens the file of that name, whatever the name holds."""
    return f"file:{path}"


def find(program: str) -> str:
    """The path of ``program`` (ffmpeg, ffprobe); ValueError if it is not installed."""
    path = shutil.which(program)
    if path is None:
        raise ValueError(f"{program} not found: install FFmpeg (Debian: apt install ffmpeg)")
    return path


def last_line(text: str) -> str:
    """The last line of a program's messages that is not blank, stripped ("" if none)."""
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else ""


def probe_seconds(path: str, *, audio_stream: bool = False, timeout: float | None = 30.0) -> Fraction:
    """The length of the media file ``path`` in seconds, exactly as ffprobe writes it.

    That of the whole file (its container), or with ``audio_stream`` that of its
    first audio stream, where the container keeps one for the stream, else the
    container's. Raises ``ProbeError`` (a ValueError) when ffprobe cannot read the
    file, finds no audio stream in it (with ``audio_stream``), gives no length or
    does not answer within ``timeout`` seconds (None: waits for as long as it
    takes); its message is ffprobe's own last line where ffprobe said why. A
    plain ValueError from ``find`` if ffprobe is not installed.
    """
    entries = "stream=duration:format=duration" if audio_stream else "format=duration"
    command = [find("ffprobe"), "-v", "error", *(("-select_streams", "a:0") if audio_stream else ()),
               "-show_entries", entries, "-of", "json", file_url(path)]
    try:
        probe = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               errors="replace", timeout=timeout)
    except subprocess.TimeoutExpired:
        raise ProbeError(f"ffprobe gave no answer in {timeout:g} s") from None
    except OSError as error:
        raise ProbeError(f"cannot start ffprobe: {error.strerror or error}") from None
    try:
        report = json.loads(probe.stdout) if probe.returncode == 0 else {}
    except ValueError:
        report = {}
    if not isinstance(report, dict):
        report = {}
    streams = report.get("streams") or []
    if not (streams if audio_stream else report):
        raise ProbeError(last_line(probe.stderr) or ("no audio in it" if audio_stream else "no media in it"))
    # The stream's own length where the container keeps one, else the container's.
    text = (streams[0].get("duration") if audio_stream else None) \
        or (report.get("format") or {}).get("duration") or ""
    try:
        return Fraction(text)
    except (ValueError, TypeError, ZeroDivisionError):
        raise ProbeError("its length is unknown") from None
