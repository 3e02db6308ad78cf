#!/usr/bin/env python3
"""The checks of tests/multimachine/run.sh, on the server's brick.

  check.py restored JOURNAL N BRICK CALLER
      entry N of JOURNAL (numbered as zibrel-restore numbers them) is the
      caller's, and every place it names holds its bytes from before on the
      brick again.
  check.py results W BRICK BUILD CYCLES
      all CYCLES cycles of W/order.log ran; the shared files on the brick equal
      the serial replay in W/replay, caller by caller; every journal of
      W/nodes.tsv is whole, each outcome naming one entry, and holds one entry
      for each write-back that got that far.
Exit status 0 when everything holds, 1 otherwise.
"""
import json
import os
import subprocess
import sys

SHARED = ("USERS", "EXTUSER", "USERS.INF")
ENTRY_TYPES = ("write-back", "restore")


def journal_lines(path):
    """(offset, text, object or None) of every line; None: not one whole JSON object."""
    data = open(path, "rb").read()
    lines, at = [], 0
    while at < len(data):
        end = data.find(b"\n", at)
        whole = end >= 0
        end = end + 1 if whole else len(data)
        text = data[at:end]
        obj = None
        if whole:
            try:
                obj = json.loads(text.decode("latin-1"))
            except ValueError:
                pass
        lines.append((at, text, obj if isinstance(obj, dict) else None))
        at = end
    return lines


def entries_of(lines):
    return [(o, obj) for o, _, obj in lines if obj and obj.get("type") in ENTRY_TYPES]


def restored(journal, number, brick, caller):
    entries = entries_of(journal_lines(journal))
    if not 1 <= number <= len(entries):
        print(f"restored: {journal} has no entry {number}")
        return 1
    _, entry = entries[number - 1]
    if entry.get("userRecNo") != caller:
        print(f"restored: entry {number} is user {entry.get('userRecNo')}'s, not caller {caller}'s")
        return 1
    bad = []
    for r in entry["records"]:
        before = bytes.fromhex(r["before"])
        with open(os.path.join(brick, "PCB", r["file"]), "rb") as f:
            f.seek(r["offset"])
            now = f.read(len(before))
        if now != before:
            differ = sum(a != b for a, b in zip(now, before)) + abs(len(now) - len(before))
            bad.append(f"{r['file']} {r['part']} at {r['offset']}: {differ} bytes not as before")
    for b in bad:
        print(f"restored: entry {number} of caller {caller}: {b}")
    return 1 if bad else 0


def inspect(build, root, k):
    env = dict(os.environ, ZIBREL_DRIVE_C=root, EXTUSER="C:\\PCB\\EXTUSER")
    out = subprocess.run([os.path.join(build, "zibrel-inspect"), "--json"], cwd=os.path.join(root, f"NODE{k}"),
                         env=env, capture_output=True, check=False).stdout
    return json.loads(out.decode("latin-1"))


def field_differences(brick_view, replay_view):
    diffs = []
    for part in ("users", "extUser", "usersInf"):
        a, b = brick_view[part]["fields"], replay_view[part]["fields"]
        for key in sorted(set(a) | set(b)):
            x, y = a.get(key), b.get(key)
            if key.endswith("Hex") or x == y:
                continue
            if isinstance(x, dict) and isinstance(y, dict):  # a table: the entries that differ
                diffs += [(part, f"{key}[{i}]", x.get(i), y.get(i)) for i in sorted(set(x) | set(y), key=str)
                          if x.get(i) != y.get(i)]
            else:
                diffs.append((part, key, x, y))
    return diffs


def brief(value):
    text = json.dumps(value)
    return text if len(text) <= 60 else text[:57] + "..."


def check_records(w, brick, build, nodes):
    """The mismatch count: callers whose records on the brick differ from the replay."""
    mismatched = 0
    for k, caller, _ in nodes:
        diffs = field_differences(inspect(build, brick, k), inspect(build, os.path.join(w, "replay"), k))
        if diffs:
            mismatched += 1
            shown = "; ".join(f"{part}.{key} {brief(a)} on the brick, {brief(b)} in the replay"
                              for part, key, a, b in diffs[:3])
            more = f"; and {len(diffs) - 3} more fields" if len(diffs) > 3 else ""
            print(f"  caller {caller} (node {k}): {shown}{more}")
    differing_files = []
    for name in SHARED:
        a = open(os.path.join(brick, "PCB", name), "rb").read()
        b = open(os.path.join(w, "replay", "PCB", name), "rb").read()
        if a != b:
            differing_files.append(f"{name} ({sum(x != y for x, y in zip(a, b)) + abs(len(a) - len(b))} bytes)")
    print(f"multimachine: mismatches: {mismatched} of {len(nodes)} callers' records differ from the serial replay;"
          f" files differing: {', '.join(differing_files) or 'none'}")
    env = dict(os.environ, ZIBREL_DRIVE_C=brick, EXTUSER="C:\\PCB\\EXTUSER")
    checked = subprocess.run([os.path.join(build, "zibrel-inspect"), "--check"], cwd=os.path.join(brick, "NODE1"),
                             env=env, capture_output=True, check=False)
    found = checked.stdout.decode("latin-1").strip().splitlines()
    print("multimachine: zibrel-inspect --check on the brick: "
          + ("clean" if checked.returncode == 0 else f"exit {checked.returncode}: {found[:1]}"))
    return not mismatched and not differing_files and checked.returncode == 0


