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
    and the test kit. A project header that a test-kit header includes (at
    once or through other test-kit headers, testkit/include/ of the source
    tree) counts as included by the test, at the line that names the
    test-kit header. A test that uses a higher layer lives in that layer's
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


class Kit(str):
    """A test-kit header, by its name below testkit/include/."""


class Tree:
    def __init__(self, table, root):
        self.table = table
        self.root = root
        self.kit_root = os.path.join(root, "testkit", "include")
        # test-kit header -> [(chain of test-kit headers, header, target)]
        self.kit_reach = {}
        # Faults in test-kit headers themselves (a missing project header).
        self.kit_faults = set()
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
        """What an include names: (subsystem, kind), a Kit, or None for a
        header outside the project. Raises LookupError for a project header
        that does not exist."""
        if bracket == "<":
            if header.startswith("testkit/"):
                return Kit(header)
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
            kit = os.path.relpath(os.path.normpath(candidate), self.kit_root)
            if not kit.startswith(os.pardir + os.sep):
                return Kit(kit)
            return self.owner(candidate) or None
        found = []
        for folder, name in self.by_folder:
            for kind in KINDS:
                if os.path.isfile(os.path.join(folder, kind, header)):
                    found.append((name, kind))
        if not found:
            raise LookupError(header)
        return found

    def through_kit(self, kit, seen=None):
        """The project headers a test-kit header includes, itself or through
        the test-kit headers it includes: (the test-kit headers on the way,
        the header as written, what it names). Each test-kit header is
        followed once a query, so a cycle among them ends; a query's whole
        answer is kept for the next."""
        if seen is None and kit in self.kit_reach:
            return self.kit_reach[kit]
        path = os.path.join(self.kit_root, kit)
        if not os.path.isfile(path):
            raise LookupError(kit)
        top = seen is None
        seen = set() if top else seen
        seen.add(kit)
        found = []
        for number, bracket, header in includes(path):
            where = f"{os.path.relpath(path, self.root)}:{number}"
            try:
                target = self.resolve(path, bracket, header)
            except LookupError:
                self.kit_faults.add(f"{where}: {header}: no such project header")
                continue
            if target is None:
                continue
            if not isinstance(target, Kit):
                closing = ">" if bracket == "<" else bracket
                found.append(([], f"{bracket}{header}{closing}", target))
                continue
            if target in seen:
                continue
            try:
                further = self.through_kit(target, seen)
            except LookupError:
                self.kit_faults.add(f"{where}: {header}: no such test-kit header")
                continue
            found.extend(([target] + chain, named, t) for chain, named, t in further)
        if top:
            self.kit_reach[kit] = found
        return found


def includes(path):
    """(line number, bracket, header) of every #include of a file."""
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE_RE.match(line)
            if match:
                yield (number,) + match.groups()


def walk(base):
    for directory, _, files in os.walk(base):
        for file in sorted(files):
            if file.endswith(SOURCE_SUFFIXES):
                yield os.path.join(directory, file)


def allowed(table, source, kind, target):
    """Why `target` may not be included from a `kind` file of `source`, or
    None when it may."""
    if isinstance(target, Kit):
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
                for number, bracket, header in includes(path):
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
                    elif kind == "test" and isinstance(target, Kit):
                        faults.extend(f"{where}: {fault}"
                                      for fault in through_kit(tree, name, target))
    return faults + sorted(tree.kit_faults)


def through_kit(tree, source, kit):
    """What a test of `source` may not reach through the test-kit header
    `kit`: one line for each such project header."""
    table = tree.table
    try:
        reached = tree.through_kit(kit)
    except LookupError:
        return [f"<{kit}>: no such test-kit header"]
    faults = []
    for chain, header, target in reached:
        targets = target if isinstance(target, list) else [target]
        if not all(allowed(table, source, "test", t) for t in targets):
            continue
        name = targets[0][0]
        where = "above" if source in table.reach(name) else "out of reach of"
        via = "".join(f" through <{k}>" for k in chain)
        faults.append(f"<{kit}> reaches {header} ({name}){via}, {where} {source}")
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
