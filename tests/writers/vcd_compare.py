#!/usr/bin/env python3
"""Compares two VCD files read by a reader of its own (it shares no code with
the library or qwaxgen): the same time scale (blanks aside), the same scopes
with their types, the same vars (scope path, name, range, type, width except
for reals, the same aliases) and, per var, the same value changes. Prints
the first differences and exits 1 when there are any, 0 when the files
agree.

    vcd_compare.py EXPECTED.vcd ACTUAL.vcd
"""
import sys


def tokens(text):
    return text.split()


def parse(path):
    with open(path, encoding="latin-1") as f:
        toks = tokens(f.read())
    scopes, stack, vars_, changes, timescale = [], [], [], {}, ""
    i, n = 0, len(toks)
    # declarations
    while i < n:
        t = toks[i]
        if t == "$scope":
            stack.append(toks[i + 2])
            scopes.append((tuple(stack), toks[i + 1]))
            i = toks.index("$end", i) + 1
        elif t == "$upscope":
            stack.pop()
            i = toks.index("$end", i) + 1
        elif t == "$var":
            end = toks.index("$end", i)
            kind, width, code = toks[i + 1], int(toks[i + 2]), toks[i + 3]
            # A waveform file keeps no realtime type: such vars come back as reals.
            kind = "real" if kind == "realtime" else kind
            ref = toks[i + 4:end]
            name, rng = ref[0], "".join(ref[1:])
            if not rng and "[" in name and not name.startswith("\\"):
                name, rng = name[: name.index("[")], name[name.index("["):]
            vars_.append({"path": tuple(stack), "name": name, "range": rng, "type": kind,
                          "width": width, "code": code})
            i = end + 1
        elif t == "$enddefinitions":
            i = toks.index("$end", i) + 1
            break
        elif t == "$timescale":
            end = toks.index("$end", i)
            timescale = "".join(toks[i + 1:end])
            i = end + 1
        elif t.startswith("$"):
            i = toks.index("$end", i) + 1
        else:
            raise SystemExit("%s: unexpected token %r in the declarations" % (path, t))
    widths = {v["code"]: v["width"] for v in vars_}
    reals = {v["code"] for v in vars_ if v["type"] == "real"}
    time = 0
    while i < n:
        t = toks[i]
        i += 1
        if t.startswith("#"):
            time = int(t[1:])
        elif t in ("$dumpvars", "$dumpall", "$dumpon", "$dumpoff", "$end"):
            continue
        elif t == "$comment":
            i = toks.index("$end", i) + 1
        elif t[0] in "bB":
            code = toks[i]
            i += 1
            changes.setdefault(code, []).append((time, extend(t[1:].lower(), widths[code])))
        elif t[0] in "rR":
            code = toks[i]
            i += 1
            changes.setdefault(code, []).append((time, real(t[1:])))
        elif t[0] in "01xzXZ":
            code = t[1:]
            changes.setdefault(code, []).append((time, extend(t[0].lower(), widths[code])))
        else:
            raise SystemExit("%s: unexpected value change %r" % (path, t))
    for code in reals:
        changes[code] = [(tm, real(v) if isinstance(v, str) else v) for tm, v in changes.get(code, [])]
    return scopes, vars_, changes, timescale


def real(text):
    """A real value; NaN (a simulator's value of a real while dumping is off)
    as the text "nan", so that two NaN values compare equal."""
    v = float(text)
    return "nan" if v != v else v


def extend(bits, width):
    if len(bits) >= width:
        return bits[-width:]
    fill = bits[0] if bits[0] in "xz" else "0"
    return fill * (width - len(bits)) + bits


def main():
    exp_scopes, exp_vars, exp_changes, exp_timescale = parse(sys.argv[1])
    act_scopes, act_vars, act_changes, act_timescale = parse(sys.argv[2])
    problems = []
    if exp_timescale and exp_timescale != act_timescale:
        problems.append("timescale %r, written %r" % (exp_timescale, act_timescale))
    if sorted(set(exp_scopes)) != sorted(set(act_scopes)):
        problems.append("scopes differ:\n  expected %s\n  actual   %s" % (sorted(set(exp_scopes)), sorted(set(act_scopes))))

    def key(v):
        return (v["path"], v["name"], v["range"])

    exp_by, act_by = {key(v): v for v in exp_vars}, {key(v): v for v in act_vars}
    if set(exp_by) != set(act_by):
        problems.append("vars differ: missing %s, extra %s" % (sorted(set(exp_by) - set(act_by)),
                                                             sorted(set(act_by) - set(exp_by))))
    for k in sorted(set(exp_by) & set(act_by)):
        e, a = exp_by[k], act_by[k]
        if e["type"] != a["type"]:
            problems.append("%s: type %s, written %s" % (k, e["type"], a["type"]))
        if e["type"] != "real" and e["width"] != a["width"]:
            problems.append("%s: width %d, written %d" % (k, e["width"], a["width"]))
        ec, ac = exp_changes.get(e["code"], []), act_changes.get(a["code"], [])
        if ec != ac:
            problems.append("%s: changes differ\n  expected %s\n  actual   %s" % (k, ec[:8], ac[:8]))

    def aliases(vars_):
        groups = {}
        for v in vars_:
            groups.setdefault(v["code"], []).append(key(v))
        return sorted(sorted(g) for g in groups.values() if len(g) > 1)

    if aliases(exp_vars) != aliases(act_vars):
        problems.append("aliases differ:\n  expected %s\n  actual   %s" % (aliases(exp_vars), aliases(act_vars)))
    for p in problems[:20]:
        print(p)
    if not exp_vars:
        print("no vars read")
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
