"""What /proc says of a running process, for the watch benchmarks
(watch_sim.py, watch_pulse.py): its threads' context switches and CPU
time, its resident size and its open descriptors."""

import glob
import os


def threads(pid):
    return glob.glob(f"/proc/{pid}/task/*")


def switches_by_thread(pid):
    """Per thread: voluntary + nonvoluntary context switches."""
    counts = {}
    for task in threads(pid):
        with open(f"{task}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        counts[os.path.basename(task)] = (int(fields["voluntary_ctxt_switches"]) +
                                          int(fields["nonvoluntary_ctxt_switches"]))
    return counts


def cpu_ns(pid):
    """Time on the CPU of every thread of the process, in ns."""
    total = 0
    for task in threads(pid):
        with open(f"{task}/schedstat") as f:
            total += int(f.read().split()[0])
    return total


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))
