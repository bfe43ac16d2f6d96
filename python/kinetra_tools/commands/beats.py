"""``kinetra beats``: the beats and bars of a recording, as JSON or beat-annotation text."""

from __future__ import annotations

import argparse
import sys
from typing import TYPE_CHECKING

from . import args as kinds

if TYPE_CHECKING:
    from ..beatmap import BeatMap

# The options that choose among the readings of a song, by the analysis' names for them.
CHOICES = ("--first-downbeat", "--bpm-near", "--min-bpm or --max-bpm")


def register(sub: argparse._SubParsersAction) -> None:  # type: ignore[type-arg]
    p = sub.add_parser("beats", help="find the beats and bars of a song (a beat map)",
                       description="Analyse a recording (WAV, FLAC, OGG; MP3 and other formats through "
                                   "ffmpeg) and print its beat map: the time of every beat in seconds and "
                                   "which beats start a bar. JSON is an object with \"beats\", "
                                   "\"downbeats\", \"bpm\" (the median tempo), \"meter\", \"duration\" and "
                                   "\"confidence\"; the beats format is one line per beat: seconds, then "
                                   "the position in the bar (1 starts a bar), as MIR datasets annotate "
                                   "beats, after lines starting with # that give the confidence. Either "
                                   "form can be corrected by hand and used with --beats MAP by export and "
                                   "show. Where the analysis doubts the tempo, the beat or the bars, it "
                                   "says so in one line on standard error, with the option that would "
                                   "choose the other reading.",
                       epilog="example: kinetra beats song.mp3 -o song.beats.json")
    p.add_argument("song", metavar="SONG", help="the recording to analyse")
    p.add_argument("--format", choices=["json", "beats"], default=None,
                   help="json (default) or beats (annotation text); with -o, taken from the file "
                        "name's extension (.beats, .txt) unless given")
    p.add_argument("--meter", type=kinds.meter, metavar="N", help="beats a bar (default: found, 3 to 7)")
    p.add_argument("--min-bpm", type=kinds.analysis_tempo, metavar="BPM",
                   help="the slowest tempo the song may have (40 to 240; default 40): with --max-bpm, "
                        "settles a song found at twice or half its tempo")
    p.add_argument("--max-bpm", type=kinds.analysis_tempo, metavar="BPM",
                   help="the fastest tempo the song may have (40 to 240; default 240)")
    p.add_argument("--bpm-near", type=kinds.analysis_tempo, metavar="BPM",
                   help="the song's tempo, about (40 to 240): the level of the beat nearest it "
                        "(not with --min-bpm or --max-bpm)")
    p.add_argument("--first-downbeat", type=downbeat, metavar="SECONDS",
                   help="a time at which a bar starts: the beat nearest it starts one (nearer the "
                        "middle of two beats, the beats move to the offbeats); the tempo, the beats "
                        "and the meter found are kept")
    p.add_argument("--online", action="store_true",
                   help="follow the beat as kinetra play --listen would, hearing the song once from "
                        "the start with no look back, as fast as it can; print the beats it followed")
    p.add_argument("-o", "--output", metavar="FILE", help="write the map to FILE instead of printing it")
    p.set_defaults(run=run)


def downbeat(text: str) -> float:
    """A time in the recording: seconds from 0."""
    from ..numbers import exact

    try:
        value = float(exact(text))
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a time in seconds: {text!r}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"not a time from 0 seconds on: {text!r}")
    return value


def run(args: argparse.Namespace) -> int:
    from .. import beatmap_io
    from ..analysis import OPTIONS, check_choices, tempo_range
    from ..analysis.settings import DEFAULT_SETTINGS
    from .timing import beat_map

    bpm_range = tempo_range(args.min_bpm, args.max_bpm, OPTIONS)
    check_choices(args.first_downbeat, args.bpm_near, bpm_range, CHOICES)
    if args.online and (args.first_downbeat is not None or args.bpm_near is not None):
        raise ValueError("--first-downbeat and --bpm-near do not go with --online: "
                         "the follower hears the song once, as it comes")
    song = beat_map(args.song, args.meter, args.min_bpm, args.max_bpm, online=args.online,
                    first_downbeat=args.first_downbeat, bpm_near=args.bpm_near)
    if song.confidence is not None:
        line = doubt_line(song, DEFAULT_SETTINGS.confidence.sure)
        if line:
            print(f"kinetra beats: {args.song}: {line}", file=sys.stderr)
    if args.output is not None:
        try:
            beatmap_io.save(song, args.output, args.format)
        except OSError as error:
            raise ValueError(f"cannot write {args.output}: {error.strerror or error}") from None
    elif args.format == "beats":
        beatmap_io.write_annotation(song, sys.stdout)
    else:
        beatmap_io.write_json(song, sys.stdout)
    return 0


def doubt_line(song: BeatMap, sure: float) -> str:
    """What the map is unsure of, each with the reading it doubts against and the options that
    choose that one; empty when sure of all."""
    from ..beatmap_io import choice_options

    assert song.confidence is not None
    parts = []
    for doubt in song.confidence.doubts(sure):
        other = dict(doubt.alternative)
        options = choice_options(other)
        head = f"unsure of the {doubt.what} ({getattr(song.confidence, doubt.what):.2f}): "
        if doubt.what == "level":
            parts.append(head + f"{song.bpm:.0f} BPM, or {other['bpm_near']:g} BPM with {options}")
        elif doubt.what == "phase":
            parts.append(head + f"the beats, or the offbeats with {options}")
        else:
            mine = f"bars of {song.beats_per_bar} " if "meter" in other else "bars "
            theirs = f"of {other['meter']} " if "meter" in other else ""
            parts.append(head + f"{mine}from {song.downbeats[0]:.3f} s, or {theirs}from "
                         f"{other['first_downbeat']:.3f} s with {options}")
    return "; ".join(parts)
