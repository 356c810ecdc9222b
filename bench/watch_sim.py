#!/usr/bin/env python3
"""The cost of a watch (GAINWRIGHT_WATCH=1) over the simulated service.

Another program changes the device file as a SET does (a new file renamed
over the old one), so that changes come faster than any run could make them.
Prints a Markdown table of:
  - idle: context switches of the watch (all its threads) over 10 idle s;
  - burst: 1,000 changes within about a second: the updates printed, and
    whether the last equals what a new run prints;
  - memory and descriptors: resident size and open descriptors before and
    after 10,000 changes;
  - CPU: the watch's CPU time per update, against a one-shot GET of the
    same listing.

    bench/watch_sim.py PROGRAM DEVICE_FILE
"""
import json
import os
import resource
import subprocess
import sys
import threading
import time

import proc_stats

PROGRAM, DEVICES = sys.argv[1], sys.argv[2]
ARGS = ["GET:0:0:-1"]
ENV = dict(os.environ, GAINWRIGHT_DEVICES=DEVICES, GAINWRIGHT_FORMAT="json")


class Watch:
    def __init__(self):
        self.proc = subprocess.Popen([PROGRAM, *ARGS], stdout=subprocess.PIPE,
                                     env=dict(ENV, GAINWRIGHT_WATCH="1"))
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.decode())

    def count(self):
        with self.lock:
            return len(self.lines)

    def last(self):
        with self.lock:
            return self.lines[-1] if self.lines else None

    def wait_for(self, predicate, seconds=30):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if predicate():
                return True
            time.sleep(0.005)
        return False

    def switches(self):
        return sum(proc_stats.switches_by_thread(self.proc.pid).values())

    def rss_kib(self):
        return proc_stats.rss_kib(self.proc.pid)

    def descriptors(self):
        return proc_stats.descriptors(self.proc.pid)

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        self.proc.terminate()
        status = self.proc.wait(10)
        self.reader.join(5)
        return status


def now():
    return subprocess.run([PROGRAM, *ARGS], env=ENV, capture_output=True, check=True).stdout.decode()


with open(DEVICES) as file:
    DOCUMENT = json.load(file)
VOLUME = DOCUMENT["devices"][0]["destinations"][0]["controls"][0]
VOLUME["values"] = ["LEVEL"] * len(VOLUME["values"])
# Made once: a change only puts its level in, so that changes come fast.
TEMPLATE = json.dumps(DOCUMENT).replace('"LEVEL"', "{level}")


def change(level):
    """Replaces the device file with one whose master volume is level (0-65535)."""
    temporary = DEVICES + ".new"
    with open(temporary, "w") as file:
        file.write(TEMPLATE.replace("{level}", str(level)))
    os.rename(temporary, DEVICES)


rows = []
change(1000)

# Idle.
watch = Watch()
watch.wait_for(lambda: watch.count() == 1)
time.sleep(1)
before = watch.switches()
time.sleep(10)
idle = watch.switches() - before
rows.append(("idle: context switches in 10 s", idle, "at most 1"))

# Burst: 1,000 changes within about a second.
start_count = watch.count()
begin = time.monotonic()
for i in range(1000):
    change(2000 + i * 60)
    # Spread over about a second, as a dragged slider would.
    if time.monotonic() - begin < i / 1000:
        time.sleep(i / 1000 - (time.monotonic() - begin))
burst_seconds = time.monotonic() - begin
final = now()
watch.wait_for(lambda: watch.last() == final.replace("\r\n", "\n") or watch.last() == final)
time.sleep(0.5)
updates = watch.count() - start_count
last_is_final = watch.last() == final
rows.append((f"burst: updates for 1,000 changes in {burst_seconds:.2f} s", updates, "a few dozen at most"))
rows.append(("burst: the last update is the final state", "yes" if last_is_final else "NO", "yes"))

# Memory and descriptors over 10,000 changes.
rss_before, fds_before = watch.rss_kib(), watch.descriptors()
for i in range(10000):
    change(1000 + (i % 600) * 100)
    if i % 50 == 0:
        time.sleep(0.12)  # let a listing through now and then
time.sleep(0.5)
rss_growth = watch.rss_kib() - rss_before
fds_after = watch.descriptors()
rows.append(("memory: resident growth over 10,000 changes (KiB)", rss_growth, "at most 1024"))
rows.append(("descriptors: before / after", f"{fds_before} / {fds_after}", "the same"))

# CPU per update against a one-shot GET.
updates_wanted = 40
cpu_before, count_before = watch.cpu_seconds(), watch.count()
for i in range(updates_wanted):
    change(3000 + i * 1300)  # 2% apart: every change shows
    watch.wait_for(lambda: watch.count() >= count_before + i + 1, 5)
    time.sleep(0.11)  # past the hold: each change gets its own update
made = watch.count() - count_before
per_update = (watch.cpu_seconds() - cpu_before) / max(made, 1)
children_before = resource.getrusage(resource.RUSAGE_CHILDREN)
for _ in range(updates_wanted):
    now()
children_after = resource.getrusage(resource.RUSAGE_CHILDREN)
per_get = ((children_after.ru_utime - children_before.ru_utime) +
           (children_after.ru_stime - children_before.ru_stime)) / updates_wanted
rows.append(("CPU per update (ms)", f"{per_update * 1000:.2f}", "at most a one-shot GET"))
rows.append(("CPU per one-shot GET (ms)", f"{per_get * 1000:.2f}", ""))
status = watch.stop()
rows.append(("exit status on SIGTERM", status, "0"))

print("| measure | figure | aim |")
print("|---|---:|---|")
for name, figure, aim in rows:
    print(f"| {name} | {figure} | {aim} |")
