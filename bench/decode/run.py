#!/usr/bin/env python3
"""The fixed cost of the first decode: `pulsewright bpm` on a 1-second MP3, in CPU seconds, against
references measured in the same run: the loading of the decoder module alone (dlopen, in this
process), FFmpeg's own command decoding the same file, and `pulsewright bpm` on a 10-second file
(so the cost per second of audio shows apart from the fixed cost).

    bench/decode/run.py path/to/pulsewright [--runs 9]

Needs ffmpeg (to make the files). Print the machine's load with the figures.
"""
import argparse
import ctypes
import os
import pathlib
import resource
import statistics
import subprocess
import tempfile
import time


def child_cpu(argv, env=None):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    binary = pathlib.Path(args.binary).resolve()
    module = binary.parent.parent / "lib" / "libpulsewright-decode.so"
    with tempfile.TemporaryDirectory() as work:
        files = {}
        for seconds in (1, 10):
            path = os.path.join(work, f"{seconds}s.mp3")
            # Clicks at 120 BPM, so the run measures a tempo as it would on music.
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            f"aevalsrc='if(lt(mod(t,0.5),0.01),sin(2*PI*1000*t),0)':d={seconds}:s=44100",
                            "-ac", "2", path], check=True)
            files[seconds] = path

        def bpm(seconds):
            samples = []
            for run in range(args.runs):
                data = os.path.join(work, f"data-{seconds}-{run}")  # fresh: nothing known
                samples.append(child_cpu([str(binary), "bpm", files[seconds], "--data-dir", data]))
            return statistics.median(samples)

        one = bpm(1)
        ten = bpm(10)
        ffmpeg = statistics.median(
            child_cpu(["ffmpeg", "-loglevel", "error", "-i", files[1], "-f", "null", "-"])
            for _ in range(args.runs))
        start = time.process_time()
        ctypes.CDLL(str(module), mode=os.RTLD_NOW | os.RTLD_LOCAL)
        load = time.process_time() - start
        libraries = sum(1 for line in subprocess.run(["ldd", str(module)], capture_output=True,
                                                     text=True).stdout.splitlines() if "=>" in line)
        per_second = (ten - one) / 9
        print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores, "
              f"median of {args.runs} runs, CPU seconds")
        print(f"  pulsewright bpm, 1-second file:   {one:.3f}")
        print(f"  pulsewright bpm, 10-second file:  {ten:.3f}  ({per_second:.4f} a second of audio)")
        print(f"  fixed cost (1 s run less 1 s of audio): {one - per_second:.3f}  (goal 0.050)")
        print(f"  of which loading the decoder module:    {load:.3f}  ({libraries} shared libraries)")
        print(f"  ffmpeg decoding the 1-second file:      {ffmpeg:.3f}")


if __name__ == "__main__":
    main()
