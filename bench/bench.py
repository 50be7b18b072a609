# SPDX-License-Identifier: GPL-3.0-or-later
"""Times drav-convert on generated workloads and compares it with a numpy
conversion and with dd writing as many bytes as the document holds.

Run through bench/run.sh, which builds the project first and installs what the
workloads need (h5repack for the compressed one).
"""
import argparse
import filecmp
import os
import platform
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

WORKLOADS = {
    "a": dict(label="4 channels x 30 sweeps x 200,000 samples", channels=4, sweeps=30, samples=200_000),
    "b": dict(label="4 channels x 1 sweep x 72,000,000 samples (1 h at 20 kHz)", channels=4, sweeps=1,
              samples=72_000_000),
    "c": dict(label="2 channels x 2,000 sweeps x 1,000 samples", channels=2, sweeps=2000, samples=1000),
    # An archive repacked to save space: gzip level 1, one chunk per sweep.
    "d": dict(label="4 channels x 1 sweep x 8,000,000 samples, gzip level 1, one chunk per sweep", channels=4,
              sweeps=1, samples=8_000_000, repack=["-f", "GZIP=1", "-l", "/sweep_0001/analogScans:CHUNK=4x8000000"]),
    "e": dict(label="2 channels x 20,000 sweeps x 2 samples", channels=2, sweeps=20000, samples=2),
    # The window's preview of one long sweep, 1920 pixel columns wide.
    "f": dict(label="preview of 4 channels x 1 sweep x 10,000,000 samples, 1920 columns", channels=4, sweeps=1,
              samples=10_000_000, preview=1920),
    # One chunk spanning all the channels, against one chunk per channel of
    # the same samples: each chunk is to be inflated once either way.
    "g": dict(label="16 channels x 1 sweep x 4,000,000 samples, gzip level 1, chunks of 16 x 65,536", channels=16,
              sweeps=1, samples=4_000_000, repack=["-f", "GZIP=1", "-l", "/sweep_0001/analogScans:CHUNK=16x65536"],
              baseline=["-f", "GZIP=1", "-l", "/sweep_0001/analogScans:CHUNK=1x65536"]),
    "h": dict(label="1,024 channels x 1 sweep x 20,000 samples, gzip level 1, chunks of 1,024 x 1,000",
              channels=1024, sweeps=1, samples=20_000,
              repack=["-f", "GZIP=1", "-l", "/sweep_0001/analogScans:CHUNK=1024x1000"],
              baseline=["-f", "GZIP=1", "-l", "/sweep_0001/analogScans:CHUNK=1x1000"]),
    # Recordings under 1 MB whose stimulus libraries are hostile, each
    # converted with every option and previewed.
    "i": dict(label="hostile stimulus libraries, --stimulus --details --digital", hostile=True),
    # drav-convert --watch: idle on a folder of 100,000 entries (50,000
    # recordings already converted and their documents), then a recording
    # written into it.
    "w": dict(label="watching a folder of 100,000 entries", channels=2, sweeps=3, samples=20_000, watch=50_000),
}
PREVIEW_LIMIT = 0.5  # s
BASELINE_RATIO = 1.5
HOSTILE_TIME = 2.0  # s
HOSTILE_MEMORY = 200  # MB
WATCH_IDLE = 60  # s measured
WATCH_SETTLE = 3  # s, the default

MiB = 1 << 20
MEMORY_LIMIT = 64  # MiB


def verdict(met):
    return "met" if met else "NOT met"


def run(command):
    """Runs a command; returns (wall seconds, peak resident memory in MiB)."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(command))
    return wall, usage.ru_maxrss / 1024.0


def fresh(*paths):
    """Before each timed run: the outputs of the last one removed and every
    file on the disk, so that no run pays for another's files."""
    def prepare():
        for path in paths:
            if os.path.exists(path):
                os.remove(path)
        os.sync()
    return prepare


def measure(jobs, runs):
    """Runs each (command, prepare) job in turn, runs times over, so that the
    jobs compared see the same load. Gives, per job, the median and fastest
    wall time and the peak memory of its runs, and each run's wall time."""
    results = [[] for _ in jobs]
    for _ in range(runs):
        for outcomes, (command, prepare) in zip(results, jobs):
            prepare()
            outcomes.append(run(command))
    figures = [(statistics.median(wall for wall, _ in outcomes), min(wall for wall, _ in outcomes),
                max(rss for _, rss in outcomes)) for outcomes in results]
    return figures, [[wall for wall, _ in outcomes] for outcomes in results]


