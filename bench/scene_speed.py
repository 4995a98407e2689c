#!/usr/bin/env python3
"""The whole command line against POV-Ray on grids of tessellated spheres.

    scene_speed.py VEMRA [--sizes 1e4,1e5,1e6] [--threads 1,2,4,8,15]
                         [--quality standard|preview|presentation] [--repeat N]
                         [--before VEMRA] [--timeline DIR] [--work DIR]
                         [--json-bench PROGRAM] [--keep]

For each size, a grid of UV spheres (224 triangles each) before a wall, lit by one
point light and the model's sun and seen in a 640 x 480 view, is written as a JSON
model (every triangle one face) and as a POV-Ray scene holding the same triangles as
one mesh2. The command always adds the model's sun as a second light casting
shadows, so the POV-Ray scene has it too: a parallel light from the sun's direction,
shadows on. For each thread count the JSON model is rendered with `VEMRA render MODEL
--quality Q --threads N`, the POV-Ray scene with `povray +W640 +H480 +A0.3 +WTN`; each
run's wall time and peak resident memory (the child's maximum RSS as the kernel counts
it; the scenes are written by another child, so that the runs start from a small
process) are reported (a count of 0 leaves both programs their default number of
threads); with --repeat N each pair is run N times, the two programs alternating, and
the medians are reported. Each row has the speed-up against the size's one-thread
run, the memory each thread beyond the first adds per triangle, and the ratios to
POV-Ray's. Without `povray` on the path the anchor is skipped, and the table says
so. With --before, another build of the command (the one a change started from) is
run too, before VEMRA in each round of the alternation, and has a row of its own
beside the same POV-Ray runs: rows marked "before" and "after".

With --timeline, every render is also watched: every 10 ms the threads of the child
are read from /proc (how many ran since the last look) with its resident memory, and
the lines it writes with --verbose are stamped as they come;
DIR/timeline-SIZE-THREADS.txt gets the stages (from one stamped line to the next: wall
time, the threads busy on average and the most memory resident at a look) and the
samples.

With --json-bench, the JSON reading benchmark is run on the largest size's file.
"""
import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

WIDTH, HEIGHT = 640, 480
SEGMENTS, RINGS = 16, 8  # 2 * 16 * 7 = 224 triangles a sphere
RADIUS, SPACING = 0.4, 1.0
EYE_DISTANCE = 1.6  # times the grid's width
FOV = 35.0
SUN = (-0.4, -0.6, 0.7)  # towards the sun, the model's "sun" "direction"


def sphere_triangles(cx, cy, cz):
    """The triangles of one sphere, each three points, turned outwards."""
    def point(ring, seg):
        theta = math.pi * ring / RINGS
        phi = 2 * math.pi * seg / SEGMENTS
        return (cx + RADIUS * math.sin(theta) * math.cos(phi), cy + RADIUS * math.sin(theta) * math.sin(phi),
                cz + RADIUS * math.cos(theta))
    tris = []
    for ring in range(RINGS):
        for seg in range(SEGMENTS):
            a, b = point(ring, seg), point(ring, seg + 1)
            c, d = point(ring + 1, seg), point(ring + 1, seg + 1)
            if ring > 0:
                tris.append((a, c, b))
            if ring < RINGS - 1:
                tris.append((b, c, d))
    return tris


