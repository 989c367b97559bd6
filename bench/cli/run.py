#!/usr/bin/env python3
"""Command-line wall time against its own CPU time, in the same run.

    bench/cli/run.py path/to/pulsewright [--tracks 100000] [--runs 9]

Fills a scratch library with generated tracks and playlists, then runs `playlists` and `match`
several times each and prints the median wall time next to the median CPU time (user + system of
the process and its threads). A command that only waits shows as wall well above CPU; the goal is
wall within 10 ms of CPU. Print the machine's load with the figures, since wall time follows it.
"""
import argparse
import os
import resource
import sqlite3
import statistics
import subprocess
import tempfile
import time


def fill(data_dir, binary, tracks):
    # The program makes its own schema; the rows are added afterwards in one transaction.
    subprocess.run([binary, "playlists", "--data-dir", data_dir], check=True, capture_output=True)
    db = sqlite3.connect(os.path.join(data_dir, "bpm.db"))
    with db:
        db.executemany(
            "INSERT INTO tracks (Artist,Title,Album,Year,Detection,BPM,ID3MD5,Submitted,LastPath,"
            "PlayLen) VALUES (?,?,?,'2001',1,?,?,0,?,?)",
            ((f"Artist {i % 997}", f"Title {i}", f"Album {i % 89}", (i * 7919 % 40000) / 100.0,
              f"{i:032x}", f"/music/Artist {i % 997}/Album {i % 89}/{i}.mp3", 180 + i % 120)
             for i in range(tracks)))
        db.executemany(
            "INSERT INTO playlists (Name,Genre,Description,PlayLen,TracksOrder,Submitted) "
            "VALUES (?,?,?,?,?,0)",
            ((f"Run {i}", "Rock", f"Playlist {i}", 3600, ",".join(str(t) for t in range(1, 21)))
             for i in range(200)))
    db.close()


def measure(argv):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall * 1000, cpu * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--tracks", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as data_dir:
        fill(data_dir, args.binary, args.tracks)
        print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores, "
              f"{args.tracks} tracks, median of {args.runs} runs")
        for name, command in (("playlists", ["playlists"]),
                              ("playlists run", ["playlists", "run"]),
                              ("match 128", ["match", "128"]),
                              ("match 128 --json", ["match", "128", "--json"])):
            samples = [measure([args.binary, *command, "--data-dir", data_dir])
                       for _ in range(args.runs)]
            wall = statistics.median(s[0] for s in samples)
            cpu = statistics.median(s[1] for s in samples)
            verdict = "ok" if wall <= cpu + 10 else "waits"
            print(f"{name:18} wall {wall:7.1f} ms   cpu {cpu:7.1f} ms   wall-cpu {wall - cpu:6.1f} ms"
                  f"   {verdict}")


if __name__ == "__main__":
    main()