def check_journal(journal, members, build, order):
    """members: {caller: node}. Returns True when the journal is whole and complete."""
    lines = journal_lines(journal)
    broken = [(o, t) for o, t, obj in lines if obj is None]
    # An entry is named by its id; in a journal of before ids, by its offset.
    starts = {obj.get("id", o): obj for o, _, obj in lines if obj and obj.get("type") in ENTRY_TYPES}
    named = {}
    wrong = 0
    for o, _, obj in lines:
        if obj and obj.get("type") == "outcome":
            target = obj.get("entryId", obj.get("entry"))
            if target not in starts:
                wrong += 1
            else:
                named.setdefault(target, []).append(obj)
    twice = sum(1 for v in named.values() if len(v) > 1)
    problems = []
    if broken:
        problems.append(f"{len(broken)} lines not whole (first at byte {broken[0][0]}: {broken[0][1][:60]!r})")
    if wrong:
        problems.append(f"{wrong} outcomes name no entry")
    if twice:
        problems.append(f"{twice} entries named by more than one outcome")
    for caller, k in members.items():
        states = [s for kk, _, _, s in order if kk == k]
        done, restored_n = states.count("done"), states.count("killed-restored")
        journalled = done + restored_n + states.count("killed-before-writing")
        mine = [(o, e) for o, e in starts.items() if e.get("userRecNo") == caller]
        backs = [(o, e) for o, e in mine if e["type"] == "write-back"]
        completed = sum(1 for o, _ in backs if any(x.get("outcome") == "completed" for x in named.get(o, [])))
        restores = [(o, e) for o, e in mine if e["type"] == "restore"]
        restores_done = sum(1 for o, _ in restores if any(x.get("outcome") == "completed" for x in named.get(o, [])))
        if len(backs) != journalled:
            problems.append(f"caller {caller}: {len(backs)} write-back entries for {journalled} write-backs")
        if completed < done:
            problems.append(f"caller {caller}: {completed} completed outcomes for {done} completed write-backs")
        if len(restores) != restored_n or restores_done != restored_n:
            problems.append(f"caller {caller}: {len(restores)} restore entries ({restores_done} completed)"
                            f" for {restored_n} restores")
    strangers = [e.get("userRecNo") for e in starts.values() if e.get("userRecNo") not in members]
    if strangers:
        problems.append(f"entries of users no node of this journal serves: {sorted(set(strangers))}")
    listed = subprocess.run([os.path.join(build, "zibrel-restore"), journal, "--list"], capture_output=True, check=False)
    if listed.returncode != 0:
        first = listed.stderr.decode("latin-1").strip().splitlines()[:1]
        problems.append(f"zibrel-restore --list exit {listed.returncode}: {first[0] if first else ''}")
    label = os.path.relpath(journal, os.path.dirname(os.path.dirname(journal)))
    print(f"  journal {label}: {len(lines)} lines, {len(starts)} entries"
          + (": " + "; ".join(problems) if problems else ": whole, every outcome naming its entry"))
    return not problems


def results(w, brick, build, expected):
    ok = True
    nodes = []
    for line in open(os.path.join(w, "nodes.tsv")):
        k, caller, journal = line.split(None, 2)
        nodes.append((int(k), int(caller), journal.strip()))
    order = []
    for line in open(os.path.join(w, "order.log")):
        parts = line.split()
        order.append((int(parts[0]), int(parts[1]), int(parts[2]), parts[3]))
        if parts[3] == "error":
            print(f"multimachine: node {parts[0]} cycle {parts[1]} on machine {int(parts[2]) + 1}: {' '.join(parts[4:])}")
            ok = False
    states = [s for *_, s in order]
    if len(order) != expected:
        print(f"multimachine: {len(order)} cycles ended of the {expected} begun")
        ok = False
    print(f"multimachine: {len(order)} cycles: {states.count('done')} written back,"
          f" {states.count('killed-restored')} killed part way and restored,"
          f" {states.count('killed-before-writing')} killed after their journal entry but before writing,"
          f" {states.count('killed-before-entry')} killed before their journal entry, {states.count('error')} failed")
    ok = check_records(w, brick, build, nodes) and ok
    journals = {}
    for k, caller, journal in nodes:
        journals.setdefault(journal, {})[caller] = k
    bad_journals = 0
    for journal, members in journals.items():
        if not check_journal(journal, members, build, order):
            bad_journals += 1
    print(f"multimachine: journals: {len(journals) - bad_journals} of {len(journals)} whole and complete")
    return 0 if ok and not bad_journals else 1


def main(argv):
    if len(argv) == 6 and argv[1] == "restored":
        return restored(argv[2], int(argv[3]), argv[4], int(argv[5]))
    if len(argv) == 6 and argv[1] == "results":
        return results(argv[2], argv[3], argv[4], int(argv[5]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
