#!/usr/bin/env python3
"""Checks that scripts/run-packages.txt holds what `make run` needs on a
fresh Debian machine: it configures a build folder as `make run` does, then
maps every pkg-config module the configuration asked for, every program it
found and the fonts the window opens to the Debian package that ships the
file (dpkg -S), and fails naming each one that is neither in the list nor
pulled in by what the list holds (Depends and Pre-Depends, followed
through). The list is what install-deps.sh installs before `make run`
builds; a package missing from it passes here only while another list
(the tests' own) has installed it.

Usage: check_run_packages.py SOURCE_DIR [--packages LIST]
LIST defaults to SOURCE_DIR/scripts/run-packages.txt; the build's test of
this check gives it a list with a package left out and expects a failure."""
import glob
import os
import re
import subprocess
import sys
import tempfile

# pkg_check_modules() arguments that are no module.
PKG_KEYWORDS = {"REQUIRED", "QUIET", "IMPORTED_TARGET", "GLOBAL", "NO_CMAKE_PATH",
                "NO_CMAKE_ENVIRONMENT_PATH"}


def read_list(path):
    with open(path) as f:
        return {line.split("#")[0].strip() for line in f} - {""}


def configure(source_dir, build_dir):
    """The configure stage of make run, in build_dir; its CMakeCache."""
    subprocess.run(["sh", os.path.join(source_dir, "scripts", "make-run.sh"),
                    "--configure-only", build_dir], check=True, stdout=subprocess.DEVNULL)
    cache = {}
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(r"^([^#/][^:=]*):([A-Z]+)=(.*)$", line.rstrip("\n"))
            if m:
                cache[m.group(1)] = (m.group(2), m.group(3))
    return cache


def pkg_config_files(cache):
    """The .pc file of each module a pkg_check_modules() call asked for."""
    files = {}
    for name, (_, value) in cache.items():
        if not name.startswith("__pkg_config_arguments_"):
            continue
        for word in value.split(";"):
            module = re.split(r"[<>=]", word)[0]
            if not module or module in PKG_KEYWORDS:
                continue
            path = subprocess.run(["pkg-config", "--path", module], capture_output=True,
                                  text=True).stdout.strip()
            files["pkg-config module " + module] = path
    return files


def program_files(cache):
    """Every program the configuration found, as the file it runs."""
    files = {}
    for name, (kind, value) in cache.items():
        if kind == "FILEPATH" and os.path.isabs(value) and os.access(value, os.X_OK):
            files[f"program {name} ({value})"] = os.path.realpath(value)
    return files


def font_files(source_dir):
    """The fonts the window opens: its font folder and the .ttf names of
    its sources."""
    window = os.path.join(source_dir, "handset", "window")
    text = ""
    for path in glob.glob(os.path.join(window, "*.cpp")) + glob.glob(os.path.join(window, "*.h")):
        with open(path) as f:
            text += f.read()
    folder = re.search(r'kFontDir\[\]\s*=\s*"([^"]+)"', text)
    names = set(re.findall(r'"([\w.-]+\.ttf)"', text))
    if not folder or not names:
        sys.exit("check_run_packages: no font folder (kFontDir) or no .ttf name in handset/window/")
    return {"font " + n: os.path.join(folder.group(1), n) for n in sorted(names)}


def owning_package(path):
    """The package that ships path, or None; tried also without the /usr of
    a merged /usr, where dpkg may know /lib/... for /usr/lib/..."""
    for candidate in (path, re.sub(r"^/usr(?=/(lib|bin|sbin)/)", "", path)):
        out = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        for line in out.stdout.splitlines():
            if line.startswith("diversion"):
                continue
            packages, _, owned = line.partition(": ")
            if owned == candidate:
                return [p.split(":")[0] for p in packages.split(", ")]
    return None


def installed_relations():
    """For each installed package: its alternatives groups of Depends and
    Pre-Depends; and for each name what installed packages provide it."""
    out = subprocess.run(["dpkg-query", "-W", "-f",
                          "${Package}\t${db:Status-Abbrev}\t${Depends}, ${Pre-Depends}\t${Provides}\n"],
                         capture_output=True, text=True, check=True).stdout
    depends, provides = {}, {}
    for line in out.splitlines():
        package, status, relations, provided = line.split("\t")
        if not status.startswith("ii"):
            continue
        groups = []
        for group in relations.split(","):
            names = [re.split(r"[\s:(]", alt.strip())[0] for alt in group.split("|")]
            names = [n for n in names if n]
            if names:
                groups.append(names)
        depends[package] = groups
        provides.setdefault(package, set()).add(package)
        for name in provided.split(","):
            name = re.split(r"[\s:(]", name.strip())[0]
            if name:
                provides.setdefault(name, set()).add(package)
    return depends, provides


def closure(roots, depends, provides):
    """Every installed package that installing roots brings along."""
    seen, todo = set(), list(roots)
    while todo:
        package = todo.pop()
        if package in seen:
            continue
        seen.add(package)
        for group in depends.get(package, []):
            for name in group:
                found = provides.get(name, set())
                if found:
                    todo.extend(found)
                    break
    return seen


def main():
    args = sys.argv[1:]
    if not args or args[0] in ("-h", "--help"):
        print(__doc__)
        return 0 if args else 2
    source_dir = args[0]
    packages_list = os.path.join(source_dir, "scripts", "run-packages.txt")
    if len(args) == 3 and args[1] == "--packages":
        packages_list = args[2]
    listed = read_list(packages_list)
    depends, provides = installed_relations()
    not_installed = sorted(p for p in listed if p not in depends)
    if not_installed:
        print("check_run_packages: cannot judge, not installed here: " + " ".join(not_installed))
        return 1
    brought = closure(listed, depends, provides)
    with tempfile.TemporaryDirectory() as build_dir:
        cache = configure(source_dir, build_dir)
        needs = {**pkg_config_files(cache), **program_files(cache), **font_files(source_dir)}
    faults = []
    for what, path in sorted(needs.items()):
        owners = owning_package(path) if path else None
        if owners is None:
            faults.append(f"{what}: {path or 'not found'} belongs to no Debian package")
        elif not brought.intersection(owners):
            faults.append(f"{what}: {path} is in {' or '.join(owners)}, which "
                          f"{os.path.basename(packages_list)} neither lists nor pulls in")
    for fault in faults:
        print(fault)
    print(f"check_run_packages: {len(needs)} needs of the make run build, {len(faults)} not covered")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
