#!/usr/bin/env python3
"""Crash test: the program is killed (SIGKILL) in the middle of a library-wide measurement, a
playlist copy and a submission, each at ITERATIONS different moments, and started again. After
each restart:
  - the library passes PRAGMA integrity_check;
  - every track the run reported measured has its tempo stored;
  - no partial copy stands under a copy's final name, and the next copy into the folder leaves no
    partial file behind;
  - no work file of the killed run is left in the data folder after the next start;
  - no row is marked sent that the submission service did not receive.

  crash_test.py BINARY SERVICE_SCRIPT [--iterations N] [--seed S]
"""

import argparse
import glob
import hashlib
import os
import random
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

FAILURES = []
MID_RUN = {"measurement": 0, "copy": 0, "submission": 0}  # kills that came before the run's end


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL: " + what, flush=True)


def run_killed(command, delay, out_path):
    """Starts the command with its output in out_path, SIGKILLs it after delay seconds (if it
    is still running) and returns its output."""
    with open(out_path, "wb") as out:
        process = subprocess.Popen(command, stdout=out, stderr=subprocess.DEVNULL)
        try:
            process.wait(timeout=delay)
        except subprocess.TimeoutExpired:
            process.send_signal(signal.SIGKILL)
            process.wait()
    with open(out_path, "rb") as out:
        return out.read().decode("utf-8", "surrogateescape")


def invoke(binary, data, config, *commands, extra=()):
    return [binary, "invoke", "--data-dir", data, "--config-dir", config, *extra, *commands]


def restart(binary, data, config):
    """Starts the program again (a console run that does nothing), as the next start would."""
    subprocess.run(invoke(binary, data, config, "setFocus"), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True, timeout=60)


def integrity(data, label):
    database = os.path.join(data, "bpm.db")
    if not os.path.exists(database):
        return None
    connection = sqlite3.connect(database)
    try:
        result = connection.execute("PRAGMA integrity_check").fetchall()
        check(result == [("ok",)], "%s: integrity_check says %r" % (label, result))
        return connection
    except sqlite3.DatabaseError as error:
        check(False, "%s: the library cannot be read: %s" % (label, error))
        connection.close()
        return None


def work_files_left(data):
    names = os.listdir(data)
    return [n for n in names if re.fullmatch(r"oldrate-(measure|console)-.*", n)
            or re.fullmatch(r"oldrate\.dat\.[A-Za-z0-9]{6}", n)]


def make_music(folder, count):
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        bpm = 90 + 7 * i
        path = os.path.join(folder, "track %02d.mp3" % i)
        beat = 60.0 / bpm
        expression = "0.8*sin(2*PI*60*t)*exp(-30*mod(t\\,%f))" % beat
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "aevalsrc='%s':s=22050:d=12" % expression, "-c:a", "libmp3lame", "-b:a", "64k",
                        "-metadata", "artist=Crash %d" % i, "-metadata", "title=Beat %d" % bpm, path],
                       check=True)


