#!/usr/bin/env python3
"""The figures of a watch (GAINWRIGHT_WATCH=1) on a PulseAudio server, run by
bench/watch-pulse.sh with the server's environment set and a null sink of the
name given as the default. Prints Markdown.

    watch_pulse.py PROGRAM BURST SINK

PROGRAM is the gainwright under test, BURST bench/pulse_burst.cpp built.
Environment: CHANGES (default 40), the latency's changes.
"""
import os
import resource
import select
import signal
import statistics
import subprocess
import sys
import time

import proc_stats

program, burst, sink = sys.argv[1:4]
changes = int(os.environ.get("CHANGES", "40"))
clock = time.perf_counter


class Reader:
    """A process whose standard output is read line by line, with the time
    each line was first readable."""

    def __init__(self, args, env):
        self.process = subprocess.Popen(args, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.fd = self.process.stdout.fileno()
        self.buffer = b""

    def line(self, timeout):
        """(line, time it was readable); (None, None) when none came."""
        deadline = clock() + timeout
        while b"\n" not in self.buffer:
            left = deadline - clock()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return None, None
            chunk = os.read(self.fd, 1 << 16)
            if not chunk:
                return None, None
            self.buffer += chunk
        readable = clock()
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line + b"\n", readable

    def lines_until_quiet(self, first, quiet):
        lines = []
        line, _ = self.line(first)
        while line is not None:
            lines.append(line)
            line, _ = self.line(quiet)
        return lines

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(10)


def watch_env():
    return dict(os.environ, GAINWRIGHT_WATCH="1", GAINWRIGHT_FORMAT="json")


def one_shot(command):
    env = dict(os.environ, GAINWRIGHT_FORMAT="json")
    return subprocess.run([program, command], env=env, stdout=subprocess.PIPE,
                          check=True).stdout


def pactl(*args):
    subprocess.run(["pactl", *args], check=True, stdout=subprocess.DEVNULL)


def started(command):
    watch = Reader([program, command], watch_env())
    first, _ = watch.line(10)
    assert first is not None, "the watch printed no first listing"
    # The look after the subscription is in place, unprinted.
    watch.lines_until_quiet(0.5, 0.5)
    return watch


def median(values):
    return statistics.median(values)


print("### Latency of an update against `pactl subscribe`'s event line")
print()
pactl("set-sink-volume", sink, "50%")
watch = started("GET:0:0:-1")
subscribe = Reader(["pactl", "subscribe"], dict(os.environ))
time.sleep(0.5)
# Per change, from the start of `pactl set-sink-volume`: when it returned
# (its exit), when the watch's update and the subscription's event line were
# readable. Watched together, so that neither waits for the other.
returns, ours, theirs, extra = [], [], [], 0
cpu_before = proc_stats.cpu_ns(watch.process.pid)
for i in range(changes):
    start = clock()
    setter = subprocess.Popen(["pactl", "set-sink-volume", sink, f"{30 + i % 2 * 10 + i // 2 % 5}%"],
                              stdout=subprocess.DEVNULL)
    exited = os.pidfd_open(setter.pid)
    returned = update = event = None
    while returned is None or update is None or event is None:
        ready = select.select([exited, watch.fd, subscribe.fd], [], [], 5)[0]
        assert ready, "no update, event or return within 5 s"
        now = clock()
        if exited in ready and returned is None:
            returned = now
            setter.wait()
        if watch.fd in ready and update is None:
            line, at = watch.line(5)
            update = at
        if subscribe.fd in ready and event is None:
            line, at = subscribe.line(5)
            if b"'change' on sink #" in line:
                event = at
    os.close(exited)
    returns.append((returned - start) * 1000)
    ours.append((update - start) * 1000)
    theirs.append((event - start) * 1000)
    # Past the watch's hold: each change stands alone; no more lines come.
    extra += len(watch.lines_until_quiet(0.15, 0.05))
cpu_after = proc_stats.cpu_ns(watch.process.pid)
updates = changes
after_return = [max(a - r, 0) for a, r in zip(ours, returns)]
event_after_return = [max(e - r, 0) for e, r in zip(theirs, returns)]
print("From the start of `pactl set-sink-volume`, ms:")
print()
print("| | median | fastest | slowest |")
print("|---|---:|---:|---:|")
for name, values in (("`pactl set-sink-volume` returned", returns),
                     ("`pactl subscribe`'s event line readable", theirs),
                     ("the watch's update readable (GET:0:0:-1, JSON)", ours)):
    print(f"| {name} | {median(values):.2f} | {min(values):.2f} | {max(values):.2f} |")
print()
print(f"{changes} changes, paired. The watch against `pactl subscribe`: ratio of the medians "
      f"{median(ours) / median(theirs):.2f}, median per change "
      f"{median([a / b for a, b in zip(ours, theirs)]):.2f}; the update came "
      f"{median([a - b for a, b in zip(ours, theirs)]):.2f} ms (median) after the event line. "
      f"After `pactl` returned: update {median(after_return):.2f} ms, event line "
      f"{median(event_after_return):.2f} ms (medians; 0 when it was readable first). "
      f"Lines beyond one per change: {extra}.")
print()
subscribe.stop()

print("### CPU time per update")
print()
per_update = (cpu_after - cpu_before) / updates / 1e6
before = resource.getrusage(resource.RUSAGE_CHILDREN)
runs = 50
for _ in range(runs):
    one_shot("GET:0:0:-1")
after = resource.getrusage(resource.RUSAGE_CHILDREN)
get_cpu = ((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)) / runs * 1000
print(f"watch: {per_update:.2f} ms of CPU per update (all threads, /proc/PID/task/*/schedstat); "
      f"one-shot `GET:0:0:-1` (JSON): {get_cpu:.2f} ms of CPU per run ({runs} runs, getrusage); "
      f"ratio {per_update / get_cpu:.2f}.")
print()
watch.stop()

print("### Burst: 1,000 volume changes within a second")
print()
watch = started("GET:0:0:-1")
began = clock()
subprocess.run([burst, sink, "1000", "1000", "95"], check=True)
took = clock() - began
lines = watch.lines_until_quiet(2, 0.5)
now = one_shot("GET:0:0:-1")
print(f"1,000 changes sent in {took:.2f} s: {len(lines)} updates; "
      f"the last equals a one-shot GET's listing afterwards: "
      f"{'yes' if lines and lines[-1] == now else 'NO'}.")
print()
watch.stop()

print("### Memory and descriptors over 10,000 changes")
print()
watch = started("GET:ALL")
pid = watch.process.pid
subprocess.run([burst, sink, "200", "200", "50"], check=True)
watch.lines_until_quiet(2, 0.5)
rss0, fds0 = proc_stats.rss_kib(pid), proc_stats.descriptors(pid)
subprocess.run([burst, sink, "10000", "10000", "60"], check=True)
lines = watch.lines_until_quiet(2, 0.5)
rss1, fds1 = proc_stats.rss_kib(pid), proc_stats.descriptors(pid)
print(f"{len(lines)} updates; resident memory {rss0} KiB before, {rss1} KiB after "
      f"({rss1 - rss0:+d} KiB); open descriptors {fds0} before, {fds1} after.")
print()

print("### Idle: context switches over 10 s without a change")
print()
time.sleep(1)
first = proc_stats.switches_by_thread(pid)
time.sleep(10)
second = proc_stats.switches_by_thread(pid)
per_thread = {tid: second.get(tid, 0) - count for tid, count in first.items()}
print(f"{len(first)} threads; switches per thread: "
      f"{', '.join(str(n) for n in per_thread.values())}; in all {sum(per_thread.values())}.")
watch.stop()