def layout(triangles):
    """Sphere centres for about `triangles` triangles: columns along x, rows along z."""
    per = 2 * SEGMENTS * (RINGS - 1)
    count = max(1, round(triangles / per))
    cols = max(1, math.ceil(math.sqrt(count)))
    rows = math.ceil(count / cols)
    centres = [((i % cols - (cols - 1) / 2) * SPACING, 0.0, (i // cols) * SPACING + RADIUS) for i in range(count)]
    return centres, cols, rows


def camera(cols, rows):
    size = max(cols, rows) * SPACING
    target = (0.0, 0.0, rows * SPACING / 2)
    eye = (size * 0.3, -size * EYE_DISTANCE, target[2] + size * 0.25)
    return eye, target, size


def fmt(v):
    return "%.6g" % v


def write_scene(triangles, json_path, pov_path):
    centres, cols, rows = layout(triangles)
    eye, target, size = camera(cols, rows)
    wall_y = SPACING
    half = size * 1.5
    top = rows * SPACING + size
    light = (eye[0] + size * 0.2, eye[1] * 0.5, top)
    count = 0
    with open(json_path, "w") as j, open(pov_path, "w") as p:
        j.write('{"version": "6.4.112", "layers": [{"name": "Layer0"}],\n')
        j.write(' "materials": [{"name": "Ball", "color": [200, 60, 40]}, {"name": "Wall", "color": [180, 180, 180]},'
                ' {"name": "Brass", "color": [181, 140, 60]}],\n')
        j.write(' "definitions": [{"name": "Lamp", "entities": {"faces": ['
                '{"outer": [[-0.1,-0.1,0],[0.1,-0.1,0],[0.1,0.1,0],[-0.1,0.1,0]], "front": "Brass"}]}}],\n')
        j.write(' "entities": {\n  "faces": [\n')
        wall = [(-half, wall_y, 0), (half, wall_y, 0), (half, wall_y, top), (-half, wall_y, top)]
        j.write('   {"outer": [%s], "front": "Wall", "back": "Wall"}' %
                ",".join("[%s]" % ",".join(fmt(c) for c in q) for q in wall))
        vertices, faces = [], []
        for (cx, cy, cz) in centres:
            for tri in sphere_triangles(cx, cy, cz):
                j.write(',\n   {"outer": [%s], "front": "Ball"}' %
                        ",".join("[%s]" % ",".join(fmt(c) for c in q) for q in tri))
                base = len(vertices)
                vertices.extend(tri)
                faces.append((base, base + 1, base + 2))
                count += 1
        j.write('\n  ],\n  "instances": [{"definition": "Lamp", "transform": [1,0,0,0, 0,1,0,0, 0,0,-1,0, %s,%s,%s,1],\n'
                '   "attributes": {"corvane": {"light": "Point Light", "lightintensity": %s, "lightdimmer": 100,'
                ' "lightcolr": 255, "lightcolg": 255, "lightcolb": 255, "version": 130}}}]\n },\n' %
                (fmt(light[0]), fmt(light[1]), fmt(light[2]), fmt(1200 * (size / 10) ** 2)))
        j.write(' "options": {"RenderingOptions": {"BackgroundColor": 16777215, "DrawGround": 0, "DrawHorizon": 1},'
                ' "UnitsOptions": {"LengthUnit": 4}},\n')
        j.write(' "camera": {"eye": [%s], "target": [%s], "up": [0, 0, 1], "fov": %s, "width": 20, "height": 15},\n' %
                (",".join(fmt(c) for c in eye), ",".join(fmt(c) for c in target), fmt(FOV)))
        j.write(' "view": [%d, %d],\n "sun": {"latitude": 51.5, "longitude": 0, "north": 0,'
                ' "time": [2024, 6, 21, 14, 0, 0, 0], "direction": [%s]},\n "selection": []\n}\n' %
                (WIDTH, HEIGHT, ", ".join(fmt(c) for c in SUN)))
        # POV-Ray: its y is up; the model's (x, y, z) is written as <x, z, y>.
        def v(q):
            return "<%s,%s,%s>" % (fmt(q[0]), fmt(q[2]), fmt(q[1]))
        p.write("#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\nbackground { rgb 1 }\n")
        p.write("camera { perspective location %s look_at %s angle %s right x*%d/%d }\n" %
                (v(eye), v(target), fmt(FOV * WIDTH / HEIGHT), WIDTH, HEIGHT))
        p.write("light_source { %s color rgb 1 }\n" % v(light))
        # The sun: parallel rays along SUN, from a point outside the scene's box.
        length = math.sqrt(sum(c * c for c in SUN))
        far = 4 * (size + top)
        sun = tuple(t + far * c / length for t, c in zip(target, SUN))
        p.write("light_source { %s color rgb 1 parallel point_at %s }\n" % (v(sun), v(target)))
        p.write("polygon { 4, %s pigment { rgb 0.7 } }\n" % ", ".join(v(q) for q in wall))
        p.write("mesh2 {\n vertex_vectors { %d,\n" % len(vertices))
        for q in vertices:
            p.write("  %s\n" % v(q))
        p.write(" }\n face_indices { %d,\n" % len(faces))
        for f in faces:
            p.write("  <%d,%d,%d>\n" % f)
        p.write(" }\n pigment { rgb <0.78, 0.24, 0.16> }\n}\n")
    return count


TICK = 0.01  # seconds between two looks at a watched child's threads
FOLD = 0.02  # lines closer than this to the stage's first open no stage of their own


def thread_ticks(pid):
    """CPU ticks (user + system) of every thread of a process, by thread id."""
    ticks = {}
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return ticks
    for tid in tasks:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        ticks[tid] = int(fields[11]) + int(fields[12])  # utime, stime
    return ticks


PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024


def resident_kib(pid):
    """The resident memory of a process in KiB, 0 once it is gone."""
    try:
        with open("/proc/%d/statm" % pid) as f:
            return int(f.read().split()[1]) * PAGE_KIB
    except (OSError, IndexError, ValueError):
        return 0


class Watch:
    """The busy threads of a child over time and the stamped lines it writes."""

    def __init__(self, child, start):
        self.child, self.start = child, start
        self.ended = threading.Event()  # set once the child is reaped (by run alone)
        self.samples = []  # (seconds, busy threads, live threads, resident KiB)
        self.lines = []  # (seconds, text)
        self.hz = os.sysconf("SC_CLK_TCK")
        self.reader = threading.Thread(target=self.read_lines, daemon=True)
        self.reader.start()
        self.sampler = threading.Thread(target=self.sample, daemon=True)
        self.sampler.start()

    def read_lines(self):
        for raw in self.child.stderr:
            self.lines.append((time.monotonic() - self.start, raw.decode(errors="replace").rstrip()))

    def sample(self):
        before, then = thread_ticks(self.child.pid), time.monotonic()
        while not self.ended.is_set():
            time.sleep(TICK)
            now_ticks, now = thread_ticks(self.child.pid), time.monotonic()
            used = sum(max(0, t - before.get(tid, 0)) for tid, t in now_ticks.items())
            busy = used / self.hz / max(now - then, 1e-6)
            if now_ticks:
                self.samples.append((now - self.start, busy, len(now_ticks), resident_kib(self.child.pid)))
            before, then = now_ticks, now

    def stages(self, wall):
        """(start, seconds, busy threads on average, most resident MB, the line that opened
        the stage)."""
        marks = [(0.0, "(start)")]
        for t, text in self.lines:
            # Lines that come together (the modules' start-up notes) open one stage.
            if text.strip() and t - marks[-1][0] >= FOLD:
                marks.append((t, text))
        marks.append((wall, "(end)"))
        out = []
        for (t0, text), (t1, _) in zip(marks, marks[1:]):
            inside = [(b, kib) for t, b, _, kib in self.samples if t0 < t <= t1]
            busy = sum(b for b, _ in inside) / len(inside) if inside else float("nan")
            resident = max(kib for _, kib in inside) / 1024.0 if inside else float("nan")
            out.append((t0, t1 - t0, busy, resident, text))
        return out

    def write(self, path, wall):
        with open(path, "w") as f:
            f.write("%8s %8s %6s %8s  %s\n" % ("start s", "wall s", "busy", "peak MB", "stage (the line that opened it)"))
            for t0, dt, busy, resident, text in self.stages(wall):
                f.write("%8.3f %8.3f %6.2f %8.1f  %s\n" % (t0, dt, busy, resident, text[:120]))
            f.write("\n%8s %6s %6s %8s\n" % ("time s", "busy", "live", "MB"))
            for t, busy, live, kib in self.samples:
                f.write("%8.3f %6.2f %6d %8.1f\n" % (t, busy, live, kib / 1024.0))


def run(args, cwd=None, watch=False):
    """Wall seconds and peak resident KiB of one child, its exit status, and its watch."""
    with tempfile.TemporaryFile() as log:
        start = time.monotonic()
        child = subprocess.Popen(args, cwd=cwd, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE if watch else log)
        watcher = Watch(child, start) if watch else None
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
        code = child.returncode = os.waitstatus_to_exitcode(status)
        if watcher:
            watcher.ended.set()
            watcher.reader.join()
            watcher.sampler.join()
            err = "\n".join(text for _, text in watcher.lines)
        else:
            log.seek(0)
            err = log.read().decode(errors="replace")
    if code != 0:
        sys.stderr.write("%s: status %d\n%s\n" % (" ".join(args), code, err[-2000:]))
    return wall, usage.ru_maxrss, code, watcher


def median_run(runs):
    """The run of median wall time (the lower middle of an even count) with the median
    peak memory of all runs; the status is the first failure's, if any."""
    by_time = sorted(runs, key=lambda r: r[0])
    middle = by_time[(len(runs) - 1) // 2]
    memory = sorted(r[1] for r in runs)[(len(runs) - 1) // 2]
    failed = [r[2] for r in runs if r[2] != 0]
    return middle[0], memory, failed[0] if failed else 0, middle[3]


def thread_counts(text):
    counts = [int(t) for t in text.split(",")]
    if any(t < 0 or t > 64 for t in counts):
        raise argparse.ArgumentTypeError("thread counts are whole numbers from 0 (the default) to 64")
    return counts


def per_thread_bytes(peak_kib, one_kib, threads, triangles):
    """The memory each thread beyond the first adds per triangle, in bytes."""
    if one_kib is None or threads < 2:
        return "-"
    return "%.0f" % ((peak_kib - one_kib) * 1024.0 / (threads - 1) / triangles)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--write":
        print(write_scene(int(sys.argv[2]), sys.argv[3], sys.argv[4]))
        return
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("vemra")
    ap.add_argument("--sizes", default="1e4,1e5,1e6")
    ap.add_argument("--threads", type=thread_counts, default=[1],
                    help="thread counts, comma-separated; 0 runs the command's default")
    ap.add_argument("--quality", choices=["preview", "standard", "presentation"], default="standard")
    ap.add_argument("--repeat", type=int, default=1, metavar="N",
                    help="runs of each program per row, alternating; the medians are reported")
    ap.add_argument("--before", metavar="VEMRA", help="another build of the command, run alternating with VEMRA")
    ap.add_argument("--timeline", metavar="DIR", help="watch every render and write its timeline into DIR")
    ap.add_argument("--work", default="/tmp/vemra-scene-speed")
    ap.add_argument("--json-bench", help="the JSON reading benchmark program, run on the largest file")
    ap.add_argument("--keep", action="store_true", help="keep the scene files and pictures")
    opts = ap.parse_args()
    if opts.repeat < 1:
        ap.error("--repeat needs at least one run")
    os.makedirs(opts.work, exist_ok=True)
    if opts.timeline:
        os.makedirs(opts.timeline, exist_ok=True)
    povray = shutil.which("povray")
    if not povray:
        print("povray is not installed: the POV-Ray anchor is skipped")
    sizes = [int(float(s)) for s in opts.sizes.split(",")]
    print("quality %s; medians of %d alternating runs; speed-up against the size's one-thread run; B/thr/tri: "
          "bytes each thread beyond the first adds per triangle" % (opts.quality, opts.repeat))
    builds = [("before", opts.before), ("after", opts.vemra)] if opts.before else [("", opts.vemra)]
    print("%10s %4s %6s %9s %9s %8s %10s %9s %9s %8s %8s %8s" % (
        "triangles", "thr", "build", "vemra s", "vemra MB", "speed-up", "B/thr/tri", "povray s", "povray MB",
        "speed-up", "time x", "memory x"))
    largest = None
    for n in sizes:
        json_path = os.path.join(opts.work, "spheres-%d.json" % n)
        pov_path = os.path.join(opts.work, "spheres-%d.pov" % n)
        # Written by a child process: a child's peak resident memory counts what it took
        # over from the process that started it, so the runs are started from a small one.
        made = subprocess.run([sys.executable, __file__, "--write", str(n), json_path, pov_path],
                              check=True, capture_output=True, text=True)
        count = int(made.stdout)
        largest = json_path
        one = {}  # the one-thread run's time and memory, each build's and POV-Ray's
        for threads in opts.threads:
            commands = []
            for build, program in builds:
                out = os.path.join(opts.work, "spheres-%d-%d%s.png" % (n, threads, "-" + build if build else ""))
                # 0: the command's own default number of threads (and POV-Ray's).
                command = [program, "render", json_path, "--quality", opts.quality, "-o", out]
                if threads:
                    command += ["--threads", str(threads)]
                if opts.timeline:
                    command.append("--verbose")
                commands.append(command)
            pov = None
            if povray:
                pov = [povray, "-D", "-V", "+W%d" % WIDTH, "+H%d" % HEIGHT, "+A0.3", "+I" + pov_path,
                       "+O" + os.path.join(opts.work, "spheres-%d-%d-pov.png" % (n, threads))]
                if threads:
                    pov.append("+WT%d" % threads)
            vemra_runs, pov_runs = [[] for _ in builds], []
            for _ in range(opts.repeat):
                for runs, command in zip(vemra_runs, commands):
                    runs.append(run(command, watch=bool(opts.timeline)))
                if pov:
                    pov_runs.append(run(pov))
            if pov:
                pt, pm, pc, _ = median_run(pov_runs)
                if threads == 1:
                    one["povray"] = (pt, pm)
                pbase = one.get("povray")
            for (build, _), runs in zip(builds, vemra_runs):
                vt, vm, vc, watch = median_run(runs)
                if watch:
                    watch.write(os.path.join(opts.timeline, "timeline-%d-%d%s.txt" %
                                             (n, threads, "-" + build if build else "")), vt)
                if threads == 1:
                    one[build] = (vt, vm)
                base = one.get(build)
                row = "%10d %4d %6s %9.2f %9.1f %8s %10s" % (
                    count, threads, build or "-", vt, vm / 1024, "%.2f" % (base[0] / vt) if base else "-",
                    per_thread_bytes(vm, base[1] if base else None, threads, count))
                if pov:
                    row += " %9.2f %9.1f %8s %8.2f %8.2f" % (
                        pt, pm / 1024, "%.2f" % (pbase[0] / pt) if pbase else "-", vt / pt, vm / pm)
                    if pc != 0:
                        row += "   (povray failed)"
                else:
                    row += " %9s %9s %8s %8s %8s" % ("-", "-", "-", "-", "-")
                if vc != 0:
                    row += "   (vemra failed)"
                print(row, flush=True)
        if not opts.keep:
            os.remove(pov_path)
            if n != sizes[-1] or not opts.json_bench:
                os.remove(json_path)
    if opts.json_bench and largest:
        subprocess.run([opts.json_bench, largest], check=False)
        if not opts.keep:
            os.remove(largest)


if __name__ == "__main__":
    main()