def measurement(binary, root, iterations, rng):
    music = os.path.join(root, "music")
    make_music(music, 8)
    moments = spread(rng, iterations, 0.02, 0.5)
    for number, delay in enumerate(moments):
        label = "measurement %d (kill after %.2f s)" % (number, delay)
        data, config = os.path.join(root, "m%d" % number, "data"), os.path.join(root, "m%d" % number, "config")
        out = run_killed(invoke(binary, data, config, "measureLibrary |p%s|s1|i1|w2" % music), delay,
                         os.path.join(root, "m%d.out" % number))
        measured = re.findall(r"onMeasureTrack\t\|p([^|]*)\|smeasured\|b([0-9.]+)", out)
        if "onMeasureDone" not in out:
            MID_RUN["measurement"] += 1
        restart(binary, data, config)
        connection = integrity(data, label)
        if connection is not None:
            for path, tempo in measured:
                rows = connection.execute("SELECT BPM FROM tracks WHERE LastPath = ?", (path,)).fetchall()
                check(any(row[0] and abs(row[0] - float(tempo)) < 0.01 for row in rows),
                      "%s: %s was reported measured at %s but is stored as %r" % (label, path, tempo, rows))
            connection.close()
        check(work_files_left(data) == [], "%s: work files left: %r" % (label, work_files_left(data)))


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def copy(binary, root, iterations, rng):
    sources = os.path.join(root, "sources")
    os.makedirs(sources, exist_ok=True)
    sizes = [12, 2, 16, 6, 4, 8]
    for i, megabytes in enumerate(sizes):
        with open(os.path.join(sources, "song %d.mp3" % i), "wb") as f:
            f.write(random.Random(i).randbytes(megabytes << 20))
    wanted = {}
    for number, delay in enumerate(spread(rng, iterations, 0.02, 0.4)):
        label = "copy %d (kill after %.2f s)" % (number, delay)
        base = os.path.join(root, "c%d" % number)
        data, config, player = os.path.join(base, "data"), os.path.join(base, "config"), os.path.join(base, "player")
        os.makedirs(player)
        # The songs are random bytes: stored directly, as the tag reader would search them at length.
        restart(binary, data, config)  # makes the library
        connection = sqlite3.connect(os.path.join(data, "bpm.db"))
        connection.executemany("INSERT INTO tracks (id, BPM, Detection, Submitted, LastPath, PlayLen) "
                               "VALUES (?, 120, 1, 0, ?, 100)",
                               [(i + 1, os.path.join(sources, "song %d.mp3" % i)) for i in range(len(sizes))])
        connection.commit()
        connection.close()
        order = ",".join(str(i + 1) for i in range(len(sizes)))
        run_killed(invoke(binary, data, config, "copyPlaylist |p%s|o%s" % (player, order)), delay,
                   os.path.join(base, "copy.out"))
        if len([n for n in os.listdir(player) if not n.startswith(".")]) < len(sizes):
            MID_RUN["copy"] += 1
        for name in os.listdir(player):
            if name.startswith("."):
                continue
            match = re.fullmatch(r"(\d{3})_(.*)", name)
            check(match is not None, "%s: unexpected file %s" % (label, name))
            if match:
                source = os.path.join(sources, match.group(2))
                key = source
                if key not in wanted:
                    wanted[key] = digest(source)
                check(digest(os.path.join(player, name)) == wanted[key],
                      "%s: %s is not a whole copy" % (label, name))
        restart(binary, data, config)
        connection = integrity(data, label)
        if connection is not None:
            connection.close()
        # The next copy into the folder (of the smallest song) removes what the killed one left.
        subprocess.run(invoke(binary, data, config, "copyPlaylist |p%s|o2" % player), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=120)
        hidden = [n for n in os.listdir(player) if n.startswith(".")]
        check(hidden == [], "%s: partial files left after the next copy: %r" % (label, hidden))
        check(work_files_left(data) == [], "%s: work files left: %r" % (label, work_files_left(data)))


def received_ids(record):
    tracks, playlists = set(), set()
    for member in glob.glob(os.path.join(record, "*", "member", "*")):
        with open(member, "rb") as f:
            for line in f.read().decode("utf-8", "surrogateescape").splitlines():
                if line.startswith("|TT"):
                    found = re.search(r"\|I(\d+)", line)
                    if found:
                        tracks.add(int(found.group(1)))
                elif line.startswith("|TP"):
                    found = re.search(r"\|i(\d+)", line)
                    if found:
                        playlists.add(int(found.group(1)))
    return tracks, playlists