def preview(args, key, workload, source):
    """Asks a worker for the sweep's preview as the window does, runs times
    after a first request that starts the worker."""
    bench = os.path.join(args.build, "bench", "drav-preview-bench")
    convert = os.path.join(args.build, "cli", "drav-convert")
    output = subprocess.run([bench, convert, source, str(workload["preview"]), str(args.runs)], check=True,
                            capture_output=True, text=True).stdout.split()
    figures = dict(zip(output[::2], output[1::2]))
    median = float(figures["median"])
    first = float(figures["first"])
    print(f"({key}) {workload['label']}")
    print(f"    {figures['strips']} strips of {int(figures['samples']):,} samples: {median:.3f} s median from request "
          f"to answer ({float(figures['slowest']):.3f} s slowest), {first:.3f} s for the first (worker started); "
          f"worker peak memory {float(figures['worker_peak_mib']):.1f} MiB")
    print(f"    -> target under {PREVIEW_LIMIT} s: {verdict(max(median, first) < PREVIEW_LIMIT)}; peak memory under "
          f"{MEMORY_LIMIT} MiB: {verdict(float(figures['worker_peak_mib']) < MEMORY_LIMIT)}")
    print()


def process_cpu(pid):
    """The processor time of a process and its children so far, in seconds."""
    total = 0
    for task in [pid] + children(pid):
        try:
            with open(f"/proc/{task}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / os.sysconf("SC_CLK_TCK")


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as listed:
            return [int(child) for child in listed.read().split()]
    except OSError:
        return []


def memory(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def watch(args, key, convert, workload, source):
    """Starts drav-convert --watch on a folder of many entries, measures its
    processor time and memory while idle, then how long after a recording is
    written its document is there."""
    folder = os.path.join(args.data, "watched")
    count = workload["watch"]
    if not os.path.isdir(folder) or len(os.listdir(folder)) < 2 * count:
        os.makedirs(folder, exist_ok=True)
        old = time.time() - 3600
        os.utime(source, (old, old))
        for index in range(count):
            name = os.path.join(folder, f"cell_{index:06d}")
            if not os.path.exists(name + ".h5"):
                os.link(source, name + ".h5")
            with open(name + ".dvlt", "w"):
                pass
    process = subprocess.Popen([convert, "--watch", folder], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    started = time.perf_counter()
    # The documents are up to date: every recording is skipped first.
    separators = 0
    while separators < count:
        line = process.stdout.readline()
        if not line:
            sys.exit("drav-convert --watch ended early")
        separators += line == b"------\n"
    start_time = time.perf_counter() - started
    # Lines are read from here on by a thread, so that the pipe never fills.
    import threading
    threading.Thread(target=lambda: process.stdout.read(), daemon=True).start()
    time.sleep(5)
    before = process_cpu(process.pid)
    time.sleep(WATCH_IDLE)
    idle = (process_cpu(process.pid) - before) / WATCH_IDLE
    rss, peak = memory(process.pid, "VmRSS"), memory(process.pid, "VmHWM")
    delays = []
    with open(source, "rb") as recording:
        data = recording.read()
    for run in range(args.runs):
        name = os.path.join(folder, f"new_{run}.h5")
        document = name[:-3] + ".dvlt"
        for path in (name, document):
            if os.path.exists(path):
                os.remove(path)
        with open(name, "wb") as written:
            written.write(data)
        done = time.perf_counter()
        while not os.path.exists(document) and time.perf_counter() - done < 30:
            time.sleep(0.01)
        delays.append(time.perf_counter() - done)
        os.remove(name)
        os.remove(document)
        time.sleep(1)
    process.send_signal(2)
    process.wait(30)
    delay = statistics.median(delays)
    print(f"({key}) {workload['label']}: {count:,} recordings already converted and their documents")
    print(f"    start (each recording skipped): {start_time:.1f} s")
    print(f"    idle for {WATCH_IDLE} s: {idle * 100:.2f} % of one core (target < 1 %: {verdict(idle < 0.01)}); "
          f"memory {rss:.1f} MiB, {peak:.1f} MiB at most since the start (target < 50 MiB: {verdict(peak < 50)})")
    print(f"    a recording written: its document there {delay:.2f} s later, median of {len(delays)} "
          f"(slowest {max(delays):.2f} s; target <= the settling time + 1 s = {WATCH_SETTLE + 1} s: "
          f"{verdict(max(delays) <= WATCH_SETTLE + 1)})\n")


def hostile(args, key, workload, make, convert):
    """Each hostile shape: the tool's conversion with every option and the
    worker's preview (the window's conversions and previews run in such a
    worker), in time and peak memory."""
    shapes = " ".join(subprocess.run([make, "--help"], check=True, capture_output=True, text=True).stdout.split())
    names = shapes.split("hostile in the named way:", 1)[1].split(".", 1)[0]
    names = [name.strip() for name in names.split(",") if name.strip()]
    bench = os.path.join(args.build, "bench", "drav-preview-bench")
    print(f"({key}) {workload['label']}")
    for name in names:
        source = os.path.join(args.data, f"hostile_{name}.h5")
        if not os.path.exists(source):
            subprocess.run([make, "--hostile-stimulus", name, source], check=True)
        target = source[:-3] + ".dvlt"
        figures, _ = measure([([convert, "--stimulus", "--details", "--digital", source], fresh(target))], args.runs)
        wall, _, rss = figures[0]
        output = subprocess.run([bench, "--all-options", convert, source, "1920", str(args.runs)], check=True,
                                capture_output=True, text=True).stdout.split()
        figures = dict(zip(output[::2], output[1::2]))
        worker = float(figures["worker_peak_mib"])
        slowest = max(float(figures["median"]), float(figures["first"]))
        met = wall < HOSTILE_TIME and rss * MiB < HOSTILE_MEMORY * 1e6 and slowest < HOSTILE_TIME \
            and worker * MiB < HOSTILE_MEMORY * 1e6
        print(f"    {name} ({os.path.getsize(source) / 1e6:.2f} MB): drav-convert {wall:.3f} s, {rss:.1f} MiB; "
              f"preview {slowest:.3f} s, worker {worker:.1f} MiB -> under {HOSTILE_TIME} s and {HOSTILE_MEMORY} MB: "
              f"{verdict(met)}")
        if os.path.exists(target):
            os.remove(target)
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--data", default=os.path.join(HERE, "..", "build", "bench-data"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("workloads", nargs="*", default=sorted(WORKLOADS))
    args = parser.parse_args()

    convert = os.path.join(args.build, "cli", "drav-convert")
    make = os.path.join(args.build, "generator", "drav-make-recording")
    os.makedirs(args.data, exist_ok=True)
    # Keep the benchmark's conversions out of the user's converted-files count.
    os.environ["XDG_CONFIG_HOME"] = os.path.join(args.data, "config")
    print(f"machine: {platform.machine()}, {os.cpu_count()} cores, {platform.platform()}")
    print("load average before the runs: " + ", ".join(f"{load:.2f}" for load in os.getloadavg()))
    print(f"runs per figure: {args.runs} (median wall time; peak memory is the largest of the runs;")
    print("each run writes a new file: the last run's output is removed and the disk synced first;")
    print("the commands compared within a workload run in turn, so that they see the same load)\n")

    for key in args.workloads:
        workload = WORKLOADS[key]
        if "hostile" in workload:
            hostile(args, key, workload, make, convert)
            continue
        source = os.path.join(args.data, f"workload_{key}.h5")
        target = source[:-3] + ".dvlt"
        # A repacked workload is made from the same recording stored as
        # recorded, which is also converted for comparison.
        plain = source[:-3] + ".plain.h5" if "repack" in workload else source
        if not os.path.exists(plain):
            subprocess.run([make, "--channels", str(workload["channels"]), "--sweeps", str(workload["sweeps"]),
                            "--samples", str(workload["samples"]), plain], check=True)
        if plain != source and not os.path.exists(source):
            subprocess.run(["h5repack"] + workload["repack"] + [plain, source], check=True)
        baseline = source[:-3] + ".baseline.h5"
        if "baseline" in workload and not os.path.exists(baseline):
            subprocess.run(["h5repack"] + workload["baseline"] + [plain, baseline], check=True)
        if "preview" in workload:
            preview(args, key, workload, source)
            continue
        if "watch" in workload:
            watch(args, key, convert, workload, source)
            continue
        runs = args.runs if key not in "bdg" else max(1, min(args.runs, 3))
        jobs = [([convert, source], fresh(target))]
        if "baseline" in workload:
            jobs.append(([convert, baseline], fresh(baseline[:-3] + ".dvlt")))
        elif plain != source:
            plain_target = plain[:-3] + ".dvlt"
            jobs.append(([convert, plain], fresh(plain_target)))
        if key == "a":
            # The same recording with an output playing a sine in every sweep,
            # converted without and with its stimulus columns.
            stimulated = source[:-3] + ".stimulus.h5"
            stimulated_target = stimulated[:-3] + ".dvlt"
            if not os.path.exists(stimulated):
                subprocess.run([make, "--channels", str(workload["channels"]), "--sweeps", str(workload["sweeps"]),
                                "--samples", str(workload["samples"]), "--stimulus", stimulated], check=True)
            jobs += [([convert, stimulated], fresh(stimulated_target)),
                     ([convert, "--stimulus", stimulated], fresh(stimulated_target))]
            # dd writes as many bytes as the document holds, known from a
            # conversion before the timed ones.
            subprocess.run([convert, source], check=True, stdout=subprocess.DEVNULL)
            blocks = (os.path.getsize(target) + MiB - 1) // MiB
            zeros = source[:-3] + ".zeros"
            dd = ["dd", "if=/dev/zero", f"of={zeros}", "bs=1M", f"count={blocks}"]
            reference = source[:-3] + ".numpy.bin"
            # The document reaches the disk before it replaces its target; dd
            # alone only fills the page cache.
            jobs += [(dd + ["conv=fdatasync"], fresh(zeros)), (dd, fresh(zeros)),
                     ([sys.executable, os.path.join(HERE, "numpy_convert.py"), source, reference], fresh(reference))]
        figures, walls = measure(jobs, runs)
        wall, fastest, rss = figures[0]
        size = os.path.getsize(target)
        samples = workload["channels"] * workload["sweeps"] * workload["samples"]
        print(f"({key}) {workload['label']}")
        print(f"    drav-convert: {wall:.3f} s median ({fastest:.3f} s fastest), "
              f"{size / 1e6 / wall:.0f} MB/s out, {samples / 1e6 / wall:.1f} M samples/s, "
              f"peak memory {rss:.1f} MiB, document {size / 1e6:.1f} MB")
        if "baseline" in workload:
            base_wall, _, base_rss = figures[1]
            same = filecmp.cmp(target, baseline[:-3] + ".dvlt", shallow=False)
            os.remove(baseline[:-3] + ".dvlt")
            print(f"    one chunk per channel: {base_wall:.3f} s median, peak memory {base_rss:.1f} MiB, "
                  f"{'the same' if same else 'NOT the same'} document")
            print(f"    -> {wall / base_wall:.2f} x its time (target <= {BASELINE_RATIO}: "
                  f"{verdict(wall <= BASELINE_RATIO * base_wall)})")
        elif plain != source:
            plain_wall, _, plain_rss = figures[1]
            same = filecmp.cmp(target, plain_target, shallow=False)
            os.remove(plain_target)
            # The chunk as stored, compressed: the file holds little else.
            chunk = os.path.getsize(source) / MiB
            print(f"    stored as recorded (chunks of 1 s, uncompressed): {plain_wall:.3f} s median, "
                  f"peak memory {plain_rss:.1f} MiB, {'the same' if same else 'NOT the same'} document")
            print(f"    -> {wall / plain_wall:.2f} x the uncompressed time (target <= 2.5: "
                  f"{verdict(wall <= 2.5 * plain_wall)}); peak memory target: at most {MEMORY_LIMIT} MiB plus "
                  f"the compressed chunk ({chunk:.1f} MiB) -> {verdict(rss <= MEMORY_LIMIT + chunk)}")
        if key == "a":
            (plain_wall, _, _), (stimulus_wall, _, stimulus_rss) = figures[1:3]
            (synced_wall, _, _), (dd_wall, _, _), (numpy_wall, _, numpy_rss) = figures[3:]
            stimulus_size = os.path.getsize(stimulated_target)
            os.remove(stimulated_target)
            # The option writes a fifth column per sweep: its cost is what it
            # adds beyond the time of writing those bytes.
            per_byte = (stimulus_wall / stimulus_size) / (plain_wall / size) - 1
            print(f"    with an output's stimulus: {plain_wall:.3f} s without --stimulus, {stimulus_wall:.3f} s with "
                  f"(+{(stimulus_wall / plain_wall - 1) * 100:.1f} %, document {stimulus_size / 1e6:.1f} MB, "
                  f"+{(stimulus_size / size - 1) * 100:.1f} %; peak memory {stimulus_rss:.1f} MiB) "
                  f"-> {per_byte * 100:+.1f} % per byte written (target < 5 %: {verdict(per_byte < 0.05)})")
            os.remove(zeros)
            os.remove(reference)
            # The disk's pace drifts from round to round; the ratio within
            # each round, the two run one after the other, drifts less.
            per_round = statistics.median(tool / synced for tool, synced in zip(walls[0], walls[3]))
            print(f"    dd {blocks} MiB conv=fdatasync: {synced_wall:.3f} s median "
                  f"-> drav-convert takes {wall / synced_wall:.2f} x its time "
                  f"(target <= 1.15: {verdict(wall <= 1.15 * synced_wall)}; "
                  f"the rounds' own ratios: median {per_round:.2f})")
            print(f"    dd {blocks} MiB (page cache only): {dd_wall:.3f} s median "
                  f"-> drav-convert takes {wall / dd_wall:.2f} x its time")
            print(f"    numpy/h5py:   {numpy_wall:.3f} s median, peak memory {numpy_rss:.1f} MiB "
                  f"-> drav-convert takes {wall / numpy_wall:.2f} x its time "
                  f"(target <= 0.3: {verdict(wall <= 0.3 * numpy_wall)})")
        if key in "be":
            print(f"    peak memory target: under {MEMORY_LIMIT} MiB -> {verdict(rss < MEMORY_LIMIT)}")
        os.remove(target)
        print()


if __name__ == "__main__":
    main()
