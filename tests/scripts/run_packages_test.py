#!/usr/bin/env python3
"""The packages of `scripts/install-deps.sh run` build what scripts/run.sh
builds: each library the program's and the tools' CMake files require comes
from a package on the run list.

Usage: run_packages_test.py SOURCE_DIR
"""
import pathlib
import re
import shutil
import subprocess
import sys

# CMake packages found without pkg-config, by the pkg-config module of the
# same library.
FIND_PACKAGE_MODULES = {"ZLIB": "zlib", "OpenSSL": "openssl", "Fontconfig": "fontconfig"}
# The folders scripts/run.sh builds from (not the tests or the benchmarks).
BUILT_FOLDERS = [".", "tools", "compose", "mailbox"]


def required_modules(source):
    modules = set()
    for folder in BUILT_FOLDERS:
        text = (source / folder / "CMakeLists.txt").read_text()
        for match in re.finditer(r"pkg_check_modules\(\w+ REQUIRED IMPORTED_TARGET([^)]*)\)", text):
            modules.update(match.group(1).split())
        for match in re.finditer(r"find_package\((\w+)[^)]*REQUIRED", text):
            if match.group(1) in FIND_PACKAGE_MODULES:
                modules.add(FIND_PACKAGE_MODULES[match.group(1)])
    return modules


def run_packages(source):
    text = (source / "scripts" / "install-deps.sh").read_text()
    match = re.search(r"^run_packages=\((.*?)^\)", text, re.S | re.M)
    assert match, "install-deps.sh has no run_packages list"
    words = []
    for line in match.group(1).splitlines():
        words += line.split("#")[0].split()
    return set(words)


def owning_package(module):
    folder = subprocess.run(["pkg-config", "--variable=pcfiledir", module], capture_output=True,
                            text=True, check=True).stdout.strip()
    owner = subprocess.run(["dpkg", "-S", f"{folder}/{module}.pc"], capture_output=True,
                           text=True, check=True).stdout
    return owner.split(":")[0]


def main():
    source = pathlib.Path(sys.argv[1])
    if shutil.which("dpkg") is None or shutil.which("pkg-config") is None:
        print("no dpkg or pkg-config here: nothing to check")
        return 0
    listed = run_packages(source)
    modules = required_modules(source)
    assert {"sqlite3", "inih", "zlib"} <= modules, f"the CMake files were not read: {modules}"
    missing = sorted({owning_package(module) for module in modules} - listed)
    if missing:
        print("install-deps.sh run leaves out: " + " ".join(missing))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
