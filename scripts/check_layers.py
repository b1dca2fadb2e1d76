#!/usr/bin/env python3
"""Checks every #include of a project header against the layer table.

  check_layers.py <table> <source tree>

The table is the one the build writes at configure time from each
subsystem's declaration (build/vela_layers.txt, see
cmake/VelaSubsystem.cmake), one statement a line:

  subsystem <name> <folder>        a folder with include/, src/, test/
  depends <name> <names...>        linked: transitive, for its users too
  tied_public <name> <names...>    headers of a layer above, for its users too
  tied_private <name> <names...>   headers of a layer above, for itself only

What a file may include:
  - include/ (public headers): public headers of its own subsystem and of
    those it may reach (its dependencies, transitively, with the ties they
    pass on, and its own ties);
  - src/: the same, and the private headers of its own src/;
  - test/: any header of those subsystems (public, private, test support)
    and the test kit. A test that uses a higher layer lives in that layer's
    test folder.

Headers outside the project (the standard library, the ORB, plinth) are not
looked at. A quoted include is resolved as the compiler does: next to the
including file first, then in the folders of the table. Prints one line per
include that breaks a rule and exits with status 1 when there is one.
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".cpp", ".cc", ".inl")
KINDS = ("include", "src", "test")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


class Table:
    def __init__(self, path):
        self.folder = {}
        self.depends = {}
        self.tied_public = {}
        self.tied_private = {}
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                words = line.split("#", 1)[0].split()
                if not words:
                    continue
                if words[0] == "subsystem" and len(words) == 3:
                    self.folder[words[1]] = words[2]
                    continue
                lists = {
                    "depends": self.depends,
                    "tied_public": self.tied_public,
                    "tied_private": self.tied_private,
                }
                if words[0] not in lists or len(words) < 2:
                    sys.exit(f"{path}:{number}: cannot read: {line.strip()}")
                lists[words[0]].setdefault(words[1], []).extend(words[2:])
        named = [[name] + others for rel in (self.depends, self.tied_public,
                                             self.tied_private)
                 for name, others in rel.items()]
        for other in sum(named, []):
            if other not in self.folder:
                sys.exit(f"{path}: unknown subsystem {other}")

    def passed_on(self, name, seen=None):
        """What a user of `name` reaches through it: itself, its public ties
        and, transitively, what its dependencies pass on."""
        seen = set() if seen is None else seen
        if name in seen:
            return seen
        seen.add(name)
        seen.update(self.tied_public.get(name, []))
        for dep in self.depends.get(name, []):
            self.passed_on(dep, seen)
        return seen

    def reach(self, name):
        result = self.passed_on(name)
        result.update(self.tied_private.get(name, []))
        return result


class Tree:
    def __init__(self, table, root):
        self.table = table
        self.root = root
        # "vela/X.h" -> subsystem, for every public header.
        self.public = {}
        for name, folder in table.folder.items():
            base = os.path.join(root, folder, "include")
            for path in walk(base):
                self.public[os.path.relpath(path, base)] = name
        self.by_folder = sorted(
            ((os.path.join(root, folder), name) for name, folder in table.folder.items()),
            key=lambda item: -len(item[0]))

    def owner(self, path):
        """(subsystem, kind) of a file of the tree, or None."""
        path = os.path.normpath(path)
        for folder, name in self.by_folder:
            if path.startswith(folder + os.sep):
                kind = path[len(folder) + 1:].split(os.sep, 1)[0]
                return (name, kind if kind in KINDS else "other")
        return None

    def resolve(self, including, bracket, header):
        """What an include names: (subsystem, kind), "testkit", or None for a
        header outside the project. Raises LookupError for a project header
        that does not exist."""
        if bracket == "<":
            if header.startswith("testkit/"):
                return "testkit"
            if not header.startswith("vela/"):
                return None
            if header in self.public:
                return (self.public[header], "include")
            # Generated at build time: vela/<subsystem>/X.hh for the
            # interfaces of a folder, vela/<subsystem>/test/X.hh for those a
            # folder's tests compile.
            parts = header.split("/")
            if len(parts) >= 3 and parts[1] in self.table.folder:
                if len(parts) >= 4 and parts[2] == "test":
                    return (parts[1], "test")
                return (parts[1], "include")
            raise LookupError(header)
        candidate = os.path.join(os.path.dirname(including), header)
        if os.path.isfile(candidate):
            return self.owner(candidate) or None
        found = []
        for folder, name in self.by_folder:
            for kind in KINDS:
                if os.path.isfile(os.path.join(folder, kind, header)):
                    found.append((name, kind))
        if not found:
            raise LookupError(header)
        return found


def walk(base):
    for directory, _, files in os.walk(base):
        for file in sorted(files):
            if file.endswith(SOURCE_SUFFIXES):
                yield os.path.join(directory, file)


def allowed(table, source, kind, target):
    """Why `target` may not be included from a `kind` file of `source`, or
    None when it may."""
    if target == "testkit":
        return None if kind == "test" else "the test kit outside the tests"
    name, target_kind = target
    if kind == "test":
        if name in table.reach(source):
            return None
        return f"{source} tests may not include {name}"
    if name not in table.reach(source):
        return f"{source} may not include {name}"
    if target_kind == "include":
        return None
    if target_kind == "src" and name == source and kind == "src":
        return None
    return f"{name}/{target_kind} is private to {name}" + (
        "" if name != source else " sources")


def check(table, root):
    tree = Tree(table, root)
    faults = []
    for name in sorted(table.folder):
        for kind in KINDS:
            base = os.path.join(root, table.folder[name], kind)
            for path in walk(base):
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE_RE.match(line)
                        if not match:
                            continue
                        bracket, header = match.groups()
                        where = f"{os.path.relpath(path, root)}:{number}"
                        try:
                            target = tree.resolve(path, bracket, header)
                        except LookupError:
                            faults.append(f"{where}: {header}: no such project header")
                            continue
                        if target is None:
                            continue
                        # A quoted name found in several folders is fine when
                        # any of them may be included.
                        targets = target if isinstance(target, list) else [target]
                        reasons = [allowed(table, name, kind, t) for t in targets]
                        if all(reasons):
                            faults.append(f"{where}: {header}: {reasons[0]}")
    return faults


def main(argv):
    if len(argv) != 3:
        sys.exit(f"usage: {argv[0]} <layer table> <source tree>")
    faults = check(Table(argv[1]), os.path.abspath(argv[2]))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