def submission(binary, service, root, iterations, rng):
    for number, delay in enumerate(spread(rng, iterations, 0.05, 1.6)):
        label = "submission %d (kill after %.2f s)" % (number, delay)
        base = os.path.join(root, "s%d" % number)
        data, config, record = os.path.join(base, "data"), os.path.join(base, "config"), os.path.join(base, "record")
        restart(binary, data, config)  # makes the library
        connection = sqlite3.connect(os.path.join(data, "bpm.db"))
        connection.executemany(
            "INSERT INTO tracks (Artist, Title, BPM, Detection, Submitted, LastPath, PlayLen) "
            "VALUES (?, ?, ?, 1, 0, ?, 200)",
            [("Artist %d" % i, "Title %d" % i, 80 + i % 90, "/music/%d.mp3" % i) for i in range(10000)])
        connection.executemany("INSERT INTO playlists (Name, Genre, Description, PlayLen, TracksOrder, Submitted) "
                               "VALUES (?, 'Run', '', 1800, '1,2,3', 0)", [("List %d" % i,) for i in range(50)])
        connection.commit()
        connection.close()
        service_process = subprocess.Popen([sys.executable, service, "--record", record,
                                            "--delay", "%.2f" % rng.uniform(0, 0.4)],
                                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            port = int(service_process.stdout.readline().split()[1])
            run_killed(invoke(binary, data, config, "submitBPM",
                              extra=("--service-url", "http://127.0.0.1:%d/velo-upload.php" % port)),
                       delay, os.path.join(base, "submit.out"))
            time.sleep(0.3)  # a request still arriving is recorded before the service stops
        finally:
            service_process.terminate()
            service_process.wait()
        restart(binary, data, config)
        connection = integrity(data, label)
        if connection is not None:
            tracks, playlists = received_ids(record)
            sent_tracks = {row[0] for row in connection.execute("SELECT id FROM tracks WHERE Submitted = 1")}
            if len(sent_tracks) < 10000:
                MID_RUN["submission"] += 1
            sent_playlists = {row[0] for row in connection.execute("SELECT id FROM playlists WHERE Submitted = 1")}
            check(sent_tracks <= tracks, "%s: %d tracks marked sent that the service did not receive"
                  % (label, len(sent_tracks - tracks)))
            check(sent_playlists <= playlists, "%s: %d playlists marked sent that the service did not receive"
                  % (label, len(sent_playlists - playlists)))
            connection.close()
        check(work_files_left(data) == [], "%s: work files left: %r" % (label, work_files_left(data)))


def spread(rng, count, low, high):
    """count kill moments spread over [low, high], one in each of count equal slices."""
    step = (high - low) / count
    return [low + step * (i + rng.random()) for i in range(count)]


def timed(name, scenario, rng, iterations):
    started = time.monotonic()
    try:
        scenario(rng)
    except Exception as error:  # a scenario that breaks off is a failure, not a hang of the others
        check(False, "%s broke off: %r" % (name, error))
    print("%s: %d kills (%d before its end), %.0f s"
          % (name, iterations, MID_RUN[name], time.monotonic() - started), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("service")
    parser.add_argument("--iterations", type=int, default=20)
    parser.add_argument("--seed", type=int, default=13)
    options = parser.parse_args()
    # Memory-backed when possible: the copies' fdatasync then costs nothing on a busy disk.
    scratch = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    with tempfile.TemporaryDirectory(prefix="pulsewright-crash-", dir=scratch) as root:
        # The three scenarios are independent (folders of their own): they run side by side.
        scenarios = [("measurement", lambda rng: measurement(options.binary, root, options.iterations, rng)),
                     ("copy", lambda rng: copy(options.binary, root, options.iterations, rng)),
                     ("submission", lambda rng: submission(options.binary, options.service, root,
                                                           options.iterations, rng))]
        threads = []
        for number, (name, scenario) in enumerate(scenarios):
            thread = threading.Thread(target=timed, args=(name, scenario, random.Random(options.seed + number),
                                                          options.iterations))
            thread.start()
            threads.append(thread)
        for thread in threads:
            thread.join()
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("crash test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
